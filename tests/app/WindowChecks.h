// What a user meets in a window, read through its widgets: the Alt+letter keys of its
// controls and menus, and whether every control fits. Each check returns one line per
// fault, naming the window and the control, so that a failing test says what to mend.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// Qt's reading of a caption: "&&" is an ampersand, "&x" makes x the key.
struct TCaption {
    QString Shown;
    QChar Key; // lower case; null when none
};

inline TCaption ReadCaption(const QString& Text) {
    TCaption c;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text[i] == QLatin1Char('&') && i + 1 < Text.size()) {
            ++i;
            if (Text[i] != QLatin1Char('&') && c.Key.isNull()) {
                c.Key = Text[i].toLower();
            }
        }
        c.Shown += Text[i];
    }
    return c;
}

// The text a user reads on a control (its key marker left out).
inline QString Shown(const QString& Text) {
    return ReadCaption(Text).Shown;
}

inline bool HasKeyChar(const QString& Shown) {
    for (const QChar c : Shown) {
        if (c.unicode() < 128 && c.isLetterOrNumber()) {
            return true;
        }
    }
    return false;
}

inline std::string Describe(const QWidget* W) {
    std::string name = W->objectName().toStdString();
    if (name.empty()) {
        name = W->metaObject()->className();
    }
    return name;
}

// A part of a composite control (a combo box's edit, a tab bar's arrows, a list's
// viewport and what it holds) rather than a control of the dialog.
inline bool IsInnerPart(const QWidget* W, const QWidget* Window) {
    for (const QWidget* p = W->parentWidget(); p != nullptr && p != Window; p = p->parentWidget()) {
        if (qobject_cast<const QComboBox*>(p) != nullptr ||
            qobject_cast<const QAbstractSpinBox*>(p) != nullptr ||
            qobject_cast<const QTabBar*>(p) != nullptr || qobject_cast<const QLineEdit*>(p) != nullptr ||
            qobject_cast<const QAbstractScrollArea*>(p) != nullptr ||
            qobject_cast<const QToolBar*>(p) != nullptr || qobject_cast<const QMenuBar*>(p) != nullptr) {
            return true;
        }
    }
    return qobject_cast<const QScrollBar*>(W) != nullptr || qobject_cast<const QSizeGrip*>(W) != nullptr ||
           qobject_cast<const QSplitterHandle*>(W) != nullptr;
}

// Controls reached through their group's key, and left out of the key checks.
inline bool InKeyedGroup(const QWidget* W, const QWidget* Window) {
    for (const QWidget* p = W->parentWidget(); p != nullptr && p != Window; p = p->parentWidget()) {
        if (p->property("veskKeysByGroup").toBool()) {
            return true;
        }
    }
    return false;
}

// The pages (of tab and stacked widgets) W lies on, outermost first: controls of two
// different pages are never seen together and may share a key.
inline std::vector<const QWidget*> PagesOf(const QWidget* W, const QWidget* Window) {
    std::vector<const QWidget*> pages;
    for (const QWidget* p = W; p != nullptr && p != Window; p = p->parentWidget()) {
        if (p->parentWidget() != nullptr &&
            qobject_cast<const QStackedWidget*>(p->parentWidget()) != nullptr) {
            pages.insert(pages.begin(), p);
        }
    }
    return pages;
}

// A page taken out of its tab widget is never shown.
inline bool OnRemovedPage(const QWidget* W, const QWidget* Window) {
    for (const QWidget* p = W; p != nullptr && p != Window; p = p->parentWidget()) {
        const auto* stack =
            p->parentWidget() != nullptr ? qobject_cast<const QStackedWidget*>(p->parentWidget()) : nullptr;
        if (stack != nullptr && stack->indexOf(const_cast<QWidget*>(p)) < 0) {
            return true;
        }
    }
    return false;
}

inline bool SeenTogether(const std::vector<const QWidget*>& A, const std::vector<const QWidget*>& B) {
    const std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (A[i] != B[i]) {
            return false;
        }
    }
    return true;
}

inline bool IsInput(const QWidget* W) {
    return qobject_cast<const QLineEdit*>(W) != nullptr || qobject_cast<const QComboBox*>(W) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(W) != nullptr ||
           qobject_cast<const QTextEdit*>(W) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(W) != nullptr ||
           qobject_cast<const QAbstractItemView*>(W) != nullptr;
}

// The control a layout shows right after (or below) Item's widget: what a caption
// label in front of it names.
inline QWidget* FirstWidget(QLayoutItem* Item) {
    if (Item == nullptr) {
        return nullptr;
    }
    if (Item->widget() != nullptr) {
        QWidget* w = Item->widget();
        // A row that holds an edit and its button counts as the edit.
        if (!IsInput(w) && w->layout() != nullptr && w->layout()->count() > 0) {
            return FirstWidget(w->layout()->itemAt(0));
        }
        return w;
    }
    if (QLayout* l = Item->layout()) {
        for (int i = 0; i < l->count(); ++i) {
            if (QWidget* w = FirstWidget(l->itemAt(i))) {
                return w;
            }
        }
    }
    return nullptr;
}

inline QWidget* NextInLayout(QLayout* Layout, const QWidget* W) {
    for (int i = 0; i < Layout->count(); ++i) {
        QLayoutItem* item = Layout->itemAt(i);
        if (item->layout() != nullptr) {
            if (QWidget* found = NextInLayout(item->layout(), W)) {
                return found;
            }
            continue;
        }
        if (item->widget() != W) {
            continue;
        }
        if (auto* form = qobject_cast<QFormLayout*>(Layout)) {
            int row = 0;
            QFormLayout::ItemRole role;
            form->getItemPosition(i, &row, &role);
            return role == QFormLayout::LabelRole ? FirstWidget(form->itemAt(row, QFormLayout::FieldRole))
                                                  : nullptr;
        }
        if (auto* grid = qobject_cast<QGridLayout*>(Layout)) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            if (QWidget* right = FirstWidget(grid->itemAtPosition(row, column + columns))) {
                return right;
            }
            return FirstWidget(grid->itemAtPosition(row + rows, column));
        }
        return i + 1 < Layout->count() ? FirstWidget(Layout->itemAt(i + 1)) : nullptr;
    }
    return nullptr;
}

// Every captioned control has a key; no two controls seen together share one; a label
// that names an edit, list or box in front of it leads there (its buddy).
inline std::vector<std::string> KeyProblems(QWidget* Window) {
    struct TEntry {
        std::string Name;
        QString Text;
        QChar Key;
        std::vector<const QWidget*> Pages;
    };
    std::vector<TEntry> entries;
    std::vector<std::string> problems;
    const std::string window = Describe(Window);
    auto add = [&](const QWidget* W, const std::string& Name, const QString& Text) {
        const TCaption c = ReadCaption(Text);
        if (!HasKeyChar(c.Shown)) {
            return;
        }
        entries.push_back({Name, c.Shown, c.Key, PagesOf(W, Window)});
    };
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || IsInnerPart(w, Window) || InKeyedGroup(w, Window) ||
            OnRemovedPage(w, Window)) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const auto* tool = qobject_cast<const QToolButton*>(button);
            if (tool == nullptr || tool->toolButtonStyle() != Qt::ToolButtonIconOnly ||
                tool->icon().isNull()) {
                add(w, Describe(w), button->text());
            }
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            const bool leads = label->buddy() != nullptr && label->buddy()->focusPolicy() != Qt::NoFocus;
            const QString shown = leads ? Shown(label->text()) : label->text();
            if (leads) {
                add(w, Describe(label->buddy()) + "'s label", label->text());
            } else if (shown.trimmed().endsWith(QLatin1Char(':')) && w->parentWidget()->layout() != nullptr) {
                const QWidget* next = NextInLayout(w->parentWidget()->layout(), w);
                if (next != nullptr && IsInput(next) && next->isEnabled()) {
                    problems.push_back(window + ": the label \"" + shown.toStdString() +
                                       "\" does not lead to " + Describe(next));
                }
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->isCheckable() || group->property("veskKeysByGroup").toBool()) {
                add(w, Describe(w), group->title());
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(w, "tab " + std::to_string(i), tabs->tabText(i));
            }
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TEntry& a = entries[i];
        if (a.Key.isNull()) {
            problems.push_back(window + ": " + a.Name + " \"" + a.Text.toStdString() + "\" has no key");
            continue;
        }
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const TEntry& b = entries[j];
            if (b.Key == a.Key && SeenTogether(a.Pages, b.Pages)) {
                problems.push_back(window + ": " + a.Name + " \"" + a.Text.toStdString() + "\" and " +
                                   b.Name + " \"" + b.Text.toStdString() + "\" share Alt+" +
                                   QString(a.Key).toStdString());
            }
        }
    }
    return problems;
}

// The entries of one menu and of its submenus, each menu on its own.
inline std::vector<std::string> MenuKeyProblems(const QList<QAction*>& Actions, const std::string& Where) {
    std::vector<std::string> problems;
    std::map<QChar, std::string> used;
    for (QAction* a : Actions) {
        if (a->isSeparator() || !a->isVisible()) {
            continue;
        }
        const TCaption c = ReadCaption(a->text());
        if (!HasKeyChar(c.Shown)) {
            continue;
        }
        if (c.Key.isNull()) {
            problems.push_back(Where + ": \"" + c.Shown.toStdString() + "\" has no key");
        } else if (used.contains(c.Key)) {
            problems.push_back(Where + ": \"" + c.Shown.toStdString() + "\" and \"" + used[c.Key] +
                               "\" share " + QString(c.Key).toStdString());
        } else {
            used[c.Key] = c.Shown.toStdString();
        }
        if (a->menu() != nullptr) {
            const auto inner = MenuKeyProblems(a->menu()->actions(), Where + " > " + c.Shown.toStdString());
            problems.insert(problems.end(), inner.begin(), inner.end());
        }
    }
    return problems;
}

// Every visible control lies inside its parent (and so inside the window), is at least
// as large as it needs to be to show itself whole, overlaps no visible control beside
// it, and a tab bar shows all its tabs without scrolling.
inline std::vector<std::string> LayoutProblems(QWidget* Window) {
    std::vector<std::string> problems;
    const std::string window = Describe(Window);
    auto rectText = [](const QRect& R) {
        return std::to_string(R.x()) + "," + std::to_string(R.y()) + " " + std::to_string(R.width()) + "x" +
               std::to_string(R.height());
    };
    std::map<QWidget*, std::vector<QWidget*>> byParent;
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || !w->isVisibleTo(Window) || IsInnerPart(w, Window)) {
            continue;
        }
        const QWidget* parent = w->parentWidget();
        const std::string name = window + ": " + Describe(w);
        if (!QRect(QPoint(0, 0), parent->size()).contains(w->geometry())) {
            problems.push_back(name + " at " + rectText(w->geometry()) + " is cut off by " +
                               Describe(parent) + " of " + std::to_string(parent->width()) + "x" +
                               std::to_string(parent->height()));
        }
        // A tab bar's own least size is that of its scroll arrows; whether its tabs fit
        // is checked below.
        const QSize least = qobject_cast<QTabBar*>(w) != nullptr ? QSize() : w->minimumSizeHint();
        const QSizePolicy policy = w->sizePolicy();
        const bool widthCounts = least.width() > 0 && policy.horizontalPolicy() != QSizePolicy::Ignored;
        const bool heightCounts = least.height() > 0 && policy.verticalPolicy() != QSizePolicy::Ignored;
        if ((widthCounts && w->width() < least.width()) || (heightCounts && w->height() < least.height())) {
            problems.push_back(name + " is " + std::to_string(w->width()) + "x" +
                               std::to_string(w->height()) + ", less than the " +
                               std::to_string(least.width()) + "x" + std::to_string(least.height()) +
                               " it needs");
        } else if (w->hasHeightForWidth() && w->height() < w->heightForWidth(w->width())) {
            problems.push_back(name + " is " + std::to_string(w->height()) + " high, less than the " +
                               std::to_string(w->heightForWidth(w->width())) + " its text needs");
        }
        if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            const int needed = tabs->sizeHint().width();
            if (needed > tabs->width()) {
                problems.push_back(name + " is " + std::to_string(tabs->width()) + " wide; its tabs need " +
                                   std::to_string(needed));
            }
        }
        byParent[w->parentWidget()].push_back(w);
    }
    for (auto& [parent, children] : byParent) {
        const QRect whole(QPoint(0, 0), parent->size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            for (std::size_t j = i + 1; j < children.size(); ++j) {
                const QRect a = children[i]->geometry();
                const QRect b = children[j]->geometry();
                // A picture or frame behind the whole of its parent is a background.
                if (a == whole || b == whole || !a.intersects(b)) {
                    continue;
                }
                problems.push_back(window + ": " + Describe(children[i]) + " at " + rectText(a) +
                                   " overlaps " + Describe(children[j]) + " at " + rectText(b));
            }
        }
    }
    return problems;
}

// Texts that name parts of Windows a Linux desktop has not got. The product's own name,
// "Vesk for Windows", stays.
inline std::vector<std::string> WindowsWords(const QString& Where, const QString& Text) {
    static const char* const Words[] = {"Explorer",     "Recycle Bin", "Start Menu",
                                        "My Documents", "Registry",    "Windows"};
    QString text = Shown(Text);
    text.replace(QStringLiteral("Vesk for Windows"), QStringLiteral("Vesk"));
    std::vector<std::string> found;
    for (const char* w : Words) {
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) {
            found.push_back(Where.toStdString() + ": \"" + text.toStdString() + "\" names " + w);
        }
    }
    return found;
}

// Every text a window shows: its title, captions, labels, list entries, tabs, menus.
inline std::vector<std::string> WindowsWordProblems(QWidget* Window) {
    std::vector<std::string> problems;
    auto add = [&](const QString& Where, const QString& Text) {
        for (std::string& p : WindowsWords(QString::fromStdString(Describe(Window)) + " " + Where, Text)) {
            problems.push_back(std::move(p));
        }
    };
    add(QStringLiteral("title"), Window->windowTitle());
    for (QWidget* w : Window->findChildren<QWidget*>()) {
        const QString name = QString::fromStdString(Describe(w));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            add(name, b->text());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            add(name, l->text());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            add(name, g->title());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) {
                add(name, c->itemText(i));
            }
        } else if (auto* t = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                add(name, t->tabText(i));
            }
        }
        for (QAction* a : w->actions()) {
            add(name, a->text());
            if (a->menu() != nullptr) {
                for (QAction* m : a->menu()->actions()) {
                    add(name, m->text());
                }
            }
        }
    }
    return problems;
}

// Lets the layouts settle: a change inside a page reaches the window's own layout only
// after a few rounds of posted layout requests.
inline void SettleLayouts() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// A window of a suite's list: its name and how it is made.
struct TWindowCase {
    const char* Name;
    std::function<std::unique_ptr<QWidget>()> Make;
};

// Each window of Cases (each with a Name and a Make that gives it) shown as it first
// appears, Check run on it, and hidden again: the problems found, each after the name
// of its window.
template <typename TCases>
std::vector<std::string> ShownWindowProblems(const TCases& Cases,
                                             const std::function<std::vector<std::string>(QWidget&)>& Check) {
    std::vector<std::string> problems;
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Name);
        auto window = c.Make();
        window->show();
        SettleLayouts();
        for (const std::string& p : Check(*window)) {
            problems.push_back(std::string(c.Name) + " - " + p);
        }
        window->hide();
    }
    return problems;
}

// Problems one to a line, for a failure message.
inline std::string ProblemLines(const std::vector<std::string>& Problems) {
    std::string all;
    for (const std::string& p : Problems) {
        all += p + "\n";
    }
    return all;
}

// The application's font while the object lives, scaled by Factor.
class TScaledFont {
public:
    explicit TScaledFont(double Factor) : FSaved(QApplication::font()) {
        QFont f = FSaved;
        f.setPointSizeF(FSaved.pointSizeF() * Factor);
        QApplication::setFont(f);
    }
    ~TScaledFont() { QApplication::setFont(FSaved); }
    TScaledFont(const TScaledFont&) = delete;
    TScaledFont& operator=(const TScaledFont&) = delete;

private:
    QFont FSaved;
};

// HOME and the XDG folders inside Root while the object lives: a window that looks at
// the desktop, the associations or the trash sees only the test's own.
class TPrivateHome {
public:
    explicit TPrivateHome(const std::string& Root) {
        const std::vector<std::pair<const char*, const char*>> folders = {
            {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"},
            {"XDG_DATA_HOME", "data"},  {"XDG_CACHE_HOME", "cache"},
            {"XDG_CONFIG_DIRS", "etc"}, {"XDG_DATA_DIRS", "share"}};
        for (const auto& [name, folder] : folders) {
            const char* old = std::getenv(name);
            FSaved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            const std::string path = Root + "/" + folder;
            std::filesystem::create_directories(path);
            ::setenv(name, path.c_str(), 1);
        }
    }
    ~TPrivateHome() {
        for (const auto& [name, value] : FSaved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    TPrivateHome(const TPrivateHome&) = delete;
    TPrivateHome& operator=(const TPrivateHome&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

} // namespace vesk::test
