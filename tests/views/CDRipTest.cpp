// Audio CD ripping, on CD images (cue sheet and bin file, made by a script) in place of
// a drive and a CDDB server of our own on the loopback address: the tracks end up in
// an audio zip that WavPack's and Info-ZIP's tools accept, with the samples of the
// image and the track records the user saw; CDDB answers fill the rows or say why not;
// a failed or cancelled rip leaves nothing behind and is never reported as written.
#include "CDDAStream.h"
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "WindowChecks.h"
#include "ZADirArray.h"
#include "qelCDDB.h"
#include "qelCDRip.h"
#include "qelDialogSupport.h"
#include "qelTrackInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include <fstream>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr std::int64_t Sector = 2352;
// The image: a 300-sector data track, then audio tracks of 160 and 200 sectors.
constexpr std::int64_t DataSectors = 300;
constexpr std::int64_t Track2Sectors = 160;
constexpr std::int64_t Track3Sectors = 200;

// The small CDDB server of tests/scripts, on a free port, stopped at the end.
class TCddbServer {
public:
    TCddbServer(const std::string& Mode, const std::string& Log) {
        FProcess.start(ToQt(PythonProgram()),
                       QStringList{ToQt(ScriptPath("cddb_server.py")), ToQt(Mode), ToQt(Log)});
        // Python takes its time to start on a busy machine; the port is its first line.
        while (!FProcess.canReadLine() && FProcess.waitForReadyRead(30000)) {
        }
        EXPECT_TRUE(FProcess.canReadLine()) << "the CDDB server did not start";
        FPort = FProcess.readLine().trimmed().toInt();
    }
    ~TCddbServer() {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    std::string Url() const {
        std::string url = Numbered("http://127.0.0.1:", FPort);
        url += "/~cddb/cddb.cgi";
        return url;
    }

private:
    QProcess FProcess;
    int FPort = 0;
};

class CDRip : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        const auto r = RunTool({"python3", ScriptPath("make_cd_image.py"), T / "disc", "--data-first",
                                std::to_string(Track2Sectors), std::to_string(Track3Sectors)});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::istringstream words(r.Output);
        words >> DiscId;
        SetCdImageList({T / "disc.cue"});
        Image = ReadFileBytes(T / "disc.bin");
        Form = std::make_unique<TCDRipForm>(nullptr, 0);
        Form->ArchiveFileName = T / "cd.mzip";
        Form->FormShow();
    }
    void TearDown() override {
        Form.reset();
        SetCdImageList({});
        DialogTest::TearDown();
    }
    // The audio bytes of the image's track (1-based number: 2 or 3).
    Bytes Audio(int Track) const {
        const std::int64_t first = DataSectors + (Track == 3 ? Track2Sectors : 0);
        const std::int64_t count = Track == 2 ? Track2Sectors : Track3Sectors;
        return Bytes(Image.begin() + first * Sector, Image.begin() + (first + count) * Sector);
    }
    // The 44-byte WAVE header and the track's audio.
    Bytes WaveOf(int Track) const {
        const Bytes audio = Audio(Track);
        TCdDrive drive(T / "disc.cue");
        TCdTrackReader reader(drive);
        TCDDAStream s(reader, Track - 1);
        const auto& header = s.Header();
        // Sized once and copied into: GCC 12 misjudges an insert behind the 44 bytes.
        Bytes w(header.size() + audio.size());
        std::copy(header.begin(), header.end(), w.begin());
        std::copy(audio.begin(), audio.end(), w.begin() + static_cast<std::ptrdiff_t>(header.size()));
        return w;
    }
    std::vector<std::string> Column(int Column) const {
        std::vector<std::string> texts;
        for (int i = 0; i < Form->TrackView->topLevelItemCount(); ++i) {
            texts.push_back(FromQt(Form->TrackView->topLevelItem(i)->text(Column)));
        }
        return texts;
    }
    std::string Row(int Index) const {
        std::string r;
        for (int c = 0; c < 5; ++c) {
            r += FromQt(Form->TrackView->topLevelItem(Index)->text(c));
            r += '|';
        }
        return r;
    }

    TTempDir T;
    std::string DiscId;
    Bytes Image;
    std::unique_ptr<TCDRipForm> Form;
};

} // namespace

TEST_F(CDRip, ListsTheAudioTracksOfTheDiscAndSkipsItsDataTrack) {
    ASSERT_EQ(Form->TrackCount(), 2);
    EXPECT_EQ(Row(0), "2|Track 2||0:02|376320|");
    EXPECT_EQ(Row(1), "3|Track 3||0:02|470400|");
    EXPECT_EQ(Form->CurrentTrack(), 1);
    EXPECT_TRUE(Form->btnCreate->isEnabled());
    Form->sbUnselectAllClick();
    EXPECT_FALSE(Form->btnCreate->isEnabled());
    Form->sbSelectAllClick();
    EXPECT_TRUE(Form->btnCreate->isEnabled());
}

TEST_F(CDRip, RipsTicksIntoAnAudioZipThePeersAccept) {
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress);
        Form->cbCompressWav->setChecked(compress);
        Form->btnCreateClick();
        ASSERT_EQ(Form->result(), QDialog::Accepted) << ::testing::PrintToString(Messages());
        const std::string archive = T / "cd.mzip";
        for (const int track : {2, 3}) {
            const std::string name = Numbered("track", track) + ".wav";
            const Bytes raw = StoredEntryBytes(archive, name);
            if (compress) {
                ASSERT_GE(raw.size(), 4u);
                EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "wvpk");
                WriteFileBytes(T / "raw.wv", raw);
                const auto r = RunTool({"wvunpack", "-q", "-y", T / "raw.wv", "-o", T / "out.wav"});
                ASSERT_EQ(r.ExitCode, 0) << r.Output;
                EXPECT_EQ(ReadFileBytes(T / "out.wav"), WaveOf(track));
            } else {
                EXPECT_EQ(raw, WaveOf(track));
                const auto t = RunTool({"unzip", "-tq", archive});
                EXPECT_EQ(t.ExitCode, 0) << t.Output;
            }
        }
        TZipArchiverVesk a;
        a.SetFileName(archive);
        a.OpenArchive();
        for (const int track : {2, 3}) {
            std::int32_t index = -1;
            ASSERT_TRUE(a.Directory()->FindName(Numbered("track", track) + ".wav", index));
            const TDirItem& e = a.Directory()->ItemsPtr(index);
            EXPECT_TRUE(e.HasAudioTrack);
            EXPECT_EQ(e.AudioTrack().TrackNumber, track);
            EXPECT_EQ(e.AudioTrack().Title, Numbered("Track ", track));
            EXPECT_EQ(e.AudioTrack().Seconds, 2);
        }
        a.CloseArchive();
        EXPECT_FALSE(FileExists(T / ".~cd.mzip.part"));
    }
}

TEST_F(CDRip, TheTrackEditorChangesWhatIsWritten) {
    Form->TrackView->setCurrentItem(Form->TrackView->topLevelItem(1));
    {
        TModalScript script;
        script.Then<TTrackInfoForm>([](TTrackInfoForm& f) {
            EXPECT_EQ(f.Title(), "Track 3");
            f.SetTitle("Edited Title");
            f.SetArtist("Some Artist");
            f.SetAlbum("The Album");
            f.edYear->setText(QStringLiteral("1987"));
            f.accept();
        });
        Form->sbEditTrackClick();
    }
    EXPECT_EQ(Form->Year(), 1987);
    // Only track 3 is ripped.
    Form->TrackView->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    Form->btnCreateClick();
    ASSERT_EQ(Form->result(), QDialog::Accepted);
    TZipArchiverVesk a;
    a.SetFileName(T / "cd.mzip");
    a.OpenArchive();
    ASSERT_EQ(a.GetItemCount(), 1);
    const TAudioTrackInfo& info = a.Directory()->ItemsPtr(0).AudioTrack();
    EXPECT_EQ(info.TrackNumber, 3);
    EXPECT_EQ(info.Title, "Edited Title");
    EXPECT_EQ(info.Artist, "Some Artist");
    EXPECT_EQ(info.Album, "The Album");
}

TEST_F(CDRip, OneCddbMatchFillsTheRows) {
    TCddbServer server("one", T / "log");
    Form->CddbServer = server.Url();
    Form->sbCDDBClick();
    EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
    // Row 0 is the disc's track index 1: its title; a "/" in a title names its artist.
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Opening", "Duet"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"The Band", "Guest Singer"}));
    EXPECT_EQ(Form->Album(), "First Album");
    EXPECT_EQ(Form->Year(), 1999);
    // The query carried the disc id Python computed from the image's layout.
    const std::string log = ReadFileText(T / "log");
    EXPECT_NE(log.find("cddb query " + DiscId + " 3 150 450 610"), std::string::npos) << log;
    EXPECT_NE(log.find("cddb read rock " + DiscId), std::string::npos) << log;
}

TEST_F(CDRip, SeveralCddbMatchesOpenTheChooser) {
    struct TCase {
        const char* Name;
        int Choice; // -1 Cancel
        std::vector<std::string> Titles;
        std::string Album;
    };
    // Cancel leaves the rows and the album as they were; then the second match is read.
    for (const TCase& c : {TCase{"cancel", -1, {"Track 2", "Track 3"}, ""},
                           TCase{"second", 1, {"Jazz One", "Jazz Two"}, "Second Pressing"}}) {
        SCOPED_TRACE(c.Name);
        TCddbServer server("several", T / "log");
        Form->CddbServer = server.Url();
        TModalScript script;
        script.Then<TfrmCDDB>([&](TfrmCDDB& f) {
            ASSERT_EQ(f.ListBox->count(), 3);
            EXPECT_EQ(f.ListBox->currentRow(), 0);
            if (c.Choice < 0) {
                f.reject();
            } else {
                f.ListBox->setCurrentRow(c.Choice);
                f.accept();
            }
        });
        Form->sbCDDBClick();
        EXPECT_EQ(Column(1), c.Titles);
        EXPECT_EQ(Form->Album(), c.Album);
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(CDRip, NoMatchOrNoServerSaysSoAndKeepsTheRows) {
    struct TCase {
        const char* Mode; // empty: nobody listens
        const char* Message;
    };
    for (const TCase& c : {TCase{"none", "Could not find a match for the disc in the CDDB database"},
                           TCase{"badread", "An error occurred while getting Disc Information"},
                           TCase{"", "Could not connect to the CDDB server"}}) {
        SCOPED_TRACE(c.Message);
        Desktop.Log->Messages.clear();
        std::unique_ptr<TCddbServer> server;
        if (*c.Mode != 0) {
            server = std::make_unique<TCddbServer>(c.Mode, T / "log");
            Form->CddbServer = server->Url();
        } else {
            Form->CddbServer = "http://127.0.0.1:1/~cddb/cddb.cgi";
        }
        Form->sbCDDBClick();
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.Message}));
        EXPECT_EQ(Column(1), (std::vector<std::string>{"Track 2", "Track 3"}));
    }
}

TEST_F(CDRip, AFailedOrCancelledRipLeavesNoArchiveAndIsNotReportedWritten) {
    const Bytes before = {'o', 'l', 'd'};
    // Cancelled through the Cancel button while the engine works.
    WriteFileBytes(T / "cd.mzip", before);
    QTimer::singleShot(0, Form.get(), [this] { Form->btnCancel->click(); });
    Form->btnCreateClick();
    EXPECT_EQ(Form->result(), QDialog::Rejected);
    EXPECT_EQ(ReadFileBytes(T / "cd.mzip"), before) << "the file that was there stays";
    EXPECT_FALSE(FileExists(T / ".~cd.mzip.part"));

    // The disc cannot be read any more: the image lost the sectors from the middle of
    // track 2 on, and the timer's tick let the drive go, so the rip finds the damage.
    std::filesystem::resize_file(T / "disc.bin", static_cast<std::uintmax_t>((DataSectors + 100) * Sector));
    Form->TimerTimer();
    Desktop.Log->Messages.clear();
    Form->btnCreateClick();
    EXPECT_EQ(Form->result(), QDialog::Rejected);
    EXPECT_EQ(ReadFileBytes(T / "cd.mzip"), before);
    EXPECT_FALSE(FileExists(T / ".~cd.mzip.part"));
    EXPECT_FALSE(Messages().empty());

    // No archive name.
    Form->ArchiveFileName.clear();
    Desktop.Log->Messages.clear();
    Form->btnCreateClick();
    EXPECT_EQ(Form->result(), QDialog::Rejected);
    // The exception box ends the text with a full stop.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Must specify a valid archive filename."}));
}

TEST_F(CDRip, TheDialogKeepsItsDesignedWidthAndItsOptionFieldsTheirOwn) {
    Form->show();
    Form->RzPageControl->setCurrentIndex(1);
    SettleLayouts();
    EXPECT_EQ(Form->width(), 662);
    // One digit and a short list do not stretch across the page.
    QWidget* page = Form->edRetryCount->parentWidget();
    EXPECT_LT(Form->edRetryCount->width(), page->width() / 4);
    EXPECT_EQ(Form->cbDriveSpeed->width(), Form->cbDriveSpeed->sizeHint().width());
    // Every button tells what it does.
    for (QToolButton* b : Form->findChildren<QToolButton*>()) {
        if (b->parentWidget() == Form.get()) {
            EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString();
        }
    }
}

TEST_F(CDRip, CancelLeavesTheDialogWhenNoRipRuns) {
    EXPECT_TRUE(Form->btnCancel->isEnabled());
    EXPECT_EQ(RunModal(*Form, [this] { Form->btnCancel->click(); }), QDialog::Rejected);
    EXPECT_FALSE(FileExists(T / "cd.mzip"));
}

TEST_F(CDRip, WithoutADriveItSaysSoAndOnlyRefreshAndCancelWork) {
    SetCdImageList({});
    if (!ListCdDrives(10).empty()) {
        GTEST_SKIP() << "this machine has a CD drive";
    }
    TCDRipForm form(nullptr, 0);
    form.show();
    SettleLayouts();
    ASSERT_EQ(form.cbRecorders->count(), 1);
    EXPECT_EQ(form.cbRecorders->currentText(), QStringLiteral("<No CD drives could be found>"));
    EXPECT_FALSE(form.cbRecorders->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{
             form.sbCDDB, form.sbSelectAll, form.sbUnselectAll, form.sbEditTrack, form.sbEject, form.sbPlay,
             form.sbPause, form.sbStop, form.sbNext, form.sbPrevious, form.btnCreate}) {
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    EXPECT_TRUE(form.sbRefresh->isEnabled());
    form.hide();
    EXPECT_EQ(RunModal(form, [&] { form.btnCancel->click(); }), QDialog::Rejected);
}

TEST_F(CDRip, TheTrackStreamReadsHeaderThenAudioAndSeeksReally) {
    TCdDrive drive(T / "disc.cue");
    TCdTrackReader reader(drive);
    TCDDAStream s(reader, 1);
    EXPECT_EQ(s.Size(), Track2Sectors * Sector + 44);
    EXPECT_EQ(s.Seconds(), 2);
    const Bytes wave = WaveOf(2);
    Bytes got;
    for (const int n : {12, 8, 16, 8}) {
        Bytes b(static_cast<std::size_t>(n));
        ASSERT_EQ(s.Read(b.data(), n), n);
        got.insert(got.end(), b.begin(), b.end());
    }
    EXPECT_EQ(got, Bytes(wave.begin(), wave.begin() + 44));
    // Python's reading of the header agrees.
    WriteFileBytes(T / "h.wav", wave);
    const auto r = RunTool({"python3", "-c",
                            "import sys,wave\nw=wave.open(sys.argv[1])\n"
                            "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())",
                            T / "h.wav"});
    std::string expected = Numbered("2 2 44100 ", Track2Sectors * Sector / 4);
    expected += '\n';
    EXPECT_EQ(r.Output, expected);
    // A seek moves the read position, forward and back.
    struct TCase {
        std::int64_t Position;
        std::int64_t Count;
    };
    for (const TCase& c :
         {TCase{44 + 5000, 3000}, TCase{44 + 10, 100}, TCase{30, 40}, TCase{44 + 370000, 9000}}) {
        SCOPED_TRACE(c.Position);
        EXPECT_EQ(s.Seek(c.Position, soBeginning), c.Position);
        Bytes b(static_cast<std::size_t>(c.Count));
        const std::int64_t n = s.Read(b.data(), c.Count);
        const std::int64_t expected = std::min<std::int64_t>(c.Count, s.Size() - c.Position);
        ASSERT_EQ(n, expected);
        EXPECT_EQ(Bytes(b.begin(), b.begin() + n),
                  Bytes(wave.begin() + c.Position, wave.begin() + c.Position + n));
    }
    EXPECT_THROW(s.Write("x", 1), Exception);
}
