// The base form of the archive views: building the list and the status bar with its
// panels and progress bar, and taking them down. What the form does with them lives in
// the other qelBaseZip units: the list and its columns (qelBaseZipList), sorting
// (qelBaseZipSort), keys, selection and context menu (qelBaseZipKeys), the status bar
// and progress (qelBaseZipStatus), dragging items out (qelBaseZipDrag), opening items
// and the operations on the archive file (qelBaseZipOps) and printing (qelBaseZipPrint).
#include "qelBaseZipFrm.h"

#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace vesk {

// --- The form -------------------------------------------------------------------------

TfrmBaseZip::TfrmBaseZip(QWidget* Owner, QWidget* HostPanel) : TfrmBaseForm(Owner, HostPanel) {
    FormCreate();
}

TfrmBaseZip::~TfrmBaseZip() {
    FModel->Detach();
    FormDestroy();
}

void TfrmBaseZip::FormCreate() {
    setObjectName(QStringLiteral("frmBaseZip"));
    auto* layout = new QVBoxLayout(this); // owned by the form
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ZipView = new TZipListView(*this, this);
    ZipView->setObjectName(QStringLiteral("ZipView"));
    FModel = new TZipListModel(*this);
    ZipView->setModel(FModel);
    ZipView->setItemDelegate(new TZipItemDelegate(ZipView));
    ZipView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ZipView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ZipView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ZipView->setDragEnabled(true);
    ZipView->setDragDropMode(QAbstractItemView::DragOnly);
    ZipView->setDefaultDropAction(Qt::MoveAction);
    ZipView->setContextMenuPolicy(Qt::NoContextMenu);
    QHeaderView* header = ZipView->horizontalHeader();
    header->setFont(QFont(font().family(), header->font().pointSize()));
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(false);
    header->viewport()->installEventFilter(this);
    static constexpr int DesignWidths[ListColumnCount] = {150, 100, 100, 80, 50, 80, 60, 80, 70, 100};
    for (int c = 0; c < ListColumnCount; ++c) {
        ZipView->setColumnWidth(c, DesignWidths[c]);
    }
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int Section) { Guarded([&] { ZipViewHeaderClick(Section); }); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int Section, int, int NewSize) { ZipViewColumnResize(Section, NewSize); });
    connect(ZipView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guarded([&] { ZipViewChange(); }); });
    connect(ZipView, &QAbstractItemView::doubleClicked, this,
            [this] { Guarded([&] { ZipViewDblClick(); }); });
    layout->addWidget(ZipView, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    static constexpr int PanelWidths[3] = {140, 150, 0};
    for (int i = 0; i < 3; ++i) {
        FPanels[i] = new QLabel(StatusBar);
        FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        FPanels[i]->setFixedWidth(PanelWidths[i]);
        StatusBar->addWidget(FPanels[i]);
    }
    FPanels[2]->hide();
    FProgressPanel = new QWidget(StatusBar);
    auto* progressLayout = new QHBoxLayout(FProgressPanel);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    ProgressBar = new QProgressBar(FProgressPanel);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    progressLayout->addWidget(ProgressBar);
    StatusBar->addWidget(FProgressPanel, 1);
    layout->addWidget(StatusBar);

    ApplyColumnSettings();
    ApplyTreeOptions();
    ApplyColors();
}

void TfrmBaseZip::FormDestroy() {
    FExtensionIndex.clear();
    FExtensions.clear();
    FTypeNames.clear();
    FImageList.clear();
    for (const auto& folder : FDragOutFolders) {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) {
            std::filesystem::remove_all(folder, ec);
        }
    }
    FDragOutFolders.clear();
}

bool TfrmBaseZip::eventFilter(QObject* Watched, QEvent* Event) {
    // A click on the header outside every column returns to archive order.
    if (Watched == ZipView->horizontalHeader()->viewport() && Event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        if (mouse->button() == Qt::LeftButton &&
            ZipView->horizontalHeader()->logicalIndexAt(mouse->position().toPoint()) < 0) {
            Guarded([&] { ZipViewHeaderClick(-1); });
        }
    }
    return TfrmBaseForm::eventFilter(Watched, Event);
}

} // namespace vesk
