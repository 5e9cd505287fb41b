// Helpers of the app suite, shared by every suite above it: a scripted desktop that
// records every message box and program start and answers from a script, a fixture
// that points the settings folder and the registry at a private temporary folder, and
// (with Qt) the Qt application of the suite.
#pragma once

#include "TestSupport.h"
#include "qelDesktop.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"

#ifdef VESK_WITH_QT
#include <QApplication>
#include <QPrinter>
#endif
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

struct TDesktopLog {
    int Beeps = 0;
    std::vector<TMessageRequest> Messages;
    // Beeps counted before each message box.
    std::vector<int> BeepsBeforeMessage;
    std::vector<std::pair<std::string, std::vector<std::string>>> Starts;
    // How each watched program ends, in order: its exit status, or StartFails when it
    // cannot be started; with none left it is still running.
    static constexpr int StartFails = -1000;
    std::deque<int> ExitStatuses;
    std::vector<std::string> OpenWith;
    std::deque<TModalResult> Answers; // answers in order; mrOk or mrNo when empty
    std::vector<TFileDialogRequest> FileDialogs;
    std::deque<std::string> FileAnswers; // chosen names in order; empty (or none left) cancels
    std::vector<TFolderDialogRequest> FolderDialogs;
    std::deque<std::string> FolderAnswers; // chosen folders in order; empty (or none left) cancels
    // The print dialog: a printer of the system by name, or a PDF file; neither (or
    // none left) cancels.
    struct TPrintAnswer {
        std::string Printer;
        std::string PdfFile;
    };
    std::vector<TPrintDialogRequest> PrintDialogs;
    std::deque<TPrintAnswer> PrintAnswers;
    // What the printer was set to when the dialog was opened: the document name, and
    // the PDF file when one was chosen at first.
    std::vector<std::pair<std::string, std::string>> PrintersOffered;
};

class TScriptedDesktop : public TDesktopServices {
public:
    explicit TScriptedDesktop(std::shared_ptr<TDesktopLog> Log) : FLog(std::move(Log)) {}
    void ErrorBeep() override { ++FLog->Beeps; }
    TModalResult MessageBox(const TMessageRequest& Request) override {
        FLog->Messages.push_back(Request);
        FLog->BeepsBeforeMessage.push_back(FLog->Beeps);
        if (!FLog->Answers.empty()) {
            const TModalResult r = FLog->Answers.front();
            FLog->Answers.pop_front();
            return r;
        }
        return Request.Buttons == TMsgButtons::YesNo ? mrNo : mrOk;
    }
    // Records the start; OpenDocument of the base class comes here too.
    TProcessHandle StartProgram(const std::string& Program,
                                const std::vector<std::string>& Arguments) override {
        FLog->Starts.emplace_back(Program, Arguments);
        return 4242;
    }
    // Records the start too, and ends the program as the script says.
    TProcessHandle WatchProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                                TProgramEnded OnEnded) override {
        FLog->Starts.emplace_back(Program, Arguments);
        if (FLog->ExitStatuses.empty()) {
            return 4242;
        }
        const int status = FLog->ExitStatuses.front();
        FLog->ExitStatuses.pop_front();
        if (status == TDesktopLog::StartFails) {
            return 0;
        }
        if (OnEnded) {
            OnEnded(status);
        }
        return 4242;
    }
    bool ShowOpenWith(const std::string& FileName) override {
        FLog->OpenWith.push_back(FileName);
        return true;
    }
    bool OpenFileDialog(const TFileDialogRequest& Request, std::string& FileName) override {
        return FileDialog(Request, FileName);
    }
    bool SaveFileDialog(const TFileDialogRequest& Request, std::string& FileName) override {
        return FileDialog(Request, FileName);
    }
    bool BrowseForFolder(const TFolderDialogRequest& Request, std::string& Folder) override {
        FLog->FolderDialogs.push_back(Request);
        if (FLog->FolderAnswers.empty()) {
            return false;
        }
        Folder = FLog->FolderAnswers.front();
        FLog->FolderAnswers.pop_front();
        return !Folder.empty();
    }
#ifdef VESK_WITH_QT
    bool PrintDialog(const TPrintDialogRequest& Request, QPrinter& Printer) override {
        FLog->PrintDialogs.push_back(Request);
        FLog->PrintersOffered.emplace_back(Printer.docName().toStdString(),
                                           Printer.outputFileName().toStdString());
        if (FLog->PrintAnswers.empty()) {
            return false;
        }
        const TDesktopLog::TPrintAnswer answer = FLog->PrintAnswers.front();
        FLog->PrintAnswers.pop_front();
        if (!answer.PdfFile.empty()) {
            Printer.setOutputFormat(QPrinter::PdfFormat);
            // Named as the desktop's dialog names it: as the windows show paths.
            Printer.setOutputFileName(QString::fromStdString(PathToShown(answer.PdfFile)));
            return true;
        }
        if (!answer.Printer.empty()) {
            Printer.setOutputFormat(QPrinter::NativeFormat);
            Printer.setOutputFileName(QString());
            Printer.setPrinterName(QString::fromStdString(answer.Printer));
            return true;
        }
        return false;
    }
#endif

private:
    bool FileDialog(const TFileDialogRequest& Request, std::string& FileName) {
        FLog->FileDialogs.push_back(Request);
        if (FLog->FileAnswers.empty()) {
            return false;
        }
        FileName = FLog->FileAnswers.front();
        FLog->FileAnswers.pop_front();
        return !FileName.empty();
    }

    std::shared_ptr<TDesktopLog> FLog;
};

// Installs the scripted desktop for the lifetime of the object.
class TScriptedDesktopScope {
public:
    TScriptedDesktopScope() : Log(std::make_shared<TDesktopLog>()) {
        FPrevious = SetDesktopServices(std::make_unique<TScriptedDesktop>(Log));
    }
    ~TScriptedDesktopScope() { SetDesktopServices(std::move(FPrevious)); }
    std::shared_ptr<TDesktopLog> Log;

private:
    std::unique_ptr<TDesktopServices> FPrevious;
};

// A private settings folder and registry store, and a fresh options store on them.
class TSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FOldSettings = SettingsFolder;
        SettingsFolder = Dir / "config/Vesk";
        SetRegistryFileName(Dir / "registry.reg");
        Store = std::make_unique<TdmMain>();
    }
    void TearDown() override {
        Store.reset();
        SetRegistryFileName("");
        SettingsFolder = FOldSettings;
    }
    std::string IniPath() const { return SettingsFolder + "/Vesk.ini"; }
    void UseFixture(const std::string& Name) {
        WriteFileText(IniPath(), ReadFileText(FixturePath("app/" + Name)));
    }

    TTempDir Dir;
    TScriptedDesktopScope Desktop;
    std::unique_ptr<TdmMain> Store;

private:
    std::string FOldSettings;
};

#ifdef VESK_WITH_QT
// The Qt application for the whole suite, offscreen unless told otherwise. It is made
// on first use and destroyed when the tests end, before static objects go.
class TQtApp : public ::testing::Environment {
public:
    static void Ensure() {
        if (QCoreApplication::instance() == nullptr) {
            if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            App() = std::make_unique<QApplication>(Argc, Argv);
        }
    }
    void TearDown() override { App().reset(); }

private:
    static std::unique_ptr<QApplication>& App() {
        static std::unique_ptr<QApplication> app;
        return app;
    }
    static inline int Argc = 1;
    static inline char Name[] = "vesk_tests";
    static inline char* Argv[] = {Name, nullptr};
};

inline ::testing::Environment* const QtAppEnvironment = ::testing::AddGlobalTestEnvironment(new TQtApp);

// Makes the application before anything else of a fixture that derives from it.
struct TQtFirst {
    TQtFirst() { TQtApp::Ensure(); }
};
#endif

} // namespace vesk::test
