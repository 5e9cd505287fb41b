// The camera dialog of the picture import: the user picks a camera, a compression
// method and all or some of its pictures; Continue copies the pictures as JPEG files
// into the target folder, from which the main window adds them to the archive.
//
// Names that repeat on a camera (the same picture number in two of its folders is
// common) never overwrite one another: a later picture gets " (2)", " (3)", ... after
// its name. Every name shown or used comes cleaned from the camera layer.
#pragma once

#include "camera/Camera.h"
#include "qelCustomForm.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace vesk {

// Where the dialog finds cameras; tests put a source of their own here. Empty: the
// system's cameras through libgphoto2.
extern std::function<std::unique_ptr<TCameraSource>()> CameraSourceFactory;

// The picture picker that "Let me select the pictures" shows: every picture of the
// camera with a tick box, all ticked at first.
class TfrmCameraSelect : public TMyCustomForm {
    Q_OBJECT

public:
    TfrmCameraSelect(QWidget* Owner, const std::vector<TCameraItem>& Pictures);
    QListWidget* lstPictures = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    // Positions (in Pictures) of the ticked pictures.
    std::vector<std::size_t> Chosen() const;
};

class TfrmCamera : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmCamera(QWidget* Owner = nullptr);
    ~TfrmCamera() override;

    // Shows the dialog; true when pictures were transferred.
    bool Execute();
    // 0 no compression, 1 legacy (Deflate), 2 best (the Zipx JPEG method).
    int GetCompressionChoice() const;

    // Ends with a path delimiter; the program folder until the caller sets it.
    std::string TargetFolder;
    int CameraCount = 0;
    int Result = 2;
    bool CancelFlag = false;
    int PictureCount = 0;
    // A name the pictures must not take besides those in the folder: a top-level entry
    // of the archive they go to, which the add would replace. Case does not matter.
    void AddTakenName(const std::string& Name);
    // The files written by the last Continue, in order.
    std::vector<std::string> WrittenFiles;

    QLabel* lblSelect = nullptr;
    QComboBox* cbDevices = nullptr;
    QToolButton* RzBmpButton1 = nullptr;
    QRadioButton* rbCompressNone = nullptr;
    QRadioButton* rbCompressLegacy = nullptr;
    QRadioButton* rbCompressBest = nullptr;
    QRadioButton* rbGetAllPics = nullptr;
    QRadioButton* rbGetSelectedPics = nullptr;
    QLabel* lblAquire = nullptr;
    QLabel* lblImageName = nullptr;
    QPushButton* btnContinue = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    // Never shown: the camera's item tree and the thumbnail of the current picture.
    QTreeWidget* FItems = nullptr;
    QLabel* Thumbnail = nullptr;

    void FormCreate();
    void ListCameras();
    void cbDevicesChange();
    void btnContinueClick();
    void btnCancelClick();
    void RzBmpButton1Click();

    // The close box during a transfer cancels it, as Cancel does.
    void reject() override;

private:
    void Connect(int Entry);
    void Transfer(const TCameraItem& Item);
    void ShowAcquiring(bool On);

    std::unique_ptr<TCameraSource> FSource;
    std::vector<TCameraDevice> FCameras;
    std::unique_ptr<TCameraConnection> FConnection;
    int FConnected = -1;
    bool FAcquiring = false;
    std::set<std::string> FUsedNames;  // lower-cased, for this run
    std::set<std::string> FTakenNames; // lower-cased
};

} // namespace vesk
