#include "qelCamera.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QBuffer>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace vesk {

std::function<std::unique_ptr<TCameraSource>()> CameraSourceFactory;

namespace {

template <class T> T* Named(T* W, const char* Name) {
    W->setObjectName(QString::fromLatin1(Name));
    return W;
}

std::string Lower(std::string S) {
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return S;
}

bool IsJpeg(const TCameraBytes& Data) {
    return Data.size() >= 3 && Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF;
}

} // namespace

// --- The picture picker ---------------------------------------------------------------------

TfrmCameraSelect::TfrmCameraSelect(QWidget* Owner, const std::vector<TCameraItem>& Pictures)
    : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmCameraSelect"));
    setWindowTitle(ToQt(SCameraSelectCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lstPictures = Named(new QListWidget(this), "lstPictures");
    for (const TCameraItem& p : Pictures) {
        std::string shown = p.Folder;
        if (!shown.empty() && shown.back() != '/') {
            shown += '/';
        }
        shown += p.Name;
        auto* item = new QListWidgetItem(ToQt(SanitizeDeviceText(shown, 260)), lstPictures);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    btnOK = Named(new QPushButton(ToQt("OK"), this), "btnOK");
    btnOK->setDefault(true);
    btnCancel = Named(new QPushButton(ToQt(SButtonCancel), this), "btnCancel");
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(CaptionLabel(SCameraSelectPrompt, lstPictures, this));
    main->addWidget(lstPictures);
    main->addLayout(buttons);
    resize(QSize(420, 360));
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

std::vector<std::size_t> TfrmCameraSelect::Chosen() const {
    std::vector<std::size_t> out;
    for (int i = 0; i < lstPictures->count(); ++i) {
        if (lstPictures->item(i)->checkState() == Qt::Checked) {
            out.push_back(static_cast<std::size_t>(i));
        }
    }
    return out;
}

// --- The camera dialog --------------------------------------------------------------------

TfrmCamera::TfrmCamera(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmCamera"));
    setWindowTitle(ToQt(SCameraCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setToolTip(QString());

    lblSelect = Named(new QLabel(ToQt(SCameraSelect), this), "lblSelect");
    cbDevices = Named(new QComboBox(this), "cbDevices");
    lblSelect->setBuddy(cbDevices);
    RzBmpButton1 = Named(new QToolButton(this), "RzBmpButton1");
    RzBmpButton1->setText(ToQt(SCameraRefresh));
    RzBmpButton1->setToolTip(ToQt(SCameraHint));

    auto* methods = Named(new QGroupBox(ToQt(SCameraMethodGroup), this), "grpMethod");
    rbCompressNone = Named(new QRadioButton(ToQt(SCameraCompressNone), methods), "rbCompressNone");
    rbCompressLegacy = Named(new QRadioButton(ToQt(SCameraCompressLegacy), methods), "rbCompressLegacy");
    rbCompressBest = Named(new QRadioButton(ToQt(SCameraCompressBest), methods), "rbCompressBest");
    rbCompressBest->setChecked(true);
    auto* ml = new QVBoxLayout(methods);
    ml->addWidget(rbCompressNone);
    ml->addWidget(rbCompressLegacy);
    ml->addWidget(rbCompressBest);

    auto* which = Named(new QGroupBox(ToQt(SCameraPicturesGroup), this), "grpWhich");
    rbGetAllPics = Named(new QRadioButton(ToQt(SCameraGetAll), which), "rbGetAllPics");
    rbGetSelectedPics = Named(new QRadioButton(ToQt(SCameraGetSelected), which), "rbGetSelectedPics");
    rbGetSelectedPics->setChecked(true);
    auto* wl = new QVBoxLayout(which);
    wl->addWidget(rbGetAllPics);
    wl->addWidget(rbGetSelectedPics);

    lblAquire = Named(new QLabel(ToQt(SCameraAquiring), this), "lblAquire");
    lblImageName = Named(new QLabel(this), "lblImageName");
    btnContinue = Named(new QPushButton(ToQt(SCameraContinue), this), "btnContinue");
    btnContinue->setDefault(true);
    btnCancel = Named(new QPushButton(ToQt(SButtonCancel), this), "btnCancel");
    btnCancel->setAutoDefault(false);
    ProgressBar = Named(new QProgressBar(this), "ProgressBar");
    ProgressBar->setRange(0, 100);
    FItems = Named(new QTreeWidget(this), "FItems");
    Thumbnail = Named(new QLabel(this), "Thumbnail");

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblSelect, 0, 0, 1, 2);
    grid->addWidget(cbDevices, 1, 0);
    grid->addWidget(RzBmpButton1, 1, 1);
    grid->addWidget(methods, 2, 0, 1, 2);
    grid->addWidget(which, 3, 0, 1, 2);
    auto* acquiring = new QHBoxLayout;
    acquiring->addWidget(lblAquire);
    acquiring->addWidget(lblImageName, 1);
    grid->addLayout(acquiring, 4, 0, 1, 2);
    grid->addWidget(ProgressBar, 5, 0, 1, 2);
    // Continue and Cancel side by side at the foot, both always in sight: Cancel leaves
    // the dialog before the transfer and stops it during; Continue waits meanwhile.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnContinue);
    buttons->addWidget(btnCancel);
    grid->setRowStretch(6, 1);
    grid->addLayout(buttons, 7, 0, 1, 2);
    resize(QSize(535, 349).expandedTo(minimumSizeHint()));

    connect(cbDevices, &QComboBox::activated, this, [this] { Guarded([this] { cbDevicesChange(); }); });
    connect(RzBmpButton1, &QToolButton::clicked, this, [this] { Guarded([this] { RzBmpButton1Click(); }); });
    connect(btnContinue, &QPushButton::clicked, this, [this] { Guarded([this] { btnContinueClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    FSource = CameraSourceFactory ? CameraSourceFactory() : std::make_unique<TGPhotoCameraSource>();
    FormCreate();
}

TfrmCamera::~TfrmCamera() = default;

void TfrmCamera::FormCreate() {
    FItems->setVisible(false);
    Thumbnail->setVisible(false);
    lblAquire->setVisible(false);
    ProgressBar->setVisible(false);
    lblImageName->clear();
    TargetFolder = ProgramFolder;
    try {
        ListCameras();
    } catch (const std::exception& e) {
        // A camera library that fails to list leaves the dialog without cameras.
        ApplicationShowException(e);
    }
}

bool TfrmCamera::Execute() {
    Result = 2;
    CenterOnMainForm(this);
    exec();
    return Result == 1;
}

int TfrmCamera::GetCompressionChoice() const {
    if (rbCompressLegacy->isChecked()) {
        return 1;
    }
    if (rbCompressBest->isChecked()) {
        return 2;
    }
    return 0;
}

void TfrmCamera::ListCameras() {
    CameraCount = 0;
    cbDevices->clear();
    FCameras.clear();
    FConnection.reset();
    FConnected = -1;
    for (TCameraDevice& d : FSource->ListDevices()) {
        if (d.Type != TCameraDeviceType::StillCamera) {
            continue;
        }
        std::string entry = d.Name;
        entry += " (";
        entry += d.Description;
        entry += ")";
        cbDevices->addItem(ToQt(entry));
        FCameras.push_back(std::move(d));
        ++CameraCount;
    }
    if (CameraCount == 0) {
        cbDevices->addItem(ToQt(SCameraNone));
    }
    btnContinue->setEnabled(CameraCount > 0);
    cbDevices->setCurrentIndex(0);
}

void TfrmCamera::RzBmpButton1Click() {
    ListCameras();
}

void TfrmCamera::Connect(int Entry) {
    FConnection.reset();
    FConnected = -1;
    FConnection = FSource->Connect(FCameras.at(static_cast<std::size_t>(Entry)));
    FConnected = Entry;
}

void TfrmCamera::cbDevicesChange() {
    if (CameraCount > 0 && cbDevices->currentIndex() >= 0) {
        Connect(cbDevices->currentIndex());
    }
}

void TfrmCamera::ShowAcquiring(bool On) {
    ProgressBar->setValue(0);
    ProgressBar->setVisible(On);
    lblAquire->setVisible(On);
    if (!On) {
        lblImageName->clear();
    }
    FAcquiring = On;
    btnContinue->setEnabled(!On && CameraCount > 0);
}

void TfrmCamera::reject() {
    if (FAcquiring) {
        CancelFlag = true;
    } else {
        TMyCustomForm::reject();
    }
}

void TfrmCamera::btnContinueClick() {
    if (CameraCount == 0) {
        return;
    }
    FItems->clear();
    PictureCount = 0;
    WrittenFiles.clear();
    if (FConnected != cbDevices->currentIndex() || FConnection == nullptr) {
        Connect(cbDevices->currentIndex());
    }
    std::vector<TCameraItem> items = FConnection->Items();
    if (!rbGetAllPics->isChecked()) {
        std::vector<TCameraItem> pictures;
        for (const TCameraItem& i : items) {
            if ((i.Flags & citFile) != 0) {
                pictures.push_back(i);
            }
        }
        TfrmCameraSelect select(this, pictures);
        if (select.exec() != mrOk) {
            Result = 2;
            done(mrCancel);
            return;
        }
        items.clear();
        for (std::size_t k : select.Chosen()) {
            items.push_back(pictures[k]);
        }
    }
    // The tree takes the items in order, each under the folder above it.
    std::vector<QTreeWidgetItem*> parents;
    for (const TCameraItem& i : items) {
        parents.resize(std::min(parents.size(), static_cast<std::size_t>(i.Level)));
        auto* node = parents.empty() ? new QTreeWidgetItem(FItems) : new QTreeWidgetItem(parents.back());
        node->setText(0, ToQt(i.Name));
        node->setData(0, Qt::UserRole, i.Flags);
        if ((i.Flags & citFolder) != 0) {
            parents.push_back(node);
        }
    }
    ShowAcquiring(true);
    CancelFlag = false;
    FUsedNames.clear();
    try {
        const std::size_t count = items.size();
        for (std::size_t n = 0; n < count && !CancelFlag; ++n) {
            const TCameraItem& item = items[n];
            if ((item.Flags & citFile) == 0) {
                continue;
            }
            ++PictureCount;
            lblImageName->setText(ToQt(item.Name));
            QPixmap thumb;
            const TCameraBytes small = FConnection->Thumbnail(item);
            if (!small.empty() && thumb.loadFromData(small.data(), static_cast<uint>(small.size()))) {
                Thumbnail->setPixmap(thumb);
            }
            Transfer(item);
            ProgressBar->setValue(static_cast<int>((n * 100 + 100) / count));
            QCoreApplication::processEvents();
        }
    } catch (...) {
        ShowAcquiring(false);
        throw;
    }
    ShowAcquiring(false);
    Result = CancelFlag ? 2 : 1;
    done(Result == 1 ? mrOk : mrCancel);
}

void TfrmCamera::Transfer(const TCameraItem& Item) {
    TCameraBytes data = FConnection->Download(Item);
    if (!IsJpeg(data)) {
        // Pictures the camera keeps in another format arrive as JPEG, as the import
        // promises; one that cannot be read is an error of the transfer.
        QImage image;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        if (!image.loadFromData(data.data(), static_cast<int>(data.size())) ||
            !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", 90)) {
            throw ECameraError(Format("The picture \"%s\" could not be transferred as JPEG.", {Item.Name}));
        }
        data.assign(jpeg.begin(), jpeg.end());
    }
    // A name already taken in this run, or by a file in the folder, gets a number.
    auto fileName = [&](int N) {
        std::string s = Item.Name;
        if (N > 1) {
            s += " (";
            s += std::to_string(N);
            s += ')';
        }
        s += ".jpg";
        return s;
    };
    auto taken = [&](const std::string& Name) {
        std::string full = TargetFolder;
        full += Name;
        return FUsedNames.count(Lower(Name)) != 0 || FTakenNames.count(Lower(Name)) != 0 || FileExists(full);
    };
    std::string name = fileName(1);
    for (int n = 2; taken(name); ++n) {
        name = fileName(n);
    }
    std::string path = TargetFolder;
    path += name;
    // "x": never replaces a file, whatever appeared there meanwhile.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) {
        throw ECameraError(Format("The picture \"%s\" could not be written to \"%s\".", {Item.Name, path}));
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        throw ECameraError(Format("The picture \"%s\" could not be written to \"%s\".", {Item.Name, path}));
    }
    FUsedNames.insert(Lower(name));
    WrittenFiles.push_back(path);
}

void TfrmCamera::AddTakenName(const std::string& Name) {
    FTakenNames.insert(Lower(Name));
}

void TfrmCamera::btnCancelClick() {
    if (FAcquiring) {
        CancelFlag = true;
    } else {
        done(mrCancel);
    }
}

} // namespace vesk
