// Small helpers every window and dialog of both programs shares: text conversion at the
// Qt boundary, the guard around handlers that Qt calls, the hourglass for the whole
// screen, and where a dialog is placed. One home for each, so that the shell's forms
// and the archive views cannot drift apart.
#pragma once

#include "qelDesktop.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <exception>
#include <string>
#include <string_view>

namespace vesk {

// UTF-8 text, as all non-GUI code keeps it, to Qt's text and back.
inline QString ToQt(std::string_view S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

inline std::string FromQt(const QString& S) {
    return S.toStdString();
}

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

// A label that names Control: its key (Alt+letter) leads there.
inline QLabel* CaptionLabel(std::string_view Text, QWidget* Control, QWidget* Parent) {
    auto* label = new QLabel(ToQt(Text), Parent);
    label->setBuddy(Control);
    return label;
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

} // namespace vesk
