// Small helpers the dialogs of the views share: text conversion at the Qt boundary,
// where a dialog is placed, and the modal results its buttons give.
#pragma once

#include "qelDesktop.h"
#include "qelGlobal.h"

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace vesk {

inline QString ToQt(std::string_view S) {
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

inline std::string FromQt(const QString& S) {
    return S.toStdString();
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
