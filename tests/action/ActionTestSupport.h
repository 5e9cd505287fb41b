// Helpers of the action program's suite: the dialog fixture with a private temporary
// folder for list files, list files written by the extension's own writer, archives
// made by Python's zipfile and 7z, and the peers' checks of what the drivers wrote.
#pragma once

#include "DialogTestSupport.h"
#include "ListFile.h"
#include "ModalScript.h"
#include "TestSupport.h"
#include "qelActionTest.h"
#include "qelMnuHlperMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vesk::test {

class ActionTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        std::filesystem::create_directories(Dir / "tmp");
        std::filesystem::create_directories(Dir / "work");
        FTmp = std::make_unique<TEnvScope>("TMPDIR", Dir / "tmp");
    }
    void TearDown() override {
        FTmp.reset();
        DialogTest::TearDown();
    }

    // A list file of Paths as the context menu writes it.
    std::string MakeList(const std::vector<std::string>& Paths) {
        std::string name;
        WriteFileList(Paths, true, name);
        return name;
    }
    std::string Work(const std::string& Name) const { return Dir / ("work/" + Name); }
    // Writes the files (name, text; a name ending in "/" is a folder) below Folder.
    static void MakeTree(const std::string& Folder, const std::map<std::string, std::string>& Files) {
        for (const auto& [name, text] : Files) {
            const std::string path = Folder + "/" + name;
            if (!name.empty() && name.back() == '/') {
                std::filesystem::create_directories(path);
                continue;
            }
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileText(path, text);
        }
    }
    // A ZIP archive of the entries (name, text) made by Python's zipfile; Password
    // non-empty encrypts them with traditional encryption through the zip tool.
    static void MakeZip(const std::string& Archive, const std::map<std::string, std::string>& Entries,
                        const std::string& Password = "") {
        TTempDir src;
        MakeTree(src.Path(), Entries);
        std::vector<std::string> argv{"zip", "-q", "-r", "-X"};
        if (!Password.empty()) {
            argv.push_back("-P");
            argv.push_back(Password);
        }
        argv.push_back(Archive);
        for (const auto& e : Entries) {
            argv.push_back(e.first);
        }
        const auto r = RunTool(argv, src.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // A ZIP archive of the entries (name, text) encrypted with AES-256 by 7z: a wrong
    // password is found by its verifier all but once in 65536 tries, where traditional
    // encryption lets one in 256 through to a failed check.
    static void MakeAesZip(const std::string& Archive, const std::map<std::string, std::string>& Entries,
                           const std::string& Password) {
        TTempDir src;
        MakeTree(src.Path(), Entries);
        std::vector<std::string> argv{"7z", "a", "-bd", "-tzip", "-mem=AES256", "-p" + Password, Archive};
        for (const auto& e : Entries) {
            argv.push_back(e.first);
        }
        const auto r = RunTool(argv, src.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Answers the next password prompts of Script with each of Passwords in turn,
    // noting the text above the field of each prompt in Labels, as shown (without the
    // mark of its Alt key).
    template <typename TPrompt>
    static void AnswerPasswords(TModalScript& Script, const std::vector<std::string>& Passwords,
                                std::vector<std::string>& Labels) {
        for (const std::string& password : Passwords) {
            Script.Then<TPrompt>([&Labels, password](TPrompt& d) {
                Labels.push_back(d.lblPassword->text().remove(QLatin1Char('&')).toStdString());
                d.edPassword->setText(QString::fromStdString(password));
                d.btnOK->click();
            });
        }
    }
    // Every file below Folder (relative names, "/" separated) with its text.
    static std::map<std::string, std::string> Tree(const std::string& Folder) {
        std::map<std::string, std::string> files;
        if (!std::filesystem::exists(Folder)) {
            return files;
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
            if (e.is_regular_file()) {
                files[std::filesystem::relative(e.path(), Folder).string()] = ReadFileText(e.path().string());
            }
        }
        return files;
    }
    // The peers' verdicts on an archive: "unzip -t" and "7z t" succeed.
    static void ExpectPeersAccept(const std::string& Archive, const std::string& Password = "") {
        std::vector<std::string> unzip{"unzip", "-tq"};
        if (!Password.empty()) {
            unzip.push_back("-P");
            unzip.push_back(Password);
        }
        unzip.push_back(Archive);
        const auto u = RunTool(unzip);
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        std::vector<std::string> sz{"7z", "t", "-p" + Password, Archive};
        const auto s = RunTool(sz);
        EXPECT_EQ(s.ExitCode, 0) << s.Output;
    }
    // Entry names and contents as Python's zipfile reads them.
    static std::map<std::string, std::string> PythonEntries(const std::string& Archive,
                                                            const std::string& Password = "") {
        const auto r = RunTool({"python3", "-c",
                                "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                                "for i in z.infolist():\n"
                                "    if i.is_dir(): continue\n"
                                "    sys.stdout.write(i.filename + '\\t' + z.read(i).hex() + '\\n')\n",
                                Archive, Password});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::map<std::string, std::string> entries;
        std::size_t pos = 0;
        while (pos < r.Output.size()) {
            const std::size_t end = r.Output.find('\n', pos);
            const std::string line = r.Output.substr(pos, end - pos);
            pos = end == std::string::npos ? r.Output.size() : end + 1;
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                continue;
            }
            const Bytes data = FromHex(line.substr(tab + 1));
            entries[line.substr(0, tab)] = std::string(data.begin(), data.end());
        }
        return entries;
    }

    // A ZIP archive of 40 files of random bytes: enough for the work on it to take many
    // progress steps.
    std::string MakeBusyZip(const std::string& Name) const {
        std::mt19937 random(7);
        std::map<std::string, std::string> files;
        for (int i = 0; i < 40; ++i) {
            std::string data(20'000, '\0');
            for (char& ch : data) {
                ch = static_cast<char>(random());
            }
            std::string name = "f";
            name += std::to_string(i);
            name += ".bin";
            files[name] = data;
        }
        const std::string archive = Work(Name);
        MakeZip(archive, files);
        return archive;
    }
    // The texts of the message boxes Work shows when it runs as a user without rights to
    // the test's files (AsOtherUser), with list files in a folder of that user's. The
    // test's folders are opened for reading on the way.
    std::vector<std::string> MessagesAsOtherUser(const std::function<void()>& Work) {
        MakeOtherUsersFolder(Dir / "othertmp", Dir.Path());
        OtherUserCanReach(Dir / "work", Dir.Path());
        QThreadPool::globalInstance()->waitForDone(2000);
        const std::string joined = AsOtherUser([&] {
            TEnvScope tmp("TMPDIR", Dir / "othertmp");
            Desktop.Log->Messages.clear();
            Work();
            std::string out;
            for (const std::string& text : Messages()) {
                out += text;
                out += '\x1e';
            }
            return out;
        });
        std::vector<std::string> texts;
        std::size_t from = 0;
        for (std::size_t end; (end = joined.find('\x1e', from)) != std::string::npos; from = end + 1) {
            texts.push_back(joined.substr(from, end - from));
        }
        if (from < joined.size()) {
            texts.push_back(joined.substr(from)); // a child that failed says so
        }
        return texts;
    }

    // Clicks Cancel of the first visible progress window of type T, once, as soon as
    // the work lets events run.
    template <typename T> static void CancelWhenShown(QTimer& Clicker) {
        QObject::connect(&Clicker, &QTimer::timeout, [&Clicker] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* f = qobject_cast<T*>(w); f != nullptr && f->isVisible()) {
                    f->btnCancel->click();
                    Clicker.stop();
                }
            }
        });
        Clicker.start(0);
    }

private:
    std::unique_ptr<TEnvScope> FTmp;
};

// The showing and hiding of every window of class T, in order ("shown", "hidden"), with
// the marks a test adds between them.
template <class T> class TShowLog : public QObject {
public:
    TShowLog() { QCoreApplication::instance()->installEventFilter(this); }
    ~TShowLog() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<std::string> Events;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if ((Event->type() == QEvent::Show || Event->type() == QEvent::Hide) && !Event->spontaneous() &&
            qobject_cast<T*>(Watched) != nullptr) {
            Events.push_back(Event->type() == QEvent::Show ? "shown" : "hidden");
        }
        return false;
    }
};

// Answers every test result window. The window is modal from its first showing, while
// its test runs; once the test is over (OK enabled, no prompt above it) Step reads it
// and closes it. The windows are no steps of Script, which answers the prompts that
// the tests raise.
class TTestResultsAnswer {
public:
    TTestResultsAnswer(TModalScript& Script, std::function<void(TfrmTestArchive&)> Step)
        : FStep(std::move(Step)) {
        Script.IgnoringEvery<TfrmTestArchive>();
        FPoll.setInterval(5);
        QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
        FPoll.start();
    }
    int Answered() const { return FAnswered; }
    // The lines of a result window.
    static std::vector<std::string> Lines(const TfrmTestArchive& D) {
        std::vector<std::string> lines;
        for (const QString& l : D.Memo->toPlainText().split(QLatin1Char('\n'))) {
            lines.push_back(l.toStdString());
        }
        return lines;
    }

private:
    void Poll() {
        auto* d = qobject_cast<TfrmTestArchive*>(QApplication::activeModalWidget());
        if (FBusy || d == nullptr || !d->btnOK->isEnabled()) {
            return;
        }
        FBusy = true;
        ++FAnswered;
        FStep(*d);
        if (d->isVisible()) {
            ADD_FAILURE() << "the result window stayed open after its step";
            d->QDialog::done(-1);
        }
        FBusy = false;
    }

    std::function<void(TfrmTestArchive&)> FStep;
    QTimer FPoll;
    int FAnswered = 0;
    bool FBusy = false;
};

} // namespace vesk::test
