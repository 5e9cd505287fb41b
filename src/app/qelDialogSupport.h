// Small helpers every window and dialog of both programs shares: text conversion at the
// Qt boundary, the guard around handlers that Qt calls, the hourglass for the whole
// screen, where a dialog is placed and how large a file dialog opens. One home for
// each, so that the application's forms and the archive views cannot drift apart.
#pragma once

#include "qelDesktop.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QScreen>
#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// UTF-8 text, as all non-GUI code keeps it, to Qt's text and back.
inline QString ToQt(std::string_view S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

inline std::string FromQt(const QString& S) {
    return S.toStdString();
}

// A host path, which is bytes and not always UTF-8, to the text a window shows and takes
// back: bytes that are no UTF-8 appear escaped ("caf\xE9.zip") and come back as they were.
// Every name a window shows, or a box takes, goes through these two.
inline QString PathToQt(std::string_view Path) {
    return ToQt(PathToShown(Path));
}

inline std::string PathFromQt(const QString& S) {
    return ShownToPath(FromQt(S));
}

// A name (a host path or an entry's name) in lower case, as the lists show names when
// asked to: its UTF-8 characters are lowered, and each byte that is not UTF-8 stays as it
// is, so that PathToQt still shows the bytes the name has.
inline std::string LowerPathCase(std::string_view Path) {
    std::string out;
    out.reserve(Path.size());
    std::size_t run = 0; // start of the current run of UTF-8 characters
    const auto flush = [&](std::size_t End) {
        if (End > run) {
            out += FromQt(ToQt(Path.substr(run, End - run)).toLower());
        }
    };
    for (std::size_t i = 0; i < Path.size();) {
        const auto lead = static_cast<unsigned char>(Path[i]);
        const std::size_t n = lead < 0x80   ? 1
                              : lead < 0xC2 ? 0
                              : lead < 0xE0 ? 2
                              : lead < 0xF0 ? 3
                              : lead < 0xF5 ? 4
                                            : 0;
        if (n != 0 && i + n <= Path.size() && IsValidUtf8(Path.substr(i, n))) {
            i += n;
            continue;
        }
        flush(i);
        out += Path[i];
        run = ++i;
    }
    flush(Path.size());
    return out;
}

// The path of a dropped file:// address as its bytes: the address carries a name that is
// not UTF-8 percent-encoded ("caf%E9.zip"), which QUrl::toLocalFile would make text of.
inline std::string LocalPathOfUrl(const QUrl& Url) {
    if (!Url.host().isEmpty()) {
        return FromQt(Url.toLocalFile());
    }
    return QByteArray::fromPercentEncoding(Url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// The file:// address of a path, its bytes percent-encoded, so that a name that is not
// UTF-8 reaches the receiver as it is (LocalPathOfUrl reads it back).
inline QUrl LocalUrlOfPath(std::string_view Path) {
    return QUrl::fromEncoded("file://" + QByteArray(Path.data(), static_cast<qsizetype>(Path.size()))
                                             .toPercentEncoding("/!$&'()*+,;=:@~-._"),
                             QUrl::StrictMode);
}

// The desktop's dialog for several existing files, hidden ones listed, that reads a
// name typed without quotes as the one-file dialogs do (escapes are bytes) and starts
// in a folder whose name is not UTF-8 too; the chosen paths are added to Files as their
// bytes. False when the user cancelled or without a display.
bool ChooseFilesDialog(const TFileDialogRequest& Request, std::vector<std::string>& Files);

// Runs a handler that Qt calls; an exception stops there and is reported as the
// application's default handler would, since none may cross Qt's frames.
template <typename F> void Guarded(F&& Body) {
    try {
        Body();
    } catch (const std::exception& e) {
        ApplicationShowException(e);
    }
}

// The hourglass for the whole screen while the object lives. Without a widget
// application (a console caller) there is no cursor to change.
class THourglass {
public:
    THourglass() : FActive(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        if (FActive) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~THourglass() {
        if (FActive) {
            QApplication::restoreOverrideCursor();
        }
    }
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;

private:
    bool FActive;
};

// The width Memo needs to show a line of Text whole, without scrolling sideways: the
// text in Memo's font, the document's margins, the frame and the vertical scroll bar.
inline int PlainTextWidthFor(QPlainTextEdit& Memo, const QString& Text) {
    Memo.ensurePolished();
    QStyle* style = Memo.style();
    const int spacing = std::max(0, style->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, &Memo));
    return Memo.fontMetrics().horizontalAdvance(Text) +
           2 * static_cast<int>(std::ceil(Memo.document()->documentMargin())) + 2 * Memo.frameWidth() +
           style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &Memo) + spacing + Memo.cursorWidth() + 1;
}

// A label that names Control: its key (Alt+letter) leads there.
inline QLabel* CaptionLabel(std::string_view Text, QWidget* Control, QWidget* Parent) {
    auto* label = new QLabel(ToQt(Text), Parent);
    label->setBuddy(Control);
    return label;
}

// Keeps the size, type and date columns of a file dialog's list in sight: when the
// list is narrower than its columns (a small screen, a large font) the name column
// gives up the difference, down to a dozen characters.
class TFileListColumnsKeeper : public QObject {
public:
    TFileListColumnsKeeper(QTreeView* List, QObject* Owner) : QObject(Owner), FList(List) {
        List->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Resize && Watched == FList->viewport()) {
            QHeaderView* header = FList->header();
            const int excess = header->length() - FList->viewport()->width();
            const int least = FList->fontMetrics().averageCharWidth() * 12;
            if (excess > 0 && header->count() > 1 && header->sectionSize(0) > least) {
                header->resizeSection(0, std::max(least, header->sectionSize(0) - excess));
            }
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QTreeView* FList;
};

// Opens a file dialog large enough to show its list's columns whole (name, size, type
// and date) beside the places on the left, within the screen: Qt's own size cuts the
// last three columns off.
inline void SizeFileDialog(QFileDialog& Dialog) {
    Dialog.setViewMode(QFileDialog::Detail);
    QSize size = Dialog.sizeHint();
    if (auto* list = Dialog.findChild<QTreeView*>()) {
        int places = 0;
        for (QListView* v : Dialog.findChildren<QListView*>()) {
            if (v->objectName() == QLatin1String("sidebar")) {
                places = std::max(places, v->sizeHint().width());
            }
        }
        const int scroll = Dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &Dialog);
        const int margins = 4 * Dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &Dialog);
        size.setWidth(std::max(size.width(), list->header()->length() + places + scroll + margins + 16));
        size.setHeight(std::max(size.height(), size.width() * 5 / 8));
        new TFileListColumnsKeeper(list, &Dialog); // owned by the dialog
    }
    if (QScreen* screen = Dialog.screen() != nullptr ? Dialog.screen() : QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    Dialog.resize(size.expandedTo(Dialog.minimumSizeHint()));
}

// Says that a command comes with a later version of the program.
inline void ShowCommandNotAvailable(TWindowHandle Owner) {
    TMessageRequest r;
    r.Owner = Owner;
    r.Text = std::string(SCommandNotAvailable);
    r.Caption = std::string(SProductName);
    r.Icon = TMsgIcon::Information;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

// Centres Dialog on the screen it is on (the primary one before it was shown).
inline void CenterOnScreen(QWidget* Dialog) {
    QScreen* screen = Dialog->screen() != nullptr ? Dialog->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        Dialog->move(screen->availableGeometry().center() - Dialog->rect().center());
    }
}

// Centres Dialog on the main window; on the screen while there is none (veskaction).
inline void CenterOnMainForm(QWidget* Dialog) {
    if (MainWindowHandle != nullptr && MainWindowHandle->window() != Dialog->window()) {
        Dialog->move(MainWindowHandle->window()->frameGeometry().center() - Dialog->rect().center());
    } else {
        CenterOnScreen(Dialog);
    }
}

// The desktop's fixed-width font at the size of the interface's own text: columns of
// listed results and file text line up, and read as large as the rest of the window.
inline QFont FixedWidthFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont ui = QApplication::font();
    if (ui.pointSizeF() > 0) {
        font.setPointSizeF(ui.pointSizeF());
    } else if (ui.pixelSize() > 0) {
        font.setPixelSize(ui.pixelSize());
    }
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

// The blank space, in pixels, around text in a fixed-width text view.
inline constexpr int FixedTextMargin = 4;

} // namespace vesk
