// The main window's commands that open the small windows of the views over real
// archives: the three checksums (against sha1sum, md5sum and crc32, stream position
// kept), Properties, File Properties applying an attribute change that unzip then
// reports, View with each viewer choice, and Organise Favorites opening the chosen file.
#include "AppTestSupport.h"
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelArchiveHash.h"
#include "qelArchiveViews.h"
#include "qelFavorites.h"
#include "qelInternalViewer.h"
#include "qelMain.h"
#include "qelRenameFile.h"
#include "qelView.h"
#include "qelViewResults.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"
#include "qelZipProperties.h"
#include "rtl/Classes.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <set>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// The main window over a.zip holding notes.txt and more.txt.
class ItemCommands : public MainCommandsTest {
protected:
    // Runs a checksum command and reads the value once it is shown.
    std::string Checksum(const char* Command) {
        std::string value;
        TModalScript script;
        // The step may run while the value is computed (the dialog lets events run):
        // it only watches for the value and closes the dialog then.
        script.Then<TfrmArchiveHash>([&](TfrmArchiveHash& d) {
            auto* watch = new QTimer(&d);
            watch->setInterval(1);
            QObject::connect(watch, &QTimer::timeout, &d, [&value, &d, watch] {
                if (Shown(d.btnCancel->text()) == QStringLiteral("Close")) {
                    watch->stop();
                    value = d.lblHash->text().toStdString();
                    d.btnCancel->click();
                }
            });
            watch->start();
        });
        Find(Command)->trigger();
        EXPECT_TRUE(script.Done());
        return value;
    }
    static std::string Tool(const std::string& Name, const std::string& File) {
        const auto r = RunTool({Name, File});
        std::string v = r.Output.substr(0, r.Output.find_first_of(" \t\n"));
        for (char& c : v) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return v;
    }
};

TEST_F(ItemCommands, ChecksumsOfTheOpenArchiveKeepTheStreamPosition) {
    Main->OpenArchiveFile(Dir / "a.zip");
    ASSERT_NE(Main->CurrentView, nullptr);
    TStream* stream = Main->CurrentView->GetArchiveStream();
    ASSERT_NE(stream, nullptr);
    stream->SetPosition(17);
    EXPECT_EQ(Checksum("mnuActionsSHA1Checksum"), Tool("sha1sum", Dir / "a.zip"));
    EXPECT_EQ(Checksum("mnuActionsMD5Checksum"), Tool("md5sum", Dir / "a.zip"));
    EXPECT_EQ(Checksum("mnuActionsCRC32Checksum"), Tool("crc32", Dir / "a.zip"));
    EXPECT_EQ(stream->Position(), 17);

    // The generic view has no stream: the file itself is read.
    const std::string rar = std::string(VESK_RAR_FIXTURES_DIR) + "/test_read_format_rar.rar";
    Main->OpenArchiveFile(rar);
    ASSERT_EQ(Main->ViewKind, avkOther);
    EXPECT_EQ(Checksum("mnuActionsCRC32Checksum"), Tool("crc32", rar));
}

TEST_F(ItemCommands, PropertiesShowTheOpenArchive) {
    Main->OpenArchiveFile(Dir / "a.zip");
    TModalScript script;
    script.Then<TfrmZipProperties>([&](TfrmZipProperties& d) {
        EXPECT_EQ(d.lblFiles->text(), QStringLiteral("2"));
        EXPECT_EQ(d.lblUnpackedSize->text(), QStringLiteral("5,018 bytes"));
        d.btnOK->click();
    });
    Find("mnuFileProperties")->trigger();
    EXPECT_TRUE(script.Done());
}

TEST_F(ItemCommands, FilePropertiesAppliesAChangedAttributeOnly) {
    Main->OpenArchiveFile(Dir / "a.zip");
    Main->CurrentView->RefreshList();
    Select("notes.txt");
    // Cancel changes nothing; OK after unticking Archive and ticking Read-only writes
    // the attributes, and the comment stays as it was.
    for (const bool ok : {false, true}) {
        TModalScript script;
        script.Then<TFilePropDlg>([&](TFilePropDlg& d) {
            EXPECT_EQ(d.edFilename->text(), QStringLiteral("notes.txt"));
            d.cbReadOnly->click();
            (ok ? d.btnOK : d.btnCancel)->click();
        });
        Find("popupFileProps")->trigger();
        EXPECT_TRUE(script.Done());
    }
    Main->CloseCurrentArchive();
    const auto r = RunTool({"python3", "-c",
                            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                            "[print(i.filename,i.external_attr&0xff,repr(i.comment)) for i in z.infolist()]",
                            Dir / "a.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("notes.txt 1 b''"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("more.txt 0 b''"), std::string::npos) << r.Output;
    EXPECT_EQ(RunTool({"unzip", "-tq", Dir / "a.zip"}).ExitCode, 0);
}

TEST_F(ItemCommands, ViewStartsTheChosenViewerWithTheFileAsItsOneArgument) {
    Main->OpenArchiveFile(Dir / "a.zip");
    Main->CurrentView->RefreshList();
    Select("notes.txt");
    // The specified viewer: the program gets the extracted file as its one argument.
    ProgramOptions.ViewOption = 2;
    ProgramOptions.Viewer = "/bin/true";
    {
        TModalScript script;
        script.Then<TfrmView>([](TfrmView& d) {
            EXPECT_TRUE(d.rbViewer->isChecked());
            d.btnView->click();
        });
        Find("mnuEditView")->trigger();
        EXPECT_TRUE(script.Done());
    }
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].first, "/bin/true");
    ASSERT_EQ(Desktop.Log->Starts[0].second.size(), 1u);
    const std::string extracted = Desktop.Log->Starts[0].second[0];
    EXPECT_EQ(ExtractFileName(extracted), "notes.txt");
    EXPECT_EQ(ReadFileText(extracted), "line one\nline two\n");
    // The internal viewer shows the same file.
    {
        TModalScript script;
        script
            .Then<TfrmView>([](TfrmView& d) {
                d.rbInternalViewer->setChecked(true);
                d.btnView->click();
            })
            .Then<TfrmViewer>([](TfrmViewer& v) {
                EXPECT_EQ(v.windowTitle(), QStringLiteral("View - notes.txt"));
                EXPECT_EQ(v.StatusPanels[0]->text(), QStringLiteral("18 bytes"));
                v.close();
            });
        Find("mnuEditView")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ProgramOptions.ViewOption, 1);
    EXPECT_EQ(Desktop.Log->Starts.size(), 1u);
    // A viewer typed with "~" leading it is the home folder's program.
    const std::string home = Dir / "viewerhome";
    RunTool({"mkdir", "-p", home + "/bin"});
    RunTool({"cp", "/bin/true", home + "/bin/viewer"});
    const TEnvScope scope("HOME", home);
    Desktop.Log->Starts.clear();
    {
        TModalScript script;
        script.Then<TfrmView>([](TfrmView& d) {
            d.rbViewer->setChecked(true);
            d.edViewer->setText(QStringLiteral("~/bin/viewer"));
            d.btnView->click();
        });
        Find("mnuEditView")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ProgramOptions.Viewer, home + "/bin/viewer");
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].first, home + "/bin/viewer");
}

TEST_F(ItemCommands, OrganiseFavoritesOpensTheChosenArchive) {
    ProgramOptions.Favorites.Add(Dir / "a.zip");
    TModalScript script;
    script.Then<TfrmFavorites>([](TfrmFavorites& d) {
        EXPECT_EQ(d.RowFiles().size(), 1u);
        d.btnOpen->click();
    });
    Find("mnuFavoritesOrganise")->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
}

} // namespace

// Names inside an archive that are not UTF-8 (Info-ZIP stores a Linux name's bytes as
// they are) show escaped as names on disk do, so that two of them are told apart and the
// user sees what extraction writes: the list's name and path columns, File Properties, the
// test log and Rename, which takes typed escapes as bytes. The archive's own name, not
// UTF-8 either, shows escaped in Properties with the file's times. unzip lists the bytes.
TEST_F(ItemCommands, EntryNamesThatAreNotUtf8ShowEscapedAndKeepTheirBytes) {
    const std::string src = Dir / "names";
    RunTool({"mkdir", "-p", src + "/d\xFF"});
    WriteFileText(src + "/caf\xE9.txt", "e9");
    WriteFileText(src + "/caf\xE8.txt", "e8");
    WriteFileText(src + "/d\xFF/x.txt", "x");
    WriteFileText(src + "/lit\\x41.txt", "a name holding a backslash");
    const std::string archive = Dir / "n\xE9s.zip";
    ASSERT_EQ(RunTool({"zip", "-qr", archive, "."}, src).ExitCode, 0);
    const auto names = [&] {
        const auto r = RunTool({"unzip", "-Z1", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::set<std::string> s;
        std::istringstream in(r.Output);
        for (std::string l; std::getline(in, l);) {
            s.insert(l);
        }
        return s;
    };
    ASSERT_EQ(names(),
              (std::set<std::string>{"caf\xE9.txt", "caf\xE8.txt", "d\xFF/", "d\xFF/x.txt", "lit\\x41.txt"}));

    Main->OpenArchiveFile(archive);
    ASSERT_NE(Main->CurrentView, nullptr);
    TfrmBaseZip& v = *Main->CurrentView;
    v.RefreshList();
    std::set<std::string> cells;
    for (int row = 0; row < v.ZipView->model()->rowCount(); ++row) {
        const auto cell = [&](int Column) {
            return v.ZipView->model()->index(row, Column).data().toString().toStdString();
        };
        if (!cell(colName).empty()) {
            cells.insert(cell(colPath) + "|" + cell(colName));
        }
    }
    for (const char* shown : {"|caf\\xE9.txt", "|caf\\xE8.txt", "d\\xFF/|x.txt", "|lit\\x5Cx41.txt"}) {
        EXPECT_EQ(cells.count(shown), 1u) << shown;
    }

    Select("d\xFF/x.txt");
    {
        TModalScript script;
        script.Then<TFilePropDlg>([&](TFilePropDlg& d) {
            EXPECT_EQ(d.edFilename->text().toStdString(), "x.txt");
            EXPECT_EQ(d.edFilepath->text().toStdString(), "d\\xFF/");
            d.btnCancel->click();
        });
        Find("popupFileProps")->trigger();
        EXPECT_TRUE(script.Done());
    }
    {
        TModalScript script;
        script.Then<TfrmZipProperties>([&](TfrmZipProperties& d) {
            EXPECT_EQ(d.edFilename->text().toStdString(), "n\\xE9s.zip");
            EXPECT_FALSE(d.lblModified->text().isEmpty());
            d.btnOK->click();
        });
        Find("mnuFileProperties")->trigger();
        EXPECT_TRUE(script.Done());
    }
    {
        std::string log;
        TModalScript script;
        script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
            log = d.Text();
            d.btnOK->click();
        });
        Find("mnuToolsZipTest")->trigger();
        EXPECT_TRUE(script.Done());
        for (const char* line : {"testing: caf\\xE9.txt ", "testing: caf\\xE8.txt ", "testing: d\\xFF/x.txt ",
                                 "testing: lit\\x5Cx41.txt "}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_NE(log.find("Testing: " + Dir / "n\\xE9s.zip"), std::string::npos) << log;
    }

    // Rename shows the old name escaped; what is typed escaped becomes bytes.
    Select("caf\xE9.txt");
    std::string offered;
    {
        TModalScript script;
        script.Then<TfrmRenameFile>([&](TfrmRenameFile& d) {
            offered = d.edNewFilename->text().toStdString();
            d.edNewFilename->selectAll();
            TypeText(d.edNewFilename, QStringLiteral("new\\xE9.txt"));
            d.btnRename->click();
        });
        Find("mnuActionsRename")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(offered, "caf\\xE9.txt");
    Main->mnuFileCloseClick();
    EXPECT_EQ(names(),
              (std::set<std::string>{"new\xE9.txt", "caf\xE8.txt", "d\xFF/", "d\xFF/x.txt", "lit\\x41.txt"}));
    EXPECT_TRUE(Texts().empty());
}
