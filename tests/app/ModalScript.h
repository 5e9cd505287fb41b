// Answers the modal dialogs that the code under test opens itself: each step runs on
// the next dialog that becomes the active modal window, in order. A dialog of another
// class than its step expects, a dialog that no step is left for, or one that is still
// open a while after its step ran, is closed and fails the test, so that no test ever
// waits for a user. A dialog whose step opened another one and stayed open becomes the
// active modal window again when that one closes: that is no new dialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test {

class TModalScript {
public:
    explicit TModalScript(int TimeoutMs = 4000) : FTimeoutMs(TimeoutMs) {
        FPoll.setInterval(5);
        QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
        FPoll.start();
    }
    ~TModalScript() {
        FPoll.stop();
        EXPECT_TRUE(FSteps.empty()) << FSteps.size() << " scripted dialog(s) never opened";
    }
    TModalScript(const TModalScript&) = delete;
    TModalScript& operator=(const TModalScript&) = delete;

    // The next dialog must be a T; Step answers it (and should close it).
    template <class T> TModalScript& Then(std::function<void(T&)> Step) {
        FSteps.push_back([Step](QWidget* W) {
            auto* d = qobject_cast<T*>(W);
            if (d == nullptr) {
                ADD_FAILURE() << "a " << W->metaObject()->className() << " opened where a "
                              << T::staticMetaObject.className() << " was expected";
                Close(W);
                return;
            }
            Step(*d);
        });
        return *this;
    }

    // A window the test itself runs modally, whose own work opens the scripted dialogs
    // and lets events run before they open: it is no step.
    TModalScript& Ignoring(QWidget* W) {
        FOpenAnswered.push_back(W);
        return *this;
    }

    // Windows of class T, modal from their first showing while their own work runs,
    // that the test answers itself once that work is over: none is a step, however
    // long it stays open.
    template <class T> TModalScript& IgnoringEvery() {
        FIgnoredClasses.push_back(&T::staticMetaObject);
        return *this;
    }

    // How many dialogs were answered so far.
    int Answered() const { return FAnswered; }
    bool Done() const { return FSteps.empty(); }

private:
    static void Close(QWidget* W) {
        if (auto* d = qobject_cast<QDialog*>(W)) {
            d->QDialog::done(-1);
        } else {
            W->close();
        }
    }

    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr) {
            FCurrent = nullptr;
            return;
        }
        if (w != FCurrent) {
            FCurrent = w;
            FSince.start();
            FCurrentIgnored = std::any_of(FIgnoredClasses.begin(), FIgnoredClasses.end(),
                                          [w](const QMetaObject* M) { return w->metaObject()->inherits(M); });
            if (FCurrentIgnored) {
                return;
            }
            std::erase_if(FOpenAnswered,
                          [](const QPointer<QWidget>& A) { return A.isNull() || !A->isVisible(); });
            if (std::find(FOpenAnswered.begin(), FOpenAnswered.end(), w) != FOpenAnswered.end()) {
                return;
            }
            if (FSteps.empty()) {
                ADD_FAILURE() << "an unexpected " << w->metaObject()->className() << " opened";
                Close(w);
                return;
            }
            auto step = std::move(FSteps.front());
            FSteps.pop_front();
            ++FAnswered;
            QPointer<QWidget> answered(w);
            step(w);
            // A dialog that closed may open again (the one Extract dialog of the run).
            if (answered.isNull() || !answered->isVisible()) {
                FCurrent = nullptr;
            } else {
                FOpenAnswered.push_back(answered);
            }
            return;
        }
        if (!FCurrentIgnored && FSince.elapsed() > FTimeoutMs) {
            ADD_FAILURE() << "a " << w->metaObject()->className() << " stayed open after its step";
            FCurrent = nullptr;
            Close(w);
        }
    }

    int FTimeoutMs;
    QTimer FPoll;
    std::deque<std::function<void(QWidget*)>> FSteps;
    QPointer<QWidget> FCurrent;
    // Answered dialogs still open, until they close.
    std::vector<QPointer<QWidget>> FOpenAnswered;
    QElapsedTimer FSince;
    std::vector<const QMetaObject*> FIgnoredClasses;
    bool FCurrentIgnored = false;
    int FAnswered = 0;
};

} // namespace vesk::test
