/*
 * Lists the audio tracks of a chosen CD drive, plays them through an audio output, fills titles
 * from a CDDB server and rips the ticked tracks into a zip archive. Timer polls the drive every
 * 500 ms and clears or rebuilds the list when the door or readiness changes. FPlayTimer feeds
 * playback every 10 ms. FCurrentTrack is the one-based row number, while each row keeps its disc
 * track index under TrackIndexRole. A rip writes to a work file beside the target and renames it
 * at the end; a cleanup object restores the controls on every exit.
 */
#include "qelCDRip.h"

#include "CDDAStream.h"
#include "CddbHttp.h"
#include "inifile/IniFiles.h"
#include "qelCDDB.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMnemonics.h"
#include "qelTrackInfo.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vesk {

namespace {

// Data tracks get no row, so row numbers and disc track indices can differ; every read of the disc
// goes through the index stored here.
constexpr int TrackIndexRole = Qt::UserRole + 1;
// Kilobytes per second of the speed choices after "Max".
constexpr int DriveSpeeds[] = {177, 353, 706, 1412, 2823, 5645, 7056, 8468};
// GetDriveSpeed falls back to this for any choice index above 8.
constexpr int DefaultDriveSpeed = 2823;

// Shows an information box under the dialog's caption; the answer is not used.
void Inform(QWidget* Owner, std::string_view Text) {
    TMessageRequest r;
    r.Owner = Owner;
    r.Text = std::string(Text);
    r.Caption = std::string(SCDRipCaption);
    r.Icon = TMsgIcon::Information;
    DesktopServices().MessageBox(r);
}

// Goes through QString so that Qt's whitespace trimming applies.
std::string Trim(const std::string& S) {
    return FromQt(ToQt(S).trimmed());
}

// A small button that shows a picture, its hint telling what it does: the hints are
// sentences, too long to stand in a row beside the drive list of a 662-pixel window.
QToolButton* ToolButton(QWidget* Parent, QLayout* Layout, const char* Name, std::string_view Hint,
                        const char* Theme, QStyle::StandardPixmap Fallback) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setToolTip(ToQt(Hint));
    b->setText(ToQt(Hint));
    b->setAccessibleName(ToQt(Hint));
    // The theme icon is preferred, and the style's standard pixmap stands in where the theme has
    // none.
    b->setIcon(QIcon::fromTheme(QString::fromLatin1(Theme), Parent->style()->standardIcon(Fallback)));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Layout->addWidget(b);
    return b;
}

// Whole seconds as minutes and two zero-padded seconds: 200 seconds gives "3:20" and 65 seconds
// "1:05".
std::string LengthText(std::int64_t Bytes) {
    const std::int64_t seconds = Bytes / CdBytesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%.2lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

} // namespace

// Passes option 1, so this form opens its own audio output and reports when it cannot.
TCDRipForm::TCDRipForm(QWidget* Owner) : TCDRipForm(Owner, 1) {}

// Any nonzero option sets FAudioDevice.
TCDRipForm::TCDRipForm(QWidget* Owner, int Option) : QDialog(Owner), FAudioDevice(Option != 0) {
    FormCreate();
}

// Stops the output and drops the play reader and its drive before the form goes away.
TCDRipForm::~TCDRipForm() {
    FreePlayStream();
}

// Builds the widgets, wires the handlers, sets up the archiver, reads the CDDB server, lists the
// drives and opens the audio output, in that order.
void TCDRipForm::FormCreate() {
    setObjectName(QStringLiteral("CDRipForm"));
    setWindowTitle(ToQt(SCDRipCaption));
    resize(662, 572);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    cbRecorders = new QComboBox(this);
    cbRecorders->setObjectName(QStringLiteral("cbRecorders"));
    top->addWidget(cbRecorders, 1);
    sbRefresh =
        ToolButton(this, top, "sbRefresh", SHintRefreshDevices, "view-refresh", QStyle::SP_BrowserReload);
    sbCDDB = ToolButton(this, top, "sbCDDB", SHintQueryCDDB, "edit-find", QStyle::SP_FileDialogContentsView);
    sbSelectAll = ToolButton(this, top, "sbSelectAll", SHintSelectAllTracks, "edit-select-all",
                             QStyle::SP_DialogYesButton);
    sbUnselectAll = ToolButton(this, top, "sbUnselectAll", SHintUnselectAllTracks, "edit-select-none",
                               QStyle::SP_DialogNoButton);
    sbEditTrack = ToolButton(this, top, "sbEditTrack", SHintEditTrack, "document-edit",
                             QStyle::SP_FileDialogDetailedView);
    sbEject = ToolButton(this, top, "sbEject", SHintEject, "media-eject", QStyle::SP_DriveCDIcon);
    layout->addLayout(top);

    RzPageControl = new QTabWidget(this);
    RzPageControl->setObjectName(QStringLiteral("RzPageControl"));
    TrackView = new QTreeWidget(this);
    TrackView->setObjectName(QStringLiteral("TrackView"));
    TrackView->setRootIsDecorated(false);
    TrackView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TrackView->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList columns;
    for (const auto c : SCDTrackColumns) {
        columns << ToQt(c);
    }
    TrackView->setHeaderLabels(columns);
    TrackView->setColumnWidth(1, 330);
    TrackView->setColumnWidth(2, 200);
    TrackView->setColumnWidth(4, 166);
    RzPageControl->addTab(TrackView, ToQt(SCDSourcePage));
    auto* options = new QWidget(this);
    auto* optionsLayout = new QVBoxLayout(options);
    cbCompressWav = new QCheckBox(ToQt(SCDCompressWav), options);
    cbCompressWav->setObjectName(QStringLiteral("cbCompressWav"));
    cbCompressWav->setChecked(true);
    cbLockDrive = new QCheckBox(ToQt(SCDLockDrive), options);
    cbLockDrive->setObjectName(QStringLiteral("cbLockDrive"));
    cbLockDrive->setChecked(true);
    // The mask "9" allows one optional digit, so the count is 0 to 9 or empty; RipTracks rejects
    // empty text as non-numeric.
    edRetryCount = new QLineEdit(QStringLiteral("5"), options);
    edRetryCount->setObjectName(QStringLiteral("edRetryCount"));
    edRetryCount->setInputMask(QStringLiteral("9"));
    edRetryCount->setText(QStringLiteral("5"));
    // One digit: the field is as wide as a few of them, not as the page.
    {
        QStyleOptionFrame frame;
        frame.initFrom(edRetryCount);
        const QSize text(edRetryCount->fontMetrics().horizontalAdvance(QStringLiteral("000")),
                         edRetryCount->fontMetrics().height());
        // sizeFromContents adds the style's frame margins around the width of three digits.
        edRetryCount->setFixedWidth(
            edRetryCount->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, edRetryCount).width());
    }
    cbDriveSpeed = new QComboBox(options);
    cbDriveSpeed->setObjectName(QStringLiteral("cbDriveSpeed"));
    for (const auto s : SCDDriveSpeeds) {
        cbDriveSpeed->addItem(ToQt(s));
    }
    // Index 5 maps in GetDriveSpeed to DriveSpeeds[4], 2823 KB/s.
    cbDriveSpeed->setCurrentIndex(5); // "16x"
    auto* retriesLabel = new QLabel(ToQt(SCDRetries), options);
    retriesLabel->setBuddy(edRetryCount);
    auto* speedLabel = new QLabel(ToQt(SCDDriveSpeed), options);
    speedLabel->setBuddy(cbDriveSpeed);
    optionsLayout->addWidget(cbCompressWav);
    optionsLayout->addWidget(cbLockDrive);
    optionsLayout->addWidget(retriesLabel);
    optionsLayout->addWidget(edRetryCount, 0, Qt::AlignLeft);
    optionsLayout->addWidget(speedLabel);
    optionsLayout->addWidget(cbDriveSpeed, 0, Qt::AlignLeft);
    optionsLayout->addStretch();
    RzPageControl->addTab(options, ToQt(SCDOptionsPage));
    layout->addWidget(RzPageControl, 1);

    auto* player = new QHBoxLayout;
    sbPlay = ToolButton(this, player, "sbPlay", SHintPlay, "media-playback-start", QStyle::SP_MediaPlay);
    sbPause = ToolButton(this, player, "sbPause", SHintPause, "media-playback-pause", QStyle::SP_MediaPause);
    sbStop = ToolButton(this, player, "sbStop", SHintStop, "media-playback-stop", QStyle::SP_MediaStop);
    sbPrevious = ToolButton(this, player, "sbPrevious", SHintPlayPrevious, "media-skip-backward",
                            QStyle::SP_MediaSkipBackward);
    sbNext =
        ToolButton(this, player, "sbNext", SHintPlayNext, "media-skip-forward", QStyle::SP_MediaSkipForward);
    // Pause and Stop stay off until ShowPlayButtons turns them on when play starts.
    sbPause->setEnabled(false);
    sbStop->setEnabled(false);
    TrackBar = new QSlider(Qt::Horizontal, this);
    TrackBar->setObjectName(QStringLiteral("TrackBar"));
    // PlayTrack replaces the maximum with the track length in seconds, so the slider value counts
    // seconds.
    TrackBar->setRange(0, 100);
    player->addWidget(TrackBar, 1);
    layout->addLayout(player);
    auto* bottom = new QHBoxLayout;
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    bottom->addWidget(ProgressBar, 1);
    btnCreate = new QPushButton(ToQt(SCDCreateZip), this);
    btnCreate->setObjectName(QStringLiteral("btnCreate"));
    btnCreate->setEnabled(false);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(btnCreate);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    // Started by FormShow; each tick runs TimerTimer.
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(500);
    // Each tick runs PumpPlayback, which writes audio only while a track plays.
    FPlayTimer = new QTimer(this);
    FPlayTimer->setInterval(10);

    // Every tool button's click runs its handler inside Guarded.
    const auto on = [this](QToolButton* B, void (TCDRipForm::*Handler)()) {
        connect(B, &QToolButton::clicked, this, [this, Handler] { Guarded([&] { (this->*Handler)(); }); });
    };
    on(sbRefresh, &TCDRipForm::sbRefreshClick);
    on(sbCDDB, &TCDRipForm::sbCDDBClick);
    on(sbSelectAll, &TCDRipForm::sbSelectAllClick);
    on(sbUnselectAll, &TCDRipForm::sbUnselectAllClick);
    on(sbEditTrack, &TCDRipForm::sbEditTrackClick);
    on(sbEject, &TCDRipForm::sbEjectClick);
    on(sbPlay, &TCDRipForm::PlayButtonClick);
    on(sbPause, &TCDRipForm::PauseButtonClick);
    on(sbStop, &TCDRipForm::StopButtonClick);
    on(sbNext, &TCDRipForm::NextButtonClick);
    on(sbPrevious, &TCDRipForm::PreviousButtonClick);
    connect(btnCreate, &QPushButton::clicked, this, [this] { Guarded([&] { btnCreateClick(); }); });
    // Cancel stops a rip while one runs, and otherwise leaves the dialog.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (FRipping) {
            btnCancelClick();
        } else {
            reject();
        }
    });
    connect(Timer, &QTimer::timeout, this, [this] { Guarded([&] { TimerTimer(); }); });
    connect(FPlayTimer, &QTimer::timeout, this, [this] { Guarded([&] { PumpPlayback(); }); });
    connect(TrackView, &QTreeWidget::itemClicked, this, [this] { Guarded([&] { TrackViewClick(); }); });
    connect(TrackView, &QTreeWidget::itemSelectionChanged, this,
            [this] { Guarded([&] { TrackViewSelectItem(); }); });
    connect(cbRecorders, &QComboBox::activated, this, [this] { Guarded([&] { cbRecordersChange(); }); });
    // Pressing the slider stops the drive poll, which would otherwise move the slider to the play
    // position under the mouse; release seeks and restarts it.
    connect(TrackBar, &QSlider::sliderPressed, this, [this] { TrackBarMouseDown(); });
    connect(TrackBar, &QSlider::sliderReleased, this, [this] { Guarded([&] { TrackBarMouseUp(); }); });

    // WavPack is the default method; RipTracks switches to storing when the compression box is
    // unticked.
    FArchive = std::make_unique<TZipArchiverVesk>();
    FArchive->SetCompressionLevel(clNormal);
    FArchive->SetCompressionMode(6);
    FArchive->SetSpanningMode(smNone);
    FArchive->Options().SetFlushBuffers(true);
    FArchive->Options().SetOEMFileNames(true);
    FArchive->Options().SetUTF8(false);
    FArchive->SetZip64Mode(zmDisabled);
    FArchive->SetCompressionMethod(zcmWAVPACK);
    FArchive->SetEncryptionMethod(emPKTraditional);
    // The progress goes to the bar, and FCancel is handed back as the engine's cancel flag.
    FArchive->OnOverallProgress = [this](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase,
                                         bool& Cancel) { ArchiveOverallProgress(Progress, Cancel); };
    // A track the engine cannot add fails the rip; the engine asks nobody.
    FArchive->OnProcessFileFailure = [this](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                            const std::string& Message, TZAAction& Action) {
        // RipTracks throws the first of these messages once the archive is closed.
        FFailures.push_back(Message);
        Action = fxaAbort;
    };

    // Any std::exception while reading the settings file leaves the default server in place.
    try {
        TIniFile ini(SettingsFolder + "Vesk.ini");
        CddbServer = ini.ReadString(std::string(SCddbSection), std::string(SCddbServerKey),
                                    std::string(SCddbDefaultServer));
    } catch (const std::exception&) {
        CddbServer = std::string(SCddbDefaultServer);
    }
    FCancel = false;
    AssignMnemonics(this);
    FillDriveList();
    if (FAudioDevice) {
        FPlayOutput = CreateAudioOutput();
        if (!FPlayOutput) {
            Inform(this, SCDAudioDeviceError);
        }
    } else {
        // Without the option the sound output is shared with the audio view's player.
        FPlayOutput = CreateAudioOutput();
    }
}

// Rebuilds the drive list as "device vendor product vRevision" and opens the first drive. With no
// drives the combo shows a notice and is disabled, and the disc buttons are disabled, leaving
// Refresh to look again.
void TCDRipForm::FillDriveList() {
    cbRecorders->clear();
    cbRecorders->setEnabled(true);
    FDrives = ListCdDrives(10);
    for (const TCdDriveInfo& d : FDrives) {
        std::string text = d.Device;
        text += ' ';
        text += d.Vendor;
        text += ' ';
        text += d.Product;
        text += " v";
        text += d.Revision;
        cbRecorders->addItem(ToQt(text));
    }
    // Matches the first entry, so cbRecordersChange ignores choosing it again.
    FCurrentDrive = 0;
    FDrive = FDrives.empty() ? nullptr : std::make_unique<TCdDrive>(FDrives[0].Device);
    if (!FDrives.empty()) {
        cbRecorders->setCurrentIndex(0);
    } else {
        // Says so where the drives would be; only a new look for drives can help.
        cbRecorders->addItem(ToQt(SCDNoDrives));
        cbRecorders->setEnabled(false);
    }
    for (QToolButton* b : {sbCDDB, sbSelectAll, sbUnselectAll, sbEditTrack, sbEject}) {
        b->setEnabled(!FDrives.empty());
    }
}

// Runs FormShow at every show, not only the first.
void TCDRipForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    Guarded([&] { FormShow(); });
}

// The player is disabled first because ListTracks only turns it on when at least one row is
// ticked.
void TCDRipForm::FormShow() {
    EnablePlayer(false);
    ListTracks();
    if (TrackCount() > 0) {
        FCurrentTrack = 1;
        TrackView->setCurrentItem(TrackView->topLevelItem(0));
    }
    Timer->start();
}

int TCDRipForm::TrackCount() const {
    return TrackView->topLevelItemCount();
}

// Row must lie in 0 to TrackCount() - 1.
int TCDRipForm::RowTrackIndex(int Row) const {
    return TrackView->topLevelItem(Row)->data(0, TrackIndexRole).toInt();
}

bool TCDRipForm::AnyTicked() const {
    for (int i = 0; i < TrackCount(); ++i) {
        if (TrackView->topLevelItem(i)->checkState(0) == Qt::Checked) {
            return true;
        }
    }
    return false;
}

void TCDRipForm::EnableCreate() {
    btnCreate->setEnabled(AnyTicked());
}

// Pause and Stop are disabled either way; ShowPlayButtons turns them on.
void TCDRipForm::EnablePlayer(bool Enabled) {
    sbPlay->setEnabled(Enabled);
    sbNext->setEnabled(Enabled);
    sbPrevious->setEnabled(Enabled);
    sbPause->setEnabled(false);
    sbStop->setEnabled(false);
}

void TCDRipForm::RemoveRows() {
    TrackView->clear();
}

// Rebuilds the rows from FDrive: a negative length marks a data track, which gets no row. For a
// disc whose index 0 is data and 1 and 2 are audio, the rows show "2" and "3" and keep indices 1
// and 2. Every row starts ticked with an empty artist.
void TCDRipForm::ListTracks() {
    if (!FDrive) {
        return;
    }
    RemoveRows();
    const int tracks = FDrive->GetTracks();
    for (int i = 0; i < tracks; ++i) {
        const std::int64_t bytes = FDrive->GetTrackLength(i);
        if (bytes < 0) {
            continue; // a data track
        }
        auto* row = new QTreeWidgetItem(TrackView);
        row->setText(0, QString::number(i + 1));
        std::string title(SCDTrackTitlePrefix);
        title += std::to_string(i + 1);
        row->setText(1, ToQt(title));
        row->setText(2, QString());
        row->setText(3, ToQt(LengthText(bytes)));
        row->setText(4, QString::number(bytes));
        row->setData(0, TrackIndexRole, i);
        row->setCheckState(0, Qt::Checked);
    }
    EnableCreate();
    if (btnCreate->isEnabled()) {
        EnablePlayer(true);
    }
}

// --- Drives and disc --------------------------------------------------------------------

void TCDRipForm::TimerTimer() {
    if (!FDrive) {
        return;
    }
    const bool doorOpen = FDrive->DoorIsOpen();
    if (FPlayReader && FPlayActive) {
        TrackBar->setValue(static_cast<int>(FPlayReader->BytePosition() / CdBytesPerSecond));
        return;
    }
    if (TrackCount() > 0 && (doorOpen || !FDrive->IsReady())) {
        FreePlayStream();
        RemoveRows();
        TrackBar->setValue(0);
        EnablePlayer(false);
        btnCreate->setEnabled(false);
    } else if (TrackCount() == 0 && !doorOpen) {
        ListTracks();
    }
    FDrive->Release();
}

// Playback is stopped and its reader and drive dropped before the drive list is rebuilt, so
// nothing keeps reading a drive from the old list.
void TCDRipForm::sbRefreshClick() {
    StopPlayback();
    FreePlayStream();
    FillDriveList();
    RemoveRows();
    FormShow();
}

// Choosing the current drive, or the no-drives notice (index 0 with FDrives empty), changes
// nothing.
void TCDRipForm::cbRecordersChange() {
    const int index = cbRecorders->currentIndex();
    if (index < 0 || index == FCurrentDrive || index >= static_cast<int>(FDrives.size())) {
        return;
    }
    FCurrentDrive = index;
    FDrive = std::make_unique<TCdDrive>(FDrives[static_cast<std::size_t>(index)].Device);
    ListTracks();
    if (TrackCount() > 0) {
        FCurrentTrack = 1;
        TrackView->setCurrentItem(TrackView->topLevelItem(0));
    }
}

// Picks the Door code by the door's current state, 0 when open and 1 when closed.
void TCDRipForm::sbEjectClick() {
    if (FDrive) {
        FDrive->Door(FDrive->DoorIsOpen() ? 0 : 1);
    }
}

void TCDRipForm::sbSelectAllClick() {
    for (int i = 0; i < TrackCount(); ++i) {
        TrackView->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    EnableCreate();
}

void TCDRipForm::sbUnselectAllClick() {
    for (int i = 0; i < TrackCount(); ++i) {
        TrackView->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
    EnableCreate();
}

// A click can change a tick, so the Create button is checked again.
void TCDRipForm::TrackViewClick() {
    if (QTreeWidgetItem* item = TrackView->currentItem()) {
        FCurrentTrack = TrackView->indexOfTopLevelItem(item) + 1;
    }
    EnableCreate();
}

// FCurrentTrack follows the selection, and a track that is playing is replaced by the newly
// selected one. StepTrack and TrackEnded block this signal so they start play only once.
void TCDRipForm::TrackViewSelectItem() {
    QTreeWidgetItem* item = TrackView->currentItem();
    if (item == nullptr) {
        return;
    }
    const int row = TrackView->indexOfTopLevelItem(item);
    if (row + 1 != FCurrentTrack) {
        FCurrentTrack = row + 1;
        if (Playing()) {
            StopPlayback();
            PlayTrack(row);
        }
    }
}

// Index 0 is "Max": the drive's reported top speed, or -1 when it gives none. Indices 1 to 8 map
// to DriveSpeeds[index - 1], so 5 gives 2823.
int TCDRipForm::GetDriveSpeed() const {
    const int index = cbDriveSpeed->currentIndex();
    if (index == 0) {
        const int max = FDrives.empty() ? 0 : FDrives[static_cast<std::size_t>(FCurrentDrive)].MaxReadSpeed;
        return max > 0 ? max : -1;
    }
    if (index < 1 || index > 8) {
        return DefaultDriveSpeed;
    }
    return DriveSpeeds[index - 1];
}

// --- Playback ---------------------------------------------------------------------------

void TCDRipForm::FreePlayStream() {
    FPlayTimer->stop();
    if (FPlayOutput && FPlayReader) {
        FPlayOutput->Stop();
    }
    FPlayReader.reset();
    FPlayDrive.reset();
    FPlayActive = false;
    FPaused = false;
}

// Keeps the reader and its drive for the next PlayTrack, and leaves FPaused as it was.
void TCDRipForm::StopPlayback() {
    if (FPlayReader) {
        FPlayTimer->stop();
        FPlayOutput->Stop();
        FPlayActive = false;
    }
}

// Row is zero-based. Playback uses a TCdDrive of its own, made on the first play from the current
// drive's device. The output opens at 44100 Hz, 2 channels, 16 bits. A failed track switch or
// output start returns without setting FPlayActive.
void TCDRipForm::PlayTrack(int Row) {
    if (Row < 0 || Row >= TrackCount() || !FPlayOutput || FDrives.empty()) {
        return;
    }
    FCurrentTrack = Row + 1;
    if (!FPlayReader) {
        FPlayDrive = std::make_unique<TCdDrive>(FDrives[static_cast<std::size_t>(FCurrentDrive)].Device);
        FPlayReader = std::make_unique<TCdTrackReader>(*FPlayDrive);
    }
    if (!FPlayReader->SetTrack(RowTrackIndex(Row))) {
        return;
    }
    TrackBar->setMaximum(static_cast<int>(FPlayReader->Length() / CdBytesPerSecond));
    if (!FPlayOutput->Start(TAudioFormat{44100, 2, 16})) {
        return;
    }
    FPlayActive = true;
    FPaused = false;
    FPlayTimer->start();
}

// Writes at most 64 KB per tick, limited by the output's free space. With no free space before the
// end of the track it waits. Once a read gives nothing, or the end is reached, it waits for the
// output to drain, stops the timer and queues TrackEnded.
void TCDRipForm::PumpPlayback() {
    if (!FPlayReader || !FPlayActive || FPaused) {
        return;
    }
    const std::int64_t free = std::min<std::int64_t>(FPlayOutput->FreeBytes(), 65536);
    if (free > 0) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(free));
        const std::int64_t n = FPlayReader->Read(buffer.data(), free);
        if (n > 0) {
            FPlayOutput->Write(buffer.data(), n);
            return;
        }
    } else if (FPlayReader->BytePosition() < FPlayReader->Length()) {
        return;
    }
    if (FPlayOutput->Drained()) {
        FPlayTimer->stop();
        FPlayActive = false;
        // Carried over to the event loop, as a drive's end notice would be.
        QTimer::singleShot(0, this, [this] { Guarded([&] { TrackEnded(); }); });
    }
}

// Advances with wrap-around: FCurrentTrack, one-based, is already the next row's zero-based index.
// With 3 rows, the end of track 3 gives row 0. The selection moves only while the play drive is
// the one listed, and with signals blocked so TrackViewSelectItem does not start the row a second
// time.
void TCDRipForm::TrackEnded() {
    TrackBar->setValue(0);
    if (!FPlayDrive || FPlayDrive->GetTracks() == -1) {
        return;
    }
    const int next = FCurrentTrack >= TrackCount() ? 0 : FCurrentTrack;
    FCurrentTrack = next + 1;
    if (FPlayDrive->Device() == FDrives[static_cast<std::size_t>(FCurrentDrive)].Device) {
        const QSignalBlocker block(TrackView);
        TrackView->setCurrentItem(TrackView->topLevelItem(next));
    }
    PlayTrack(next);
}

void TCDRipForm::ShowPlayButtons(bool Playing) {
    sbPlay->setEnabled(!Playing);
    sbPause->setEnabled(Playing);
    sbStop->setEnabled(Playing);
}

// A paused track resumes at its position; otherwise the current row starts from the beginning.
void TCDRipForm::PlayButtonClick() {
    if (FPaused && FPlayReader) {
        FPlayOutput->Resume();
        FPaused = false;
        FPlayActive = true;
        FPlayTimer->start();
    } else {
        PlayTrack(FCurrentTrack - 1);
    }
    ShowPlayButtons(true);
}

void TCDRipForm::PauseButtonClick() {
    if (!Playing()) {
        return;
    }
    FPlayOutput->Pause();
    // The pump timer stops too, so nothing is written to the paused output.
    FPlayTimer->stop();
    FPaused = true;
    ShowPlayButtons(false);
}

void TCDRipForm::StopButtonClick() {
    StopPlayback();
    FPaused = false;
    TrackBar->setValue(0);
    ShowPlayButtons(false);
}

// With 3 rows, forward from track 3 gives row 0, and back from track 1 gives row 2.
void TCDRipForm::StepTrack(bool Forward) {
    TrackBar->setValue(0);
    StopPlayback();
    if (TrackCount() == 0) {
        return;
    }
    // Wraps around at either end.
    const int row = Forward ? (FCurrentTrack >= TrackCount() ? 0 : FCurrentTrack)
                            : (FCurrentTrack <= 1 ? TrackCount() - 1 : FCurrentTrack - 2);
    FCurrentTrack = row + 1;
    {
        const QSignalBlocker block(TrackView);
        TrackView->setCurrentItem(TrackView->topLevelItem(row));
    }
    PlayTrack(row);
    ShowPlayButtons(true);
}

void TCDRipForm::NextButtonClick() {
    StepTrack(true);
}

void TCDRipForm::PreviousButtonClick() {
    StepTrack(false);
}

void TCDRipForm::TrackBarMouseDown() {
    Timer->stop();
}

// The slider counts seconds, so the seek is value times bytes per second, capped at the track
// length.
void TCDRipForm::TrackBarMouseUp() {
    if (FPlayReader) {
        FPlayReader->SeekBytes(
            std::min<std::int64_t>(TrackBar->value() * CdBytesPerSecond, FPlayReader->Length()));
    }
    Timer->start();
}

// --- CDDB -------------------------------------------------------------------------------

void TCDRipForm::sbCDDBClick() {
    if (!FDrive || TrackCount() == 0) {
        return;
    }
    THourglass cursor;
    int entry = -1;
    bool found = false;
    std::string discArtist;
    TCddbToc toc;
    const int tracks = FDrive->GetTracks();
    for (int i = 0; i < tracks; ++i) {
        toc.TrackSectors.push_back(FDrive->TrackStartSector(i));
    }
    toc.LeadOutSector = FDrive->LeadOutSector();
    TCddbHttp cddb(CddbServer);
    {
        const std::optional<std::string> reply = cddb.Query(toc);
        if (!reply) {
            Inform(this, SCDDBConnectFailed);
            return;
        }
        std::vector<std::string> lines;
        std::istringstream in(*reply);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        // An empty reply gives an empty code and ends in the error box.
        const std::string code = lines.empty() ? std::string() : lines[0].substr(0, 3);
        if (code == "200") {
            entry = 0;
            found = true;
        } else if (code == "210") {
            TfrmCDDB chooser(this);
            std::vector<std::string> matches;
            for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
                matches.push_back(lines[i]);
            }
            chooser.SetLines(matches);
            if (chooser.exec() == QDialog::Accepted && chooser.SelectedIndex() >= 0) {
                entry = chooser.SelectedIndex();
                found = true;
            }
        } else if (code == "202") {
            Inform(this, SCDDBNoMatch);
        } else {
            Inform(this, SCDDBError);
        }
    }
    if (!found) {
        return;
    }
    const std::optional<std::string> record = cddb.Read(entry);
    if (!record) {
        Inform(this, SCDDBDiscInfoError);
        return;
    }
    std::map<std::string, std::string> values;
    {
        std::istringstream in(*record);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos && !line.empty() && line[0] != '#') {
                // A long value continues on further lines of the same name.
                values[line.substr(0, eq)] += line.substr(eq + 1);
            }
        }
    }
    // Keeps only the digits, at most nine of them so stoul cannot overflow, capped at 65535: "c.
    // 2001?" gives 2001, and a value with no digits gives 0.
    if (auto y = values.find("DYEAR"); y != values.end()) {
        std::string digits;
        for (const char c : y->second) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        FYear = static_cast<std::uint16_t>(
            digits.empty() ? 0 : std::min(std::stoul(digits.substr(0, 9)), 65535ul));
    }
    if (auto t = values.find("DTITLE"); t != values.end()) {
        // "Artist / Album" splits at the first slash into artist and album; without a slash the
        // whole value is the album and the disc artist stays empty.
        const std::size_t slash = t->second.find('/');
        if (slash != std::string::npos) {
            discArtist = Trim(t->second.substr(0, slash));
            FAlbum = Trim(t->second.substr(slash + 1));
        } else {
            FAlbum = Trim(t->second);
        }
    }
    // Looks up TTITLE plus the row's disc index, so a missing key gives an empty title. A slash in
    // a track title overrides the disc artist for that row.
    for (int row = 0; row < TrackCount(); ++row) {
        std::string key = "TTITLE";
        key += std::to_string(RowTrackIndex(row));
        std::string title = Trim(values[key]);
        std::string artist = discArtist;
        const std::size_t slash = title.find('/');
        if (slash != std::string::npos) {
            artist = Trim(title.substr(0, slash));
            title = Trim(title.substr(slash + 1));
        }
        QTreeWidgetItem* item = TrackView->topLevelItem(row);
        item->setText(1, ToQt(title));
        item->setText(2, ToQt(artist));
    }
}

// Edits the selected row's title and artist and the form-wide album and year; Cancel changes
// nothing.
void TCDRipForm::sbEditTrackClick() {
    QTreeWidgetItem* item = TrackView->currentItem();
    if (TrackCount() == 0 || item == nullptr) {
        return;
    }
    TTrackInfoForm form(this);
    form.SetTitle(FromQt(item->text(1)));
    form.SetArtist(FromQt(item->text(2)));
    form.SetAlbum(FAlbum);
    form.SetYear(FYear);
    if (form.exec() == QDialog::Accepted) {
        item->setText(1, ToQt(form.Title()));
        item->setText(2, ToQt(form.Artist()));
        FAlbum = form.Album();
        FYear = form.Year();
    }
}

// --- Ripping ----------------------------------------------------------------------------

void TCDRipForm::ArchiveOverallProgress(double Progress, bool& Cancel) {
    ProgressBar->setValue(static_cast<int>(Progress));
    QApplication::processEvents();
    Cancel = FCancel;
}

// The dialog is accepted only when RipTracks returns without cancel; an exception is shown and the
// dialog rejected.
void TCDRipForm::btnCreateClick() {
    if (!FDrive || TrackCount() == 0) {
        return;
    }
    if (!AnyTicked()) {
        Inform(this, SCDNoTracksSelected);
        return;
    }
    StopPlayback();
    FreePlayStream();
    bool ok = false;
    try {
        RipTracks(ArchiveFileName);
        ok = !FCancel;
    } catch (const std::exception& e) {
        ApplicationShowException(e);
    }
    // A rip that failed or was cancelled wrote nothing the caller should open.
    if (ok) {
        accept();
    } else {
        reject();
    }
}

// One reader serves all the track streams; setting it to the first row's track checks that the
// disc reads before any control changes. TCleanUp runs on every exit, return or throw: it closes
// the archive, drops the streams, deletes a work file left behind and turns the controls back on.
void TCDRipForm::RipTracks(const std::string& Target) {
    TCdTrackReader channel(*FDrive);
    if (!channel.SetTrack(RowTrackIndex(0))) {
        throw Exception(std::string(SCDReadError));
    }
    std::vector<std::unique_ptr<TCDDAStream>> streams;
    std::string work;
    struct TCleanUp {
        TCDRipForm& F;
        std::vector<std::unique_ptr<TCDDAStream>>& Streams;
        std::string& Work;
        ~TCleanUp() {
            // A rip that stopped before its commit drops the queued tracks unwritten,
            // while their streams still exist.
            try {
                if (F.FArchive->InUpdate()) {
                    F.FArchive->CancelUpdate();
                }
                F.FArchive->CloseArchive();
            } catch (const std::exception&) {
            }
            Streams.clear();
            if (!Work.empty() && FileExists(Work)) {
                DeleteFile(Work);
            }
            F.FRipping = false;
            F.ProgressBar->setValue(0);
            F.btnCreate->setEnabled(true);
            F.sbPlay->setEnabled(true);
            F.sbNext->setEnabled(true);
            F.sbPrevious->setEnabled(true);
            F.cbRecorders->setEnabled(true);
            if (F.cbLockDrive->isChecked()) {
                // Pairs with Door(2) called before the rip when the same box is ticked.
                F.FDrive->Door(3);
            }
        }
    } cleanUp{*this, streams, work};
    // Everything that could start play or change the drive is off during the rip; TCleanUp turns
    // it back on.
    sbPlay->setEnabled(false);
    sbPause->setEnabled(false);
    sbStop->setEnabled(false);
    sbNext->setEnabled(false);
    sbPrevious->setEnabled(false);
    cbRecorders->setEnabled(false);
    btnCreate->setEnabled(false);
    FRipping = true;
    FCancel = false;
    FFailures.clear();
    if (Target.empty()) {
        throw Exception(std::string(SCDNoArchiveName));
    }
    // Written beside the target under a name of its own, put in place at the end.
    work = ExtractFilePath(Target);
    work += ".~";
    work += ExtractFileName(Target);
    work += ".part";
    FArchive->SetFileName(work);
    FArchive->OpenArchiveWithMode(fmCreate);
    // Unticked, WAV compression is switched off and tracks are stored at level none.
    if (cbCompressWav->isChecked()) {
        FArchive->SetCompressionMethod(zcmWAVPACK);
    } else {
        FArchive->WavCompression = false;
        FArchive->SetCompressionMethod(zcmStore);
        FArchive->SetCompressionLevel(clNone);
    }
    if (cbLockDrive->isChecked()) {
        FDrive->Door(2);
    }
    // Tracks added from here are queued until EndUpdate commits them.
    FArchive->BeginUpdate();
    for (int row = 0; row < TrackCount(); ++row) {
        QTreeWidgetItem* item = TrackView->topLevelItem(row);
        if (item->checkState(0) != Qt::Checked) {
            continue;
        }
        const int index = RowTrackIndex(row);
        streams.push_back(std::make_unique<TCDDAStream>(channel, index));
        const std::string title = FromQt(item->text(1));
        const std::string artist = FromQt(item->text(2));
        bool numeric = false;
        // Read again for every ticked track: empty or non-numeric text throws, for example "'' is
        // not a valid integer value".
        const int retries = edRetryCount->text().trimmed().toInt(&numeric);
        if (!numeric) {
            std::string message = "'";
            message += FromQt(edRetryCount->text().trimmed());
            message += "' is not a valid integer value";
            throw Exception(message);
        }
        SetCDReadRetries(retries);
        SetDriveSpeed(*FDrive, GetDriveSpeed());
        // The archive gets the track number counted from 1 and the stream's length in seconds.
        FArchive->AddCDTrack(*streams.back(), index + 1, title, artist, FAlbum, streams.back()->Seconds());
    }
    FArchive->EndUpdate();
    FArchive->CloseArchive();
    // A cancelled rip returns with the work file still there for TCleanUp to delete, and
    // btnCreateClick sees FCancel and rejects.
    if (FCancel) {
        return;
    }
    // Failures are checked only after the archive is closed.
    if (!FFailures.empty()) {
        throw Exception(FFailures.front());
    }
    if (!RenameFile(work, Target)) {
        std::string message = "Cannot create file \"";
        message += Target;
        message += "\".";
        throw Exception(message);
    }
    // An empty work name leaves TCleanUp nothing to delete once the file has become the target.
    work.clear();
}

} // namespace vesk
