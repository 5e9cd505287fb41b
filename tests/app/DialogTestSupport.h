// Helpers of the dialog tests: a modal run driven by a script, with a watchdog that
// ends the run (and fails the test) instead of leaving it waiting for a user, and a
// fixture with the Qt application, a private settings store and a scripted desktop.
#pragma once

#include "AppTestSupport.h"
#include "qelGlobal.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace vesk::test {

// Runs Dialog modally; Script runs once the dialog is shown and the modal loop runs.
// The result is what exec() returned; a run still open after TimeoutMs is ended with
// -1 and counts as a failure.
inline int RunModal(QDialog& Dialog, const std::function<void()>& Script, int TimeoutMs = 5000) {
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &Dialog, [&] {
        timedOut = true;
        Dialog.QDialog::done(-1); // past any close query of the dialog
    });
    QTimer::singleShot(0, &Dialog, Script);
    watchdog.start(TimeoutMs);
    const int result = Dialog.exec();
    watchdog.stop();
    EXPECT_FALSE(timedOut) << "the dialog was still open when its script had ended";
    return result;
}

// Types Text into Widget key by key, any characters (QTest's key clicks take only ASCII).
inline void TypeText(QWidget* Widget, const QString& Text) {
    for (const uint code : Text.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(Widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(Widget, &release);
    }
}

// True when Font gives narrow and wide letters the same width, as a fixed-width font
// does. Judged by the glyphs' advances, not by the font's fixed-pitch flag: fontconfig's
// "monospace" is often Noto Sans Mono, whose every glyph has one advance though Qt
// reads its flag as proportional.
inline bool DrawsInFixedWidth(const QFont& Font) {
    const QFontMetrics m(Font);
    const int narrow = m.horizontalAdvance(QStringLiteral("iiii"));
    return narrow > 0 && narrow == m.horizontalAdvance(QStringLiteral("WWWW")) &&
           narrow == m.horizontalAdvance(QStringLiteral("...."));
}

// The Qt application, a private settings folder with dmMain on it, a scripted desktop,
// and options that start from the installation defaults and are put back afterwards.
class DialogTest : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        FSavedOptions = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
    }
    void TearDown() override {
        ProgramOptions = FSavedOptions;
        MainWindowHandle = nullptr;
        TSettingsTest::TearDown();
    }
    // The texts of the message boxes shown so far.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& m : Desktop.Log->Messages) {
            texts.push_back(m.Text);
        }
        return texts;
    }

private:
    TOptions FSavedOptions;
};

} // namespace vesk::test
