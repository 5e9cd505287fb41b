#include "qelStartup.h"

#include "ShellExtRegistration.h"
#include "StreamSco.h"
#include "qelAbout.h"
#include "qelCryptoAPI.h"
#include "qelDialogSupport.h"
#include "qelEnginePrompter.h"
#include "qelLockWait.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMainDM.h"
#include "qelStrings.h"
#include "rtl/StopSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vesk {

namespace {

bool CodecForcedMissing() {
    const char* v = std::getenv("VESK_TEST_CODEC_UNAVAILABLE");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// The context menu of a first start after installing: the switch is on by default, and
// the extension beside the program is registered here as an installer would, unless it
// is registered as that file already. Switching it off (veskaction's options)
// unregisters it. A registration that fails leaves the program running and says so.
void RegisterShellExtensionAtStart() {
    const std::string module = ProgramFolder + ShellExtensionFileName;
    if (!ProgramOptions.UseShellExts || !FileExists(module)) {
        return;
    }
    TRegistrationStore store;
    if (!EnsureRegistered(module, store)) {
        std::fprintf(stderr, "veskmain: the context menu could not be registered (%s)\n", module.c_str());
    }
}

// The unit finalizations run on every way out of the main block.
struct TFinalization {
    ~TFinalization() {
        FinalizeGlobals();
        FinalizeCryptoAPIUnit();
    }
};

} // namespace

bool CheckCodecComponent() {
    if (CodecLibraryLoaded() && !CodecForcedMissing()) {
        return true;
    }
    TMessageRequest r;
    r.Text = std::string(SCodecComponentMissing);
    r.Caption = std::string(SProductName);
    r.Icon = TMsgIcon::None;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
    return false;
}

namespace {

// Ends the running event loops; a signal seen while no loop runs (a window shown, its
// events taken by hand) ends the next loop, which would otherwise wait for ever.
void QuitEventLoops() {
    if (QThread::currentThread()->loopLevel() > 0) {
        QCoreApplication::exit(0);
    } else {
        QTimer::singleShot(0, QCoreApplication::instance(), &QuitEventLoops);
    }
}

} // namespace

void WatchStopSignals() {
    CatchStopSignals();
    const int wake = StopSignalDescriptor();
    if (wake < 0 || QCoreApplication::instance() == nullptr) {
        return;
    }
    auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        // The pipe stays readable: once is enough.
        notifier->setEnabled(false);
        QuitEventLoops();
    });
}

int RunMainProgram(const std::vector<std::string>& Args) {
    // Unit initialization: the CryptoAPI unit (provider and key container), then the
    // folders, globals and the certificate files.
    InitializeCryptoAPIUnit();
    InitializeGlobals();
    TFinalization finalization;
    LoadStartupCertificates();

    if (!CheckCodecComponent()) {
        return 1;
    }
    // The options store and the Extract dialog live for the whole run; the dialog
    // keeps its choices from one extraction to the next.
    auto store = std::make_unique<TdmMain>();
    auto extractForm = std::make_unique<TfrmExtract>();
    ExtractFormGlobal = extractForm.get();
    struct TExtractFormRelease {
        ~TExtractFormRelease() { ExtractFormGlobal = nullptr; }
    } extractFormRelease;
    // The engine asks its own questions (overwriting a file, the disks of a spanned
    // archive) in message boxes of this program.
    SetZAPrompter(std::make_shared<TQtEnginePrompter>());
    struct TPrompterRelease {
        ~TPrompterRelease() { SetZAPrompter(nullptr); }
    } prompterRelease;
    // A wait for another program's change of an archive shows a box with Cancel.
    const TQtLockWaiterScope lockWaiter;

    LoadOptionsAtStartup(ProgramOptions);
    RegisterShellExtensionAtStart();
    ApplicationTitle = std::string(SApplicationTitle);
    QCoreApplication::setApplicationName(ToQt(SApplicationTitle));
    // Task bars find the window's icon and name through the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("veskmain"));
    {
        TfrmMain main;
        main.CommandLineArgs = Args;
        if (!main.TerminateRequested() && StopSignalReceived() == 0) {
            if (ProgramOptions.SplashScreen) {
                TfrmAboutVesk splash;
                splash.SetSplashMode();
                splash.show();
                splash.repaint();
                QCoreApplication::processEvents();
                splash.hide();
            }
            main.show();
            if (StopSignalReceived() == 0) {
                QApplication::exec();
            }
        }
    }
    SaveOptionsAndReport(ProgramOptions);
    ExtractFormGlobal = nullptr;
    extractForm.reset();
    store.reset();
    return 0;
}

} // namespace vesk
