#include "qelMnemonics.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vesk {

namespace {

// A text split into what is shown and the position of the letter it marks (-1: none).
struct TParsed {
    QString Plain;
    int Marked = -1;
};

TParsed Parse(const QString& Text) {
    TParsed p;
    p.Plain.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text[i] == QLatin1Char('&') && i + 1 < Text.size()) {
            ++i;
            if (Text[i] != QLatin1Char('&') && p.Marked < 0) {
                p.Marked = static_cast<int>(p.Plain.size());
            }
        }
        p.Plain += Text[i];
    }
    return p;
}

// Keys are plain ASCII letters and digits: Alt with them works on every keyboard layout.
bool IsKeyChar(QChar C) {
    const char16_t u = C.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

QChar KeyOf(QChar C) {
    return C.toLower();
}

QString Marked(const QString& Plain, int Position) {
    QString text;
    text.reserve(Plain.size() + 2);
    for (qsizetype i = 0; i < Plain.size(); ++i) {
        if (i == Position) {
            text += QLatin1Char('&');
        }
        if (Plain[i] == QLatin1Char('&')) {
            text += QLatin1Char('&'); // a real ampersand stays one
        }
        text += Plain[i];
    }
    return text;
}

// One captioned thing that wants a key.
struct TSlot {
    QString Text; // as it is now
    std::function<void(const QString&)> Set;
    TParsed Parsed;
    // The letters it may take, best first, each with its position in the shown text.
    std::vector<std::pair<QChar, int>> Choices;
    int Chosen = -1; // index into Choices
};

void MakeChoices(TSlot& Slot) {
    const QString& plain = Slot.Parsed.Plain;
    std::set<QChar> seen;
    auto add = [&](int i) {
        const QChar key = KeyOf(plain[i]);
        if (IsKeyChar(plain[i]) && seen.insert(key).second) {
            Slot.Choices.emplace_back(key, i);
        }
    };
    // The letter the text marks already, then the first letter of each word, then the rest.
    if (Slot.Parsed.Marked >= 0) {
        add(Slot.Parsed.Marked);
    }
    for (int i = 0; i < plain.size(); ++i) {
        if (i == 0 || !plain[i - 1].isLetterOrNumber()) {
            add(i);
        }
    }
    for (int i = 0; i < plain.size(); ++i) {
        add(i);
    }
}

// Unique keys for Slots, none of them in Reserved: each takes its best free choice in
// order, then those left without one take a key from another whose other choices let
// it move (augmenting paths), so that a key is missing only where none can be found.
void Choose(std::vector<TSlot>& Slots, const std::set<QChar>& Reserved) {
    std::map<QChar, int> owner;
    for (TSlot& s : Slots) {
        MakeChoices(s);
        s.Chosen = -1;
    }
    for (std::size_t i = 0; i < Slots.size(); ++i) {
        TSlot& s = Slots[i];
        for (std::size_t c = 0; c < s.Choices.size(); ++c) {
            const QChar key = s.Choices[c].first;
            if (!Reserved.contains(key) && !owner.contains(key)) {
                owner[key] = static_cast<int>(i);
                s.Chosen = static_cast<int>(c);
                break;
            }
        }
    }
    std::function<bool(int, std::set<QChar>&)> augment = [&](int u, std::set<QChar>& visited) {
        TSlot& s = Slots[static_cast<std::size_t>(u)];
        for (std::size_t c = 0; c < s.Choices.size(); ++c) {
            const QChar key = s.Choices[c].first;
            if (Reserved.contains(key) || !visited.insert(key).second) {
                continue;
            }
            const auto held = owner.find(key);
            if (held == owner.end() || augment(held->second, visited)) {
                owner[key] = u;
                s.Chosen = static_cast<int>(c);
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < Slots.size(); ++i) {
        if (Slots[i].Chosen < 0 && !Slots[i].Choices.empty()) {
            std::set<QChar> visited;
            augment(static_cast<int>(i), visited);
        }
    }
}

void Apply(std::vector<TSlot>& Slots) {
    for (TSlot& s : Slots) {
        const int position = s.Chosen >= 0 ? s.Choices[static_cast<std::size_t>(s.Chosen)].second : -1;
        const QString text = Marked(s.Parsed.Plain, position);
        if (text != s.Text) {
            s.Set(text);
        }
    }
}

void AddSlot(std::vector<TSlot>& Slots, const QString& Text, std::function<void(const QString&)> Set) {
    TSlot s;
    s.Text = Text;
    s.Parsed = Parse(Text);
    bool any = false;
    for (const QChar c : s.Parsed.Plain) {
        any = any || IsKeyChar(c);
    }
    if (any) {
        s.Set = std::move(Set);
        Slots.push_back(std::move(s));
    }
}

// --- Dialogs --------------------------------------------------------------------------

// What can be seen at once: the controls of one page (or of the window outside every
// page), with the pages inside it as scopes of their own.
struct TScope {
    std::vector<TSlot> Slots;
    std::vector<std::unique_ptr<TScope>> Pages;
};

// The widget that stands for a focusable part: a combo box's or spin box's own line
// edit counts as the box.
const QWidget* Control(const QWidget* W) {
    const QWidget* parent = W->parentWidget();
    if (parent != nullptr && (qobject_cast<const QComboBox*>(parent) != nullptr ||
                              qobject_cast<const QAbstractSpinBox*>(parent) != nullptr)) {
        return parent;
    }
    return W;
}

bool ShowsText(const QAbstractButton* Button) {
    const auto* tool = qobject_cast<const QToolButton*>(Button);
    return tool == nullptr || tool->toolButtonStyle() != Qt::ToolButtonIconOnly || tool->icon().isNull();
}

// A group box needs a key of its own when it is checkable, when its controls are
// reached through it, or when the first control it holds has no caption of its own
// (an edit or a list without a label): the group's key then leads there.
bool GroupNeedsKey(QGroupBox* Group, const std::set<const QWidget*>& Buddies) {
    if (Group->isCheckable() || Group->property(KeysByGroupProperty).toBool()) {
        return true;
    }
    for (QWidget* w = Group->nextInFocusChain(); w != Group && Group->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0 || w->focusProxy() != nullptr) {
            continue;
        }
        const QWidget* control = Control(w);
        if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            if (ShowsText(button) && !Parse(button->text()).Plain.trimmed().isEmpty()) {
                return false;
            }
        }
        return !Buddies.contains(control);
    }
    return false;
}

void Collect(QWidget* Parent, TScope& Scope, const std::set<const QWidget*>& Buddies) {
    for (QObject* object : Parent->children()) {
        auto* w = qobject_cast<QWidget*>(object);
        if (w == nullptr || w->isWindow()) {
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (ShowsText(button) && qobject_cast<QTabBar*>(Parent) == nullptr) {
                AddSlot(Scope.Slots, button->text(), [button](const QString& t) { button->setText(t); });
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (GroupNeedsKey(group, Buddies)) {
                AddSlot(Scope.Slots, group->title(), [group](const QString& t) { group->setTitle(t); });
            }
            if (group->property(KeysByGroupProperty).toBool()) {
                continue; // its controls are reached with Tab from the group's key
            }
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label leads to a control that takes the focus; one naming a value
            // shown beside it (as a form layout makes them) needs no key.
            if (label->buddy() != nullptr && label->buddy()->focusPolicy() != Qt::NoFocus &&
                label->textFormat() != Qt::RichText) {
                AddSlot(Scope.Slots, label->text(), [label](const QString& t) { label->setText(t); });
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                AddSlot(Scope.Slots, tabs->tabText(i),
                        [tabs, i](const QString& t) { tabs->setTabText(i, t); });
            }
            continue;
        } else if (qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                   qobject_cast<QLineEdit*>(w) != nullptr) {
            continue; // their inner parts are theirs
        } else if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
            for (int i = 0; i < stack->count(); ++i) {
                auto page = std::make_unique<TScope>();
                Collect(stack->widget(i), *page, Buddies);
                Scope.Pages.push_back(std::move(page));
            }
            continue;
        }
        Collect(w, Scope, Buddies);
    }
}

void Solve(TScope& Scope, std::set<QChar> Reserved) {
    Choose(Scope.Slots, Reserved);
    Apply(Scope.Slots);
    for (const TSlot& s : Scope.Slots) {
        if (s.Chosen >= 0) {
            Reserved.insert(s.Choices[static_cast<std::size_t>(s.Chosen)].first);
        }
    }
    for (auto& page : Scope.Pages) {
        Solve(*page, Reserved);
    }
}

// --- Menus ----------------------------------------------------------------------------

constexpr const char* MenuHookedProperty = "veskMenuKeys";

void AssignActions(const QList<QAction*>& Actions) {
    std::vector<TSlot> entries;
    for (QAction* a : Actions) {
        if (!a->isSeparator() && a->isVisible()) {
            AddSlot(entries, a->text(), [a](const QString& t) { a->setText(t); });
        }
    }
    Choose(entries, {});
    Apply(entries);
}

} // namespace

void AssignMnemonics(QWidget* Window) {
    if (Window == nullptr) {
        return;
    }
    std::set<const QWidget*> buddies;
    for (const QLabel* label : Window->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) {
            buddies.insert(label->buddy());
        }
    }
    TScope top;
    Collect(Window, top, buddies);
    Solve(top, {});
}

void AssignMenuMnemonics(QMenu* Menu) {
    if (Menu == nullptr) {
        return;
    }
    if (!Menu->property(MenuHookedProperty).toBool()) {
        Menu->setProperty(MenuHookedProperty, true);
        QObject::connect(Menu, &QMenu::aboutToShow, Menu, [Menu] { AssignMenuMnemonics(Menu); });
    }
    AssignActions(Menu->actions());
    for (QAction* a : Menu->actions()) {
        if (a->menu() != nullptr) {
            AssignMenuMnemonics(a->menu());
        }
    }
}

void AssignMenuBarMnemonics(QMenuBar* Bar) {
    if (Bar == nullptr) {
        return;
    }
    AssignActions(Bar->actions());
    for (QAction* a : Bar->actions()) {
        if (a->menu() != nullptr) {
            AssignMenuMnemonics(a->menu());
        }
    }
}

void InstallMenuBarKey(QWidget* Window, QMenuBar* Bar) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), Window); // owned by the window
    key->setObjectName(QStringLiteral("MenuBarKey"));
    QObject::connect(key, &QShortcut::activated, Bar, [Bar] {
        for (QAction* a : Bar->actions()) {
            if (a->menu() != nullptr && a->isVisible() && a->isEnabled()) {
                Bar->setActiveAction(a);
                return;
            }
        }
    });
}

} // namespace vesk
