// The main window with its real views and the 7-Zip library: 7z, ISO and TAR files open
// in the 7-Zip view by detection (a ZIP still goes to the ZIP view, what the view does
// not list to the other view), with the read-only commands; the Extract command gives the
// view the dialog's overwrite mode and the chosen items by index, all of them, or a mask.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "SevenZipTestSupport.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelArchiveViews.h"
#include "qelExtractFile.h"
#include "qelMain.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::string& Archives() {
    return SevenZipArchives(VESK_7ZIP_FIXTURE_CACHE);
}

std::string A(const std::string& Name) {
    return Archives() + "/" + Name;
}

class SevenZipMain : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        Archives();
        FSaved = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
        ProgramOptions.ShowComment = false;
        ProgramOptions.CheckAssociations = false;
        ProgramOptions.StartupAction = 0;
        SetArchiveViewFactory({});
        Main = std::make_unique<TfrmMain>();
        Main->CommandLineArgs.clear();
    }
    void TearDown() override {
        Main.reset();
        ProgramOptions = FSaved;
        BusyFlag = 0;
        LastArchiveFolder.clear();
        SevenZipBridge().SetOverwriteMode(0);
        TSettingsTest::TearDown();
    }
    QAction* Find(const char* Name) const { return Main->findChild<QAction*>(QString::fromLatin1(Name)); }
    void Select(const std::vector<std::string>& Names) {
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (const std::string& n : Names) {
            for (std::size_t row = 0; row < order.size(); ++row) {
                const TItemRec& r = v.GetNodeData(order[row]);
                if (r.Path + r.Name == n) {
                    const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                    v.ZipView->selectionModel()->select(i, QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
                }
            }
        }
    }
    // Runs the Extract command into Folder with the dialog's overwrite choice (list
    // position) and file choice (-1 leaves the preset), optionally with a mask.
    void Extract(const std::string& Folder, int Overwrite, int Choice = -1, const std::string& Mask = "") {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(Folder));
            d.cbOverwriteOptions->setCurrentIndex(Overwrite);
            if (Choice >= 0) {
                d.rgFiles->SetItemIndex(Choice);
                d.edFileMask->setText(QString::fromStdString(Mask));
            }
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(BusyFlag, 0);
    }
    std::unique_ptr<TfrmMain> Main;

private:
    TOptions FSaved;
};

TEST_F(SevenZipMain, SevenZipIsoAndTarOpenInTheSevenZipView) {
    ASSERT_EQ(RunTool({"zip", "-qj", Dir / "plain.zip", A("src/a.txt")}).ExitCode, 0);
    struct TCase {
        std::string File;
        std::uint8_t Kind;
        std::int64_t Files;
    };
    const TCase cases[] = {
        {A("lzma2.7z"), avkSevenZip, 6},  {A("image.iso"), avkSevenZip, 6},   {A("udf.iso"), avkSevenZip, 6},
        {A("plain.tar"), avkSevenZip, 6}, {A("data.tar.gz"), avkSevenZip, 1}, {Dir / "plain.zip", avkZip, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        Main->OpenArchiveFile(c.File);
        EXPECT_EQ(Main->ViewKind, c.Kind);
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_EQ(Main->CurrentView->FileCount, c.Files);
        if (c.Kind == avkSevenZip) {
            EXPECT_EQ(Main->CurrentView, Main->SevenZipForm.get());
            EXPECT_EQ(Main->ClientArea->currentWidget(), Main->SevenZipClientPanel);
            // Read-only: extract, but no add, delete, rename or integrity check.
            EXPECT_TRUE(Find("mnuActionsExtract")->isEnabled());
            for (const char* name :
                 {"mnuActionsAdd", "mnuActionsDelete", "mnuActionsRename", "mnuToolsZipTest"}) {
                EXPECT_FALSE(Find(name)->isEnabled()) << name;
            }
            EXPECT_TRUE(Main->CurrentView->ContextMenuEnabled());
        }
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    // A DEB archive is not in the 7-Zip view's list: the other view gets it.
    Main->OpenArchiveFile(A("probe.deb"));
    EXPECT_EQ(Main->ViewKind, avkOther);
}

TEST_F(SevenZipMain, ExtractGivesTheViewTheModeAndTheItemsByIndex) {
    Main->OpenArchiveFile(A("nonsolid.7z"));
    ASSERT_EQ(Main->ViewKind, avkSevenZip);
    const auto source = FilesIn(A("src"));
    // One selected item, then several, then all, then a mask.
    Select({"sub/b.txt"});
    Extract(Dir / "one", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "one")), (std::set<std::string>{"sub/b.txt"}));
    Select({"sub/deeper/c.bin", "a.txt"});
    Extract(Dir / "two", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "two")), (std::set<std::string>{"a.txt", "sub/deeper/c.bin"}));
    Main->CurrentView->UnselectAll();
    Extract(Dir / "all", 1);
    ExpectSameFiles(FilesIn(Dir / "all"), source);
    Extract(Dir / "mask", 1, 2, "*.bin");
    EXPECT_EQ(Keys(FilesIn(Dir / "mask")), (std::set<std::string>{"sub/deeper/c.bin"}));
    // "Never overwrite" reaches the bridge: an existing file stays.
    WriteFileText(Dir / "all/a.txt", "mine");
    Extract(Dir / "all", 4);
    EXPECT_EQ(SevenZipBridge().OverwriteMode(), 2);
    EXPECT_EQ(ReadFileText(Dir / "all/a.txt"), "mine");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

} // namespace
