// The audio CD ripping dialog ("CD Audio Tracks"): lists the drives and the disc's
// audio tracks, looks the disc up in CDDB, lets the user edit track information, plays
// tracks, ejects the disc, watches for disc changes, and rips the ticked tracks into a
// new audio zip of "trackN.wav" entries (WavPack-packed or stored), each with its
// track record.
//
// A rip is written to a temporary file beside the target and put in place only when
// every track went in: a failed or cancelled rip leaves no archive behind and the file
// that was there before untouched, and ends the dialog with Cancel, so that the caller
// never opens a failed rip as a written one.
#pragma once

#include "AudioOutput.h"
#include "CdAudio.h"
#include "ZipArchiverVesk.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vesk {

class TCDRipForm : public QDialog {
    Q_OBJECT

public:
    // With the audio-device option the dialog opens and frees the sound output itself.
    explicit TCDRipForm(QWidget* Owner = nullptr);
    TCDRipForm(QWidget* Owner, int Option);
    ~TCDRipForm() override;

    std::string ArchiveFileName;
    // The CGI of the CDDB server; from the settings file unless set.
    std::string CddbServer;

    // --- Handlers ---------------------------------------------------------------------
    void FormShow();
    void sbEjectClick();
    void sbRefreshClick();
    void sbCDDBClick();
    void sbEditTrackClick();
    void sbSelectAllClick();
    void sbUnselectAllClick();
    void TimerTimer();
    void TrackBarMouseDown();
    void TrackBarMouseUp();
    void TrackViewClick();
    void TrackViewSelectItem();
    void btnCreateClick();
    void PlayButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void NextButtonClick();
    void PreviousButtonClick();
    void cbRecordersChange();
    void btnCancelClick() { FCancel = true; }
    void ArchiveOverallProgress(double Progress, bool& Cancel);

    void ListTracks();
    void PlayTrack(int Row);
    // Stops, moves to the next or previous track (wrapping around) and plays it.
    void StepTrack(bool Forward);
    // Play enabled while stopped or paused; Pause and Stop while playing.
    void ShowPlayButtons(bool Playing);
    int GetDriveSpeed() const;
    // Feeds the play output; the play timer calls it.
    void PumpPlayback();

    int TrackCount() const;
    int CurrentTrack() const { return FCurrentTrack; }
    const std::string& Album() const { return FAlbum; }
    std::uint16_t Year() const { return FYear; }
    TAudioOutput* PlayOutput() { return FPlayOutput.get(); }
    bool Playing() const { return FPlayReader != nullptr && FPlayActive && !FPaused; }
    TZipArchiverVesk& Archive() { return *FArchive; }

    // --- Controls ---------------------------------------------------------------------
    QComboBox* cbRecorders = nullptr;
    QToolButton* sbRefresh = nullptr;
    QToolButton* sbCDDB = nullptr;
    QToolButton* sbSelectAll = nullptr;
    QToolButton* sbUnselectAll = nullptr;
    QToolButton* sbEditTrack = nullptr;
    QToolButton* sbEject = nullptr;
    QTabWidget* RzPageControl = nullptr;
    QTreeWidget* TrackView = nullptr;
    QCheckBox* cbCompressWav = nullptr;
    QCheckBox* cbLockDrive = nullptr;
    QLineEdit* edRetryCount = nullptr;
    QComboBox* cbDriveSpeed = nullptr;
    QToolButton* sbPlay = nullptr;
    QToolButton* sbPause = nullptr;
    QToolButton* sbStop = nullptr;
    QToolButton* sbNext = nullptr;
    QToolButton* sbPrevious = nullptr;
    QSlider* TrackBar = nullptr;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QTimer* Timer = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate();
    void FillDriveList();
    void RemoveRows();
    void EnableCreate();
    void EnablePlayer(bool Enabled);
    void CDDBQuery(int& Entry, bool& Found);
    void FreePlayStream();
    void StopPlayback();
    void TrackEnded();
    void RipTracks(const std::string& Target);
    int RowTrackIndex(int Row) const;
    bool AnyTicked() const;

    bool FAudioDevice = true;
    std::vector<TCdDriveInfo> FDrives;
    int FCurrentDrive = 0;
    std::unique_ptr<TCdDrive> FDrive;
    int FCurrentTrack = 0;
    std::string FAlbum;
    std::uint16_t FYear = 0;
    bool FCancel = false;
    bool FRipping = false; // between the start and the clean-up of a rip
    bool FPaused = false;
    std::unique_ptr<TZipArchiverVesk> FArchive;
    // Playback: its own drive handle and reader, fed to the output by a timer.
    std::unique_ptr<TCdDrive> FPlayDrive;
    std::unique_ptr<TCdTrackReader> FPlayReader;
    std::unique_ptr<TAudioOutput> FPlayOutput;
    QTimer* FPlayTimer = nullptr;
    bool FPlayActive = false;
    // Messages of entries the engine could not add during the rip.
    std::vector<std::string> FFailures;
};

} // namespace vesk
