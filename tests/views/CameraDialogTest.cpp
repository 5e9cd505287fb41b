// The camera dialog over libgphoto2's "Directory Browse" virtual camera: which devices
// it lists, which pictures it copies and under which names (a repeated name never
// overwrites an earlier picture), the picker, Cancel, and the compression choice.
#include "CameraTestSupport.h"
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include "qelCamera.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

// Fixture with two folder-backed virtual cameras plus one device registered under the Player model
// name; the tests expect only the Directory Browse entries to count as cameras.
class CameraDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Player is registered on cam2's folder as well, so the same place appears once under a
        // model the dialog must leave out of its list.
        Player = AudioPlayerModel();
        // Three JPEGs with different bytes, so each copied file can be traced to its source; B is
        // used both for cam1's second IMG_0001 and for cam2's OTHER.JPG.
        A = MakeJpeg(1);
        B = MakeJpeg(2);
        C = MakeJpeg(3);
        // Camera one: a picture at the top, a PNG, a text file, and the same picture
        // number in two folders.
        std::filesystem::create_directories(Dir / "cam1/DCIM/100CAM");
        // Both DCIM folders hold an IMG_0001.JPG with different bytes (A and B), so copying all
        // pictures into one folder must produce a second name for one of them.
        std::filesystem::create_directories(Dir / "cam1/DCIM/101CAM");
        WriteFileBytes(Dir / "cam1/IMG_0002.JPG", C);
        WriteFileText(Dir / "cam1/notes.txt", "no picture");
        // A 6x5 PNG: the tests expect it to arrive as pic.jpg, starting with the JPEG bytes FF D8
        // and loading back at 6x5.
        QImage png(6, 5, QImage::Format_RGB32);
        png.fill(Qt::red);
        ASSERT_TRUE(png.save(QString::fromStdString(Dir / "cam1/pic.png"), "PNG"));
        WriteFileBytes(Dir / "cam1/DCIM/100CAM/IMG_0001.JPG", A);
        WriteFileBytes(Dir / "cam1/DCIM/101CAM/IMG_0001.JPG", B);
        // Camera two: one picture.
        std::filesystem::create_directories(Dir / "cam2");
        WriteFileBytes(Dir / "cam2/OTHER.JPG", B);
        std::filesystem::create_directories(Dir / "out");
        // The order sets the combo rows: cam1 becomes row 0, the Player entry is dropped, and the
        // second Directory Browse on cam2 becomes row 1.
        UseDevices({{"Directory Browse", "disk:" + Dir / "cam1"},
                    {Player, "disk:" + Dir / "cam2"},
                    {"Directory Browse", "disk:" + Dir / "cam2"}});
    }
    void TearDown() override {
        // Cleared so that dialogs built after this fixture do not get sources carrying its
        // captured device list.
        CameraSourceFactory = nullptr;
        DialogTest::TearDown();
    }
    void UseDevices(std::vector<std::pair<std::string, std::string>> Devices) {
        // Devices is captured by value because the factory outlives this call; each call builds a
        // fresh source with the same extra devices.
        CameraSourceFactory = [Devices] {
            auto s = std::make_unique<TGPhotoCameraSource>();
            s->ExtraDevices = Devices;
            return s;
        };
    }
    // Runs Execute with Script started once the dialog shows.
    static bool ScriptedExecute(TfrmCamera& Dialog, const std::function<void()>& Script) {
        // The watchdog ends a dialog left open after 8 s; the qualified call runs QDialog's own
        // done rather than any override, and timedOut then fails the test instead of letting it
        // hang.
        bool timedOut = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &Dialog, [&] {
            timedOut = true;
            Dialog.QDialog::done(-1);
        });
        // Posted with zero delay, Script runs only once Execute's event loop is running, so it
        // acts on the shown dialog.
        QTimer::singleShot(0, &Dialog, Script);
        watchdog.start(8000);
        const bool result = Dialog.Execute();
        EXPECT_FALSE(timedOut);
        return result;
    }
    std::vector<std::string> OutFiles() const {
        std::vector<std::string> names;
        // directory_iterator gives no fixed order, hence the sort before comparing lists.
        for (const auto& e : std::filesystem::directory_iterator(Dir / "out")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Out() const { return Dir / "out/"; }
    // Answers the picture picker that Continue opens with Step.
    static void AnswerPicker(const std::function<void(TfrmCameraSelect&)>& Step) {
        // Posted before Continue is clicked, this runs inside the picker's own modal loop, where
        // activeModalWidget is the picker.
        QTimer::singleShot(0, [Step] {
            auto* select = qobject_cast<TfrmCameraSelect*>(QApplication::activeModalWidget());
            if (select == nullptr) {
                ADD_FAILURE() << "the picture picker did not open";
                return;
            }
            Step(*select);
        });
    }

    std::string Player;
    Bytes A, B, C;
};

// Three devices are registered but two are listed; each row is the model followed by its port in
// parentheses.
TEST_F(CameraDialog, ListsOnlyCamerasEachWithItsPlace) {
    TfrmCamera dialog;
    ASSERT_EQ(dialog.CameraCount, 2);
    ASSERT_EQ(dialog.cbDevices->count(), 2);
    EXPECT_EQ(dialog.cbDevices->itemText(0).toStdString(), "Directory Browse (disk:" + Dir / "cam1)");
    EXPECT_EQ(dialog.cbDevices->itemText(1).toStdString(), "Directory Browse (disk:" + Dir / "cam2)");
    EXPECT_EQ(dialog.cbDevices->currentIndex(), 0);
    EXPECT_TRUE(dialog.btnContinue->isEnabled());
    EXPECT_TRUE(dialog.rbCompressBest->isChecked());
    EXPECT_TRUE(dialog.rbGetSelectedPics->isChecked());
    EXPECT_TRUE(dialog.lblAquire->isHidden());
    EXPECT_TRUE(dialog.ProgressBar->isHidden());
    EXPECT_EQ(dialog.TargetFolder, ProgramFolder);
}

TEST_F(CameraDialog, WithoutACameraContinueStaysDisabled) {
    UseDevices({{Player, "disk:" + Dir / "cam2"}});
    TfrmCamera dialog;
    EXPECT_EQ(dialog.CameraCount, 0);
    ASSERT_EQ(dialog.cbDevices->count(), 1);
    EXPECT_EQ(dialog.cbDevices->itemText(0).toStdString(), "<No cameras could be found>");
    EXPECT_FALSE(dialog.btnContinue->isEnabled());
}

TEST_F(CameraDialog, AShownDeviceNameIsCleaned) {
    // The folder name carries escape and control bytes; the expected text shows each of those
    // characters as a question mark.
    const std::string odd = Dir / "c\x1b]0;x\x07\xE2\x80\xAEgpj";
    std::filesystem::create_directories(odd);
    UseDevices({{"Directory Browse", "disk:" + odd}});
    TfrmCamera dialog;
    ASSERT_EQ(dialog.CameraCount, 1);
    EXPECT_EQ(dialog.cbDevices->itemText(0).toStdString(), "Directory Browse (disk:" + Dir / "c?]0;x??gpj)");
}

// The repeated names land as "name (2)" and the .JPG extension comes out as .jpg, per the expected
// list.
TEST_F(CameraDialog, AllPicturesArriveAndARepeatedNameNeverOverwrites) {
    // A file of the first picture's name is in the folder already.
    WriteFileText(Dir / "out/IMG_0002.jpg", "was here");
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    int highest = 0;
    QObject::connect(dialog.ProgressBar, &QProgressBar::valueChanged,
                     [&](int V) { highest = std::max(highest, V); });
    const bool result = ScriptedExecute(dialog, [&] {
        dialog.rbGetAllPics->setChecked(true);
        dialog.btnContinue->click();
    });
    EXPECT_TRUE(result);
    // Four pictures: IMG_0002, pic.png and the two IMG_0001 files.
    EXPECT_EQ(dialog.PictureCount, 4); // three folders and a text file are no pictures
    EXPECT_EQ(highest, 100);           // the last node is a picture
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"IMG_0001 (2).jpg", "IMG_0001.jpg", "IMG_0002 (2).jpg",
                                                    "IMG_0002.jpg", "pic.jpg"}));
    EXPECT_EQ(ReadFileText(Dir / "out/IMG_0002.jpg"), "was here");
    EXPECT_EQ(ReadFileBytes(Dir / "out/IMG_0002 (2).jpg"), C);
    EXPECT_EQ(ReadFileBytes(Dir / "out/IMG_0001.jpg"), A);
    EXPECT_EQ(ReadFileBytes(Dir / "out/IMG_0001 (2).jpg"), B);
    const Bytes converted = ReadFileBytes(Dir / "out/pic.jpg");
    ASSERT_GE(converted.size(), 3u);
    EXPECT_EQ(converted[0], 0xFF);
    EXPECT_EQ(converted[1], 0xD8);
    QImage back;
    ASSERT_TRUE(back.load(QString::fromStdString(Dir / "out/pic.jpg")));
    EXPECT_EQ(back.size(), QSize(6, 5));
    EXPECT_TRUE(dialog.lblAquire->isHidden());
    EXPECT_TRUE(dialog.lblImageName->text().isEmpty());
}

// Each row of the picker is a picture's path from the camera root without its extension, top-level
// files before the DCIM folders.
TEST_F(CameraDialog, ThePickerTransfersOnlyTheTickedPictures) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    std::vector<std::string> offered;
    EXPECT_TRUE(ScriptedExecute(dialog, [&] {
        AnswerPicker([&](TfrmCameraSelect& Select) {
            for (int i = 0; i < Select.lstPictures->count(); ++i) {
                offered.push_back(Select.lstPictures->item(i)->text().toStdString());
            }
            // Rows 0 and 1 are /IMG_0002 and /pic, so only the two DCIM pictures remain; the one
            // from 100CAM (A) keeps the plain name and 101CAM's (B) gets " (2)".
            Select.lstPictures->item(0)->setCheckState(Qt::Unchecked);
            Select.lstPictures->item(1)->setCheckState(Qt::Unchecked);
            Select.btnOK->click();
        });
        dialog.btnContinue->click();
    }));
    EXPECT_EQ(offered, (std::vector<std::string>{"/IMG_0002", "/pic", "/DCIM/100CAM/IMG_0001",
                                                 "/DCIM/101CAM/IMG_0001"}));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"IMG_0001 (2).jpg", "IMG_0001.jpg"}));
    EXPECT_EQ(ReadFileBytes(Dir / "out/IMG_0001 (2).jpg"), B);
}

TEST_F(CameraDialog, DecliningThePickerTransfersNothing) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    EXPECT_FALSE(ScriptedExecute(dialog, [&] {
        AnswerPicker([](TfrmCameraSelect& Select) { Select.btnCancel->click(); });
        dialog.btnContinue->click();
    }));
    EXPECT_TRUE(OutFiles().empty());
}

// Row 1 is the cam2 Directory Browse, whose only picture is OTHER.JPG.
TEST_F(CameraDialog, ChoosingTheSecondCameraTakesItsPictures) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    EXPECT_TRUE(ScriptedExecute(dialog, [&] {
        dialog.cbDevices->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // it is emitted here for the dialog to switch camera.
        emit dialog.cbDevices->activated(1);
        dialog.rbGetAllPics->setChecked(true);
        dialog.btnContinue->click();
    }));
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"OTHER.jpg"}));
}

TEST_F(CameraDialog, CancelStopsBeforeTheNextPicture) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    // Cancel is clicked at the first positive progress value, after the first picture, so the
    // transfer stops with IMG_0002.jpg alone and Execute answers false.
    QObject::connect(dialog.ProgressBar, &QProgressBar::valueChanged, [&](int V) {
        if (V > 0) {
            EXPECT_TRUE(dialog.btnCancel->isVisible());
            EXPECT_FALSE(dialog.btnContinue->isEnabled()) << "no second transfer meanwhile";
            dialog.btnCancel->click();
        }
    });
    EXPECT_FALSE(ScriptedExecute(dialog, [&] {
        dialog.rbGetAllPics->setChecked(true);
        dialog.btnContinue->click();
    }));
    EXPECT_EQ(dialog.PictureCount, 1);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"IMG_0002.jpg"}));
}

// Checks that the two buttons share one row, do not overlap, keep their size-hint height and lie
// inside the dialog.
TEST_F(CameraDialog, ContinueAndCancelStandSideBySideAtTheirOwnHeight) {
    TfrmCamera dialog;
    dialog.show();
    SettleLayouts();
    ASSERT_TRUE(dialog.btnContinue->isVisible());
    ASSERT_TRUE(dialog.btnCancel->isVisible());
    const QRect go = dialog.btnContinue->geometry();
    const QRect stop = dialog.btnCancel->geometry();
    EXPECT_FALSE(go.intersects(stop));
    EXPECT_EQ(go.center().y(), stop.center().y()) << "one row";
    EXPECT_EQ(go.height(), dialog.btnContinue->sizeHint().height()) << "not stretched to fill the row";
    EXPECT_EQ(stop.height(), dialog.btnCancel->sizeHint().height());
    EXPECT_TRUE(dialog.rect().contains(stop));
}

// Cancel is enabled before any transfer starts and ends the dialog with false.
TEST_F(CameraDialog, CancelBeforeContinueLeavesTheDialogWithNothingTaken) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    EXPECT_FALSE(ScriptedExecute(dialog, [&] {
        EXPECT_TRUE(dialog.btnCancel->isEnabled());
        dialog.btnCancel->click();
    }));
    EXPECT_TRUE(OutFiles().empty());
}

// reject stands for the close box; with nothing transferred Execute answers false.
TEST_F(CameraDialog, TheCloseBoxBeforeContinueAnswersFalse) {
    TfrmCamera dialog;
    dialog.TargetFolder = Out();
    EXPECT_FALSE(ScriptedExecute(dialog, [&] { dialog.reject(); }));
    EXPECT_TRUE(OutFiles().empty());
}

// Expected mapping: none gives 0, legacy 1, best 2.
TEST_F(CameraDialog, CompressionChoiceFollowsTheTickedMethod) {
    TfrmCamera dialog;
    const std::vector<std::pair<QRadioButton*, int>> cases = {
        {dialog.rbCompressNone, 0}, {dialog.rbCompressLegacy, 1}, {dialog.rbCompressBest, 2}};
    for (const auto& [button, choice] : cases) {
        button->setChecked(true);
        EXPECT_EQ(dialog.GetCompressionChoice(), choice);
    }
}

TEST_F(CameraDialog, AFailedTransferIsReportedAndTheDialogStaysOpen) {
    TfrmCamera dialog;
    // This folder does not exist, so writing the first picture fails.
    dialog.TargetFolder = Dir / "missing-folder/";
    bool stillOpen = false;
    EXPECT_FALSE(ScriptedExecute(dialog, [&] {
        dialog.rbGetAllPics->setChecked(true);
        dialog.btnContinue->click();
        // Continue's click returns with the dialog still visible; the script then closes it
        // itself, and one message naming the write failure is expected.
        stillOpen = dialog.isVisible();
        EXPECT_TRUE(dialog.btnContinue->isVisible());
        dialog.reject();
    }));
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("could not be written"), std::string::npos) << Messages()[0];
}

} // namespace
