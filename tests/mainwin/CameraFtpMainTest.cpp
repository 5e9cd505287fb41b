// The main window's New Zip Archive From Camera, Add Files from Camera and FTP Archive,
// with libgphoto2's "Directory Browse" virtual camera and an FTP server (pyftpdlib) on
// the loopback address. What lands in the archive is read back by Python's zipfile.
#include "AppTestSupport.h"
#include "CameraTestSupport.h"
#include "FtpTestServer.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "qelArchiveViews.h"
#include "qelCamera.h"
#include "qelFTPFile.h"
#include "qelMain.h"
#include "qelZipForm.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

// As Python's bytes.hex() writes it.
std::string HexOf(const Bytes& Data) {
    // Two lowercase digits per byte, high half first: 0x4A gives "4a"; empty data gives an empty
    // string, as in Python.
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : Data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class CameraFtpMain : public MainWindowFixture<> {
protected:
    void BeforeWindow() override {
        ProgramOptions.StoreFiles = false;
        // The import's working folders go under temp, which TempIsEmpty checks after each command.
        ProgramOptions.TempDir = Dir / "temp";
        std::filesystem::create_directories(Dir / "temp");
        // Each of the two DCIM folders holds an IMG_0001.JPG with other content, so an import must
        // resolve the name clash.
        std::filesystem::create_directories(Dir / "cam/DCIM/100CAM");
        std::filesystem::create_directories(Dir / "cam/DCIM/101CAM");
        A = MakeJpeg(4);
        B = MakeJpeg(5);
        WriteFileBytes(Dir / "cam/DCIM/100CAM/IMG_0001.JPG", A);
        WriteFileBytes(Dir / "cam/DCIM/101CAM/IMG_0001.JPG", B);
        const std::string port = "disk:" + Dir / "cam";
        // The lambda keeps its own copy of the port string; each call makes a new gphoto source
        // that also lists the Directory Browse device at that folder.
        CameraSourceFactory = [port] {
            auto s = std::make_unique<TGPhotoCameraSource>();
            s->ExtraDevices = {{"Directory Browse", port}};
            return s;
        };
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        // Cleared after the base TearDown so the factory, which points into this test's folder, is
        // not left in place.
        CameraSourceFactory = nullptr;
    }
    // Name, method and, where Python can unpack it, the data of every entry.
    static std::map<std::string, std::pair<int, std::string>> PyEntries(const std::string& Archive) {
        // Python prints one tab-separated line per entry: name, method number, and the data in hex
        // for methods 0 and 8 (stored and deflated), which zipfile can read; any other method
        // leaves the third field empty.
        const auto r = RunTool({"python3", "-c",
                                "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "for i in z.infolist():\n"
                                "    d = z.read(i).hex() if i.compress_type in (0, 8) else ''\n"
                                "    print(i.filename, i.compress_type, d, sep='\\t')\n",
                                Archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::map<std::string, std::pair<int, std::string>> out;
        std::size_t start = 0;
        while (start < r.Output.size()) {
            const std::size_t end = r.Output.find('\n', start);
            // On the last line without a newline, end is npos: substr takes the rest and start
            // moves to the end, which ends the loop.
            const std::string line = r.Output.substr(start, end - start);
            start = end == std::string::npos ? r.Output.size() : end + 1;
            const std::size_t t1 = line.find('\t');
            const std::size_t t2 = line.find('\t', t1 + 1);
            // Lines without two tabs, such as a blank one, are skipped; a repeated name keeps the
            // last line's values.
            if (t1 == std::string::npos || t2 == std::string::npos) {
                continue;
            }
            // "a.jpg\t8\t4a" becomes {"a.jpg", {8, "4a"}}; std::stoi throws on a method field that
            // is not a number.
            out[line.substr(0, t1)] = {std::stoi(line.substr(t1 + 1, t2 - t1 - 1)), line.substr(t2 + 1)};
        }
        return out;
    }
    // Answers the camera dialog: the method's button, all pictures, Continue.
    static std::function<void(TfrmCamera&)> TakeAll(int Choice) {
        return [Choice](TfrmCamera& D) {
            // Choice must be 0, 1 or 2, which pick None, Legacy and Best; any other value indexes
            // past the array.
            QRadioButton* method[] = {D.rbCompressNone, D.rbCompressLegacy, D.rbCompressBest};
            method[Choice]->setChecked(true);
            D.rbGetAllPics->setChecked(true);
            D.btnContinue->click();
        };
    }
    bool TempIsEmpty() const { return std::filesystem::is_empty(Dir / "temp"); }

    Bytes A, B;
};

TEST_F(CameraFtpMain, NewZipFromCameraStoresEveryPictureWithTheChosenMethod) {
    // The method number each button must give: 0 for None, 8 for Legacy and 96 for Best.
    const int methods[] = {0, 8, 96};
    for (int choice = 0; choice < 3; ++choice) {
        SCOPED_TRACE(choice);
        std::string archive = Dir / "cam";
        archive += std::to_string(choice);
        archive += ".zip";
        // FileAnswers supplies the archive name that the new-archive command asks for.
        Desktop.Log->FileAnswers = {archive};
        {
            TModalScript script;
            script.Then<TfrmCamera>(TakeAll(choice));
            Find("mnuNewZipFileCamera")->trigger();
        }
        EXPECT_TRUE(Texts().empty());
        const auto entries = PyEntries(archive);
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(entries.count("IMG_0001.jpg"));
        // The second picture with the same name gets " (2)", and both names end in lowercase .jpg.
        ASSERT_TRUE(entries.count("IMG_0001 (2).jpg"));
        EXPECT_EQ(entries.at("IMG_0001.jpg").first, methods[choice]);
        EXPECT_EQ(entries.at("IMG_0001 (2).jpg").first, methods[choice]);
        // Methods 0 and 8 are read back by Python, so the hex strings are compared directly.
        if (methods[choice] != 96) {
            EXPECT_EQ(entries.at("IMG_0001.jpg").second, HexOf(A));
            EXPECT_EQ(entries.at("IMG_0001 (2).jpg").second, HexOf(B));
        } else {
            // No outside tool reads the JPEG method: the engine unpacks what it stored.
            Zip().ExtractAll(Dir / "back", true);
            EXPECT_EQ(ReadFileBytes(Dir / "back/IMG_0001.jpg"), A);
            EXPECT_EQ(ReadFileBytes(Dir / "back/IMG_0001 (2).jpg"), B);
        }
        // After each import, no working folder stays in temp and the busy flag is cleared.
        EXPECT_TRUE(TempIsEmpty());
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_TRUE(Find("mnuActionsExtract")->isEnabled());
    }
}

TEST_F(CameraFtpMain, ASecondImportNeverReplacesAPictureOfTheArchive) {
    const std::string archive = Dir / "album.zip";
    Desktop.Log->FileAnswers = {archive};
    {
        TModalScript script;
        script.Then<TfrmCamera>(TakeAll(1));
        Find("mnuNewZipFileCamera")->trigger();
    }
    // The camera's counter started again: the same names, other pictures.
    const Bytes c = MakeJpeg(6);
    WriteFileBytes(Dir / "cam/DCIM/100CAM/IMG_0001.JPG", c);
    std::filesystem::remove_all(Dir / "cam/DCIM/101CAM");
    {
        TModalScript script;
        script.Then<TfrmCamera>(TakeAll(1));
        Find("mnuActionsAddCamera")->trigger();
    }
    const auto entries = PyEntries(archive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.at("IMG_0001.jpg").second, HexOf(A));
    EXPECT_EQ(entries.at("IMG_0001 (2).jpg").second, HexOf(B));
    // The new picture is added as " (3)"; the two earlier entries keep their data.
    EXPECT_EQ(entries.at("IMG_0001 (3).jpg").second, HexOf(c));
}

// Another program replaced the archive after it was listed: the import says so before
// anything is added, adds nothing, and leaves no folder behind.
TEST_F(CameraFtpMain, AnImportIntoAnArchiveAnotherProgramReplacedAsksFirstAndAddsNothing) {
    const std::string archive = Dir / "album.zip";
    Desktop.Log->FileAnswers = {archive};
    {
        TModalScript script;
        script.Then<TfrmCamera>(TakeAll(1));
        Find("mnuNewZipFileCamera")->trigger();
    }
    WriteFileText(Dir / "extra.txt", "extra");
    // zip appends extra.txt from Dir, so the archive on disk has three entries and differs from
    // what the window listed.
    const auto r = RunTool({"zip", "-q", archive, "extra.txt"}, Dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const Bytes replaced = ReadFileBytes(archive);
    // Cleared so that Texts holds only this import's messages.
    Desktop.Log->Messages.clear();
    // No answers the question about the replaced archive.
    Desktop.Log->Answers = {mrNo};
    {
        TModalScript script;
        script.Then<TfrmCamera>(TakeAll(1));
        Find("mnuActionsAddCamera")->trigger();
    }
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("was replaced by another program after it was opened"), std::string::npos)
        << Texts()[0];
    EXPECT_EQ(ReadFileBytes(archive), replaced);
    EXPECT_EQ(PyEntries(archive).size(), 3u);
    EXPECT_TRUE(TempIsEmpty());
    EXPECT_EQ(BusyFlag, 0);
    // With No the view keeps the two entries it listed before.
    EXPECT_EQ(Main->CurrentView->FileCount, 2) << "No leaves the list as it was";
}

TEST_F(CameraFtpMain, ACancelledImportAddsNothingAndRemovesItsFolder) {
    const std::string archive = Dir / "none.zip";
    Desktop.Log->FileAnswers = {archive};
    {
        TModalScript script;
        // reject closes the dialog without Continue.
        script.Then<TfrmCamera>([](TfrmCamera& D) { D.reject(); });
        Find("mnuNewZipFileCamera")->trigger();
    }
    // The archive made for the cancelled import has no entries.
    EXPECT_EQ(Zip().ZipArchive().GetItemCount(), 0);
    EXPECT_TRUE(TempIsEmpty());
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_TRUE(Find("mnuActionsAddCamera")->isEnabled());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CameraFtpMain, FtpArchiveSendsTheOpenArchiveAndOpensItAgain) {
    const std::string archive = Dir / "send.zip";
    // Python writes three deflated text entries, so the archive is one that another tool made.
    const auto made = RunTool({"python3", "-c",
                               "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "    for i in range(3): z.writestr('f%d.txt' % i, 'text %d ' % i * 500)\n",
                               archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    Main->OpenArchiveFile(archive);
    ASSERT_EQ(Main->CurrentView->FileCount, 3);
    TFtpTestServer server;
    {
        TModalScript script(20000);
        script.Then<TfrmFTPFile>([&](TfrmFTPFile& D) {
            // The source field holds the path of the open archive.
            EXPECT_EQ(D.edSrcFilename->text().toStdString(), archive);
            D.edHostName->setText(QStringLiteral("127.0.0.1"));
            D.edPort->setValue(server.Port);
            D.edFtpUserName->setText(QString::fromLatin1(TFtpTestServer::User));
            D.edFtpPassword->setText(QString::fromLatin1(TFtpTestServer::Password));
            D.edDestFilename->setText(QStringLiteral("/backups/2026/send.zip"));
            D.btnSend->click();
            // The status is read right after the click, so the upload must have finished by the
            // time Send's click returns.
            EXPECT_EQ(D.StatusPanel->text().toStdString(), "Success - File was uploaded to FTP Server");
            D.btnCancel->click();
        });
        Find("mnuFileFTP")->trigger();
    }
    // server.Local gives the local file under the server's root for an FTP path; its bytes must
    // equal the archive's.
    EXPECT_EQ(ReadFileBytes(server.Local("/backups/2026/send.zip")), ReadFileBytes(archive));
    EXPECT_EQ(Main->CurrentView->FileCount, 3);
    // After the send the archive list is drawn again.
    EXPECT_TRUE(Main->CurrentView->ZipView->updatesEnabled());
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(Find("mnuFileFTP")->isEnabled());
}

TEST_F(CameraFtpMain, FtpArchiveDoesNothingWhileBusy) {
    const std::string archive = Dir / "busy.zip";
    ASSERT_EQ(
        RunTool({"python3", "-c",
                 "import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').writestr('a', 'a')\n", archive})
            .ExitCode,
        0);
    Main->OpenArchiveFile(archive);
    BusyFlag = 1;
    TModalScript script(500); // no dialog may open
    // The handler is called directly rather than through the action, so only its own busy check
    // can keep the dialog closed.
    Main->mnuFileFTPClick();
    BusyFlag = 0;
    // No dialog was answered, so the FTP dialog never opened.
    EXPECT_EQ(script.Answered(), 0);
}

} // namespace
