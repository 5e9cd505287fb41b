#include "qelBaseZipFrm.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelInternalViewer.h"
#include "qelMainServices.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCollator>
#include <QDateTime>
#include <QDrag>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace vesk {

namespace {

// The list does not repaint while the object lives.
class TUpdatesSuspended {
public:
    explicit TUpdatesSuspended(QWidget* W) : FWidget(W) { FWidget->setUpdatesEnabled(false); }
    ~TUpdatesSuspended() { FWidget->setUpdatesEnabled(true); }
    TUpdatesSuspended(const TUpdatesSuspended&) = delete;
    TUpdatesSuspended& operator=(const TUpdatesSuspended&) = delete;

private:
    QWidget* FWidget;
};

// A colour of the options: 0x00BBGGRR, or a system colour 0xFF0000nn taken from the
// desktop's palette.
QColor ColourOf(TColor Colour, QPalette::ColorRole Fallback) {
    const QPalette palette = QGuiApplication::palette();
    if (Colour < 0) {
        switch (static_cast<std::uint32_t>(Colour) & 0xFF) {
        case 2:  // active caption
        case 13: // highlight
            return palette.color(QPalette::Highlight);
        case 14:
            return palette.color(QPalette::HighlightedText);
        case 5: // window background
            return palette.color(QPalette::Base);
        case 8: // window text
            return palette.color(QPalette::Text);
        case 15:
            return palette.color(QPalette::Button);
        default:
            return palette.color(Fallback);
        }
    }
    const auto c = static_cast<std::uint32_t>(Colour);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QDateTime DateTimeOf(TDateTime Value) {
    // Before 1899-12-30 the whole part counts back while the fraction counts forward.
    const double whole = std::trunc(Value);
    const double fraction = std::fabs(Value - whole);
    auto msecs = static_cast<qint64>(std::llround(fraction * 86400000.0));
    auto days = static_cast<qint64>(whole);
    if (msecs >= 86400000) {
        msecs -= 86400000;
        ++days;
    }
    return QDateTime(QDate(1899, 12, 30).addDays(days),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

std::string LowerExt(const std::string& Name) {
    return FromQt(ToQt(ExtractFileExt(Name)).toLower());
}

} // namespace

// --- Task-bar progress -----------------------------------------------------------------

namespace {

// The task-bar list object of the desktop; there is none on this platform, so the view
// unit keeps none.
struct TTaskbarList {
    void SetProgressState(int) {}
    void SetProgressValue(std::uint64_t, std::uint64_t) {}
};

TTaskbarList* TaskbarList() {
    return nullptr;
}

} // namespace

void SetTaskbarProgressState(int State) {
    if (TTaskbarList* list = TaskbarList()) {
        list->SetProgressState(State >= 1 && State <= 4 ? State : 0);
    }
}

void SetTaskbarProgressValue(std::uint64_t Completed, std::uint64_t Total) {
    if (TTaskbarList* list = TaskbarList()) {
        list->SetProgressValue(Completed, Total);
    }
}

std::string SizeText(std::int64_t Size) {
    if (Size < 10240) {
        return std::to_string(Size) + std::string(SBytes);
    }
    return IntToStrThousands(Size / 1024) + std::string(SKiloBytes);
}

std::string ListDateTimeText(TDateTime Value) {
    const QDateTime t = DateTimeOf(Value);
    const QLocale locale = QLocale::system();
    return FromQt(locale.toString(t.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
                  locale.toString(t.time(), QLocale::ShortFormat));
}

bool ShowInternalViewer(const std::string& FileName) {
    TfrmViewer viewer(MainWindowHandle);
    viewer.SetFileName(FileName);
    viewer.exec();
    return true;
}

// --- The list model -------------------------------------------------------------------

class TZipListModel : public QAbstractTableModel {
public:
    explicit TZipListModel(TfrmBaseZip& View) : QAbstractTableModel(&View), FView(View) {}

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
        return Parent.isValid() || FDetached ? 0 : static_cast<int>(FView.FOrder.size());
    }
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
        return Parent.isValid() ? 0 : ListColumnCount;
    }

    QVariant data(const QModelIndex& Index, int Role) const override {
        if (!Index.isValid() || Index.row() < 0 || Index.row() >= rowCount()) {
            return {};
        }
        const int node = FView.FOrder[static_cast<std::size_t>(Index.row())];
        const int column = Index.column();
        try {
            switch (Role) {
            case Qt::DisplayRole:
                return ToQt(FView.ZipViewGetText(node, column));
            case Qt::DecorationRole: {
                const int image = FView.ZipViewGetImageIndex(node, column);
                return image >= 0 ? QVariant(FView.ImageListIcon(image)) : QVariant();
            }
            case Qt::TextAlignmentRole:
                return RightAligned(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
            case Qt::BackgroundRole:
                if (column == FView.FSortColumn) {
                    return QBrush(ColourOf(ProgramOptions.ColourSortCol, QPalette::AlternateBase));
                }
                if (column == colName) {
                    return QBrush(ColourOf(ProgramOptions.ColourListView, QPalette::Base));
                }
                return {};
            default:
                return {};
            }
        } catch (const std::exception&) {
            // An item the engine cannot give any more shows empty until the next refresh.
            return {};
        }
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
        if (Orientation != Qt::Horizontal || Section < 0 || Section >= ListColumnCount) {
            return {};
        }
        if (Role == Qt::DisplayRole) {
            // Once detached the view is being destroyed: no call into it any more.
            return ToQt(FDetached ? std::string(SListColumns[static_cast<std::size_t>(Section)])
                                  : FView.ZipViewColumnTitle(Section));
        }
        if (Role == Qt::TextAlignmentRole) {
            return RightAligned(Section) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                         : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& Index) const override {
        return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                               : Qt::NoItemFlags;
    }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // The form's data goes before the Qt children that still ask for rows; from here on
    // the list is empty.
    void Detach() {
        beginResetModel();
        FDetached = true;
        endResetModel();
    }

    // Reorders the rows with Reorder while selection and current row stay on their nodes.
    template <typename F> void Relayout(F&& Reorder) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<int> nodes;
        nodes.reserve(static_cast<std::size_t>(before.size()));
        for (const QModelIndex& i : before) {
            nodes.push_back(FView.FOrder[static_cast<std::size_t>(i.row())]);
        }
        try {
            Reorder(); // reads the directory, which may fail: then the order stays as it was
        } catch (...) {
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
            throw;
        }
        std::vector<int> rowOf(static_cast<std::size_t>(FView.FNodeCount), -1);
        for (std::size_t r = 0; r < FView.FOrder.size(); ++r) {
            rowOf[static_cast<std::size_t>(FView.FOrder[r])] = static_cast<int>(r);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype k = 0; k < before.size(); ++k) {
            after << index(rowOf[static_cast<std::size_t>(nodes[static_cast<std::size_t>(k)])],
                           before[k].column());
        }
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

private:
    static bool RightAligned(int Column) {
        return Column == colSize || Column == colRatio || Column == colPacked;
    }

    TfrmBaseZip& FView;
    bool FDetached = false;
};

// Paints the selection on the first column only unless full-row selection is on, and
// draws horizontal grid lines when asked.
class TZipItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool FullRowSelect = true;
    bool GridLines = false;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override {
        QStyleOptionViewItem opt(Option);
        if (!FullRowSelect && Index.column() != colName) {
            opt.state &= ~QStyle::State_Selected;
        }
        QStyledItemDelegate::paint(Painter, opt, Index);
        if (GridLines) {
            Painter->save();
            Painter->setPen(Option.palette.color(QPalette::Midlight));
            Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
            Painter->restore();
        }
    }
};

// --- The list view ---------------------------------------------------------------------

TZipListView::TZipListView(TfrmBaseZip& View, QWidget* Parent) : QTableView(Parent), FView(View) {
    setShowGrid(false); // the delegate draws grid lines when the options ask for them
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    UpdateRowHeight();
}

void TZipListView::UpdateRowHeight() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Ag");
    const QSize cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(std::max(cell.height(), fontMetrics().height() + 2));
}

void TZipListView::changeEvent(QEvent* Event) {
    QTableView::changeEvent(Event);
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) {
        UpdateRowHeight();
    }
}

QModelIndex TZipListView::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
    QAbstractItemModel* m = model();
    if (m == nullptr || m->rowCount() == 0) {
        return QTableView::moveCursor(Action, Modifiers);
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    switch (Action) {
    case MoveHome:
        return m->index(0, column);
    case MoveEnd:
        return m->index(m->rowCount() - 1, column);
    case MoveLeft:
    case MoveRight:
        horizontalScrollBar()->triggerAction(Action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        return currentIndex();
    default:
        return QTableView::moveCursor(Action, Modifiers);
    }
}

void TZipListView::keyboardSearch(const QString& Search) {
    if (model() == nullptr || model()->rowCount() == 0 || Search.isEmpty()) {
        return;
    }
    const int interval = QApplication::keyboardInputInterval();
    const bool continuing = FTyping.isValid() && FTyping.elapsed() <= interval;
    FTyping.restart();
    FBuffer = continuing ? FBuffer + Search : Search;
    const int rows = model()->rowCount();
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    const int first = continuing ? current : (current + 1) % rows;
    for (int k = 0; k < rows; ++k) {
        const int row = (first + k) % rows;
        for (int column = 0; column < ListColumnCount; ++column) {
            if (isColumnHidden(column)) {
                continue;
            }
            const QModelIndex i = model()->index(row, column);
            if (i.data().toString().startsWith(FBuffer, Qt::CaseInsensitive)) {
                setCurrentIndex(model()->index(row, 0));
                scrollTo(currentIndex());
                return;
            }
        }
    }
}

void TZipListView::startDrag(Qt::DropActions) {
    Guarded([this] { FView.ZipViewStartDrag(); });
}

namespace {

// The data of a drag-out: the entries of the private folder, whose items are extracted
// the first time the drop target asks for the data.
class TDragOutMimeData : public QMimeData {
public:
    TDragOutMimeData(TfrmBaseZip& View, std::string Folder, std::vector<int> Nodes, QList<QUrl> Entries)
        : FView(&View), FFolder(std::move(Folder)), FNodes(std::move(Nodes)), FEntries(std::move(Entries)) {}

    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& Type) const override { return Type == QStringLiteral("text/uri-list"); }

protected:
    QVariant retrieveData(const QString& Type, QMetaType) const override {
        if (Type != QStringLiteral("text/uri-list")) {
            return {};
        }
        if (!FExtracted) {
            FExtracted = true;
            if (FView != nullptr) {
                Guarded([this] { FView->DMTextSourceBeforeDrop(FFolder, FNodes); });
            }
        }
        QByteArray list;
        for (const QUrl& u : FEntries) {
            list += u.toEncoded() + "\r\n";
        }
        return list;
    }

private:
    QPointer<TfrmBaseZip> FView;
    std::string FFolder;
    std::vector<int> FNodes;
    QList<QUrl> FEntries;
    mutable bool FExtracted = false;
};

} // namespace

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
    QHeaderView* header = ZipView->header();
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
    if (Watched == ZipView->header()->viewport() && Event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(Event);
        if (mouse->button() == Qt::LeftButton &&
            ZipView->header()->logicalIndexAt(mouse->position().toPoint()) < 0) {
            Guarded([&] { ZipViewHeaderClick(-1); });
        }
    }
    return TfrmBaseForm::eventFilter(Watched, Event);
}

void TfrmBaseZip::ShowStatusBar() {
    StatusBar->show();
}

void TfrmBaseZip::HideStatusBar() {
    StatusBar->hide();
}

// --- Filling the list -----------------------------------------------------------------

void TfrmBaseZip::RefreshList() {
    THourglass cursor;
    TUpdatesSuspended frozen(ZipView);
    FModel->BeginReset();
    try {
        FNodeCount = 0;
        FOrder.clear();
        FileCount = 0;
        FTotalUnpacked = 0;
        FTotalPacked = 0;
        SelectedCount = 0;
        const int count = std::max(0, GetItemCount());
        // Directory entries are no rows and count for nothing.
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(count));
        TArchiveItem item;
        for (int node = 0; node < count; ++node) {
            GetItem(node, item);
            if (IsDirectoryAttr(static_cast<std::uint8_t>(item.Attributes & 0xFF))) {
                continue;
            }
            order.push_back(node);
            ++FileCount;
            FTotalUnpacked += item.UnpackedSize;
            FTotalPacked += item.PackedSize;
        }
        order.shrink_to_fit();
        FOrder = std::move(order);
        FNodeCount = count;
        SortList();
    } catch (...) {
        FNodeCount = 0;
        FOrder.clear();
        FModel->EndReset();
        throw;
    }
    FModel->EndReset();
}

TItemRec TfrmBaseZip::ItemRecord(int Node, TArchiveItem& Item) {
    TItemRec rec;
    rec.ItemIndex = Node;
    rec.IconIndex = GetFileTypeIconIndex(ExtractFileExt(Item.FileName));
    rec.Name = std::move(Item.FileName);
    rec.Path = std::move(Item.Path);
    rec.TypeName = rec.IconIndex >= 0 ? std::string_view(FTypeNames[static_cast<std::size_t>(rec.IconIndex)])
                                      : std::string_view();
    rec.Modified = Item.Modified;
    rec.Size = Item.UnpackedSize;
    rec.PackedSize = Item.PackedSize;
    rec.Ratio = static_cast<std::uint8_t>(std::clamp(std::trunc(Item.Ratio), 0.0, 255.0));
    rec.MethodIndex = Item.MethodIndex;
    rec.IsDirectory = IsDirectoryAttr(static_cast<std::uint8_t>(Item.Attributes & 0xFF));
    return rec;
}

TItemRec TfrmBaseZip::GetNodeData(int Node) {
    if (Node < 0 || Node >= FNodeCount) {
        throw std::out_of_range("TfrmBaseZip::GetNodeData: no node " + std::to_string(Node));
    }
    TArchiveItem item;
    GetItem(Node, item);
    return ItemRecord(Node, item);
}

void TfrmBaseZip::ClearList() {
    THourglass cursor;
    FModel->BeginReset();
    FileCount = 0;
    FTotalUnpacked = 0;
    FTotalPacked = 0;
    SelectedCount = 0;
    FExtensionIndex.clear();
    FExtensions.clear();
    FTypeNames.clear();
    FImageList.clear();
    FNodeCount = 0;
    FOrder.clear();
    FOrder.shrink_to_fit();
    FModel->EndReset();
}

int TfrmBaseZip::GetFileTypeIconIndex(const std::string& Ext) {
    const std::string key = FromQt(ToQt(Ext).toLower());
    const auto it = FExtensionIndex.find(key);
    if (it != FExtensionIndex.end()) {
        return it->second;
    }
    std::int32_t systemIndex = -1;
    QIcon icon;
    std::string typeName;
    GetFileTypeInfo("file" + key, systemIndex, icon, typeName);
    if (icon.isNull()) {
        return -1; // no icon: nothing cached, asked again next time
    }
    const int index = static_cast<int>(FImageList.size());
    FImageList.push_back(icon);
    FExtensions.push_back(key);
    FTypeNames.push_back(typeName);
    FExtensionIndex.emplace(key, index);
    return index;
}

QIcon TfrmBaseZip::ImageListIcon(int Index) const {
    if (Index < 0 || static_cast<std::size_t>(Index) >= FImageList.size()) {
        return {};
    }
    return FImageList[static_cast<std::size_t>(Index)];
}

std::string TfrmBaseZip::ZipViewColumnTitle(int Column) const {
    return std::string(SListColumns[static_cast<std::size_t>(Column)]);
}

std::string TfrmBaseZip::ZipViewGetText(int Node, int Column) {
    if (Node < 0 || Node >= FNodeCount) {
        throw std::out_of_range("TfrmBaseZip::ZipViewGetText: no node " + std::to_string(Node));
    }
    TArchiveItem item;
    GetItem(Node, item);
    switch (Column) {
    case colName: {
        std::string name =
            ProgramOptions.LowerCaseNames ? FromQt(ToQt(item.FileName).toLower()) : item.FileName;
        if (item.Encrypted) {
            name += '*';
        }
        if (item.Signed) {
            name += '#';
        }
        return name;
    }
    case colType: {
        const int icon = GetFileTypeIconIndex(ExtractFileExt(item.FileName));
        return icon >= 0 ? FTypeNames[static_cast<std::size_t>(icon)] : std::string();
    }
    case colModified:
        return ListDateTimeText(item.Modified);
    case colSize:
        return IntToStrThousands(item.UnpackedSize);
    case colRatio:
        return std::to_string(static_cast<int>(std::clamp(std::trunc(item.Ratio), 0.0, 255.0))) + "%";
    case colPacked:
        return IntToStrThousands(item.PackedSize);
    case colCRC: {
        if (item.CRC == 0) {
            return {};
        }
        char text[16];
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(item.CRC));
        return text;
    }
    case colMethod:
        return std::string(MethodNames[item.MethodIndex < MethodNames.size() ? item.MethodIndex : 0]);
    case colAttributes:
        return AttrToString(static_cast<std::uint8_t>(item.Attributes & 0xFF));
    case colPath:
        return item.Path;
    default:
        return {};
    }
}

int TfrmBaseZip::ZipViewGetImageIndex(int Node, int Column) {
    if (!ProgramOptions.ShowIcons || Column != colName) {
        return -1;
    }
    return GetNodeData(Node).IconIndex;
}

// --- List options ---------------------------------------------------------------------

namespace {

// Values that are among the widest a column shows.
std::vector<std::string> ColumnSampleTexts(int Column) {
    std::vector<std::string> texts;
    switch (Column) {
    case colModified:
        // Every month (their names differ in width), on a two-digit day, before and
        // after noon (for twelve-hour clocks).
        for (int month = 1; month <= 12; ++month) {
            for (int hour : {10, 23}) {
                const QDateTime t(QDate(2026, month, 28), QTime(hour, 58, 58));
                texts.push_back(ListDateTimeText(QDate(1899, 12, 30).daysTo(t.date()) +
                                                 t.time().msecsSinceStartOfDay() / 86400000.0));
            }
        }
        break;
    case colSize:
    case colPacked:
        // Up to ten thousand million bytes, as big as entries of real archives get.
        texts.push_back(IntToStrThousands(9'999'999'999LL));
        break;
    case colRatio:
        texts.push_back("100%");
        break;
    case colCRC:
        for (char digit : std::string_view("0123456789abcdef")) {
            texts.push_back(std::string(8, digit));
        }
        break;
    case colMethod:
        for (std::string_view name : MethodNames) {
            texts.emplace_back(name);
        }
        break;
    case colAttributes:
        texts.push_back(AttrToString(0xFF));
        break;
    default:
        break; // names, types and paths are as long as they are
    }
    return texts;
}

} // namespace

int TfrmBaseZip::ColumnContentWidth(int Column) const {
    const std::vector<std::string> texts = ColumnSampleTexts(Column);
    if (texts.empty()) {
        return 0;
    }
    const QFontMetrics metrics(ZipView->font());
    int widest = 0;
    for (const std::string& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(ToQt(text)));
    }
    // The cell's text margins on both sides, as the list's delegate lays a cell out.
    const int margin = ZipView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ZipView) + 1;
    return std::max(widest + 2 * margin, ZipView->header()->sectionSizeHint(Column));
}

void TfrmBaseZip::ApplyColumnSettings() {
    FApplyingColumns = true;
    for (int c = 0; c < ListColumnCount; ++c) {
        const TColumnRec& column = ProgramOptions.Columns[static_cast<std::size_t>(c)];
        if (column.Visible) {
            ZipView->setColumnHidden(c, false);
            int width = column.Width;
            // The default widths were chosen for another font; a column that still has
            // its default is made wide enough for its longest values. A width the user
            // gave a column stays as it is.
            if (width == DefaultColumn(c).Width) {
                width = std::max(width, ColumnContentWidth(c));
            }
            if (width > 0) {
                ZipView->setColumnWidth(c, width);
            }
        } else {
            ZipView->setColumnHidden(c, true);
        }
    }
    FApplyingColumns = false;
}

void TfrmBaseZip::ZipViewColumnResize(int Column, int NewWidth) {
    if (FApplyingColumns || Column < 0 || Column >= ListColumnCount || NewWidth <= 0 ||
        ZipView->isColumnHidden(Column)) {
        return;
    }
    ProgramOptions.Columns[static_cast<std::size_t>(Column)].Width =
        static_cast<std::uint16_t>(std::min(NewWidth, 0xFFFF));
}

void TfrmBaseZip::ApplyTreeOptions() {
    auto* delegate = static_cast<TZipItemDelegate*>(ZipView->itemDelegate());
    delegate->FullRowSelect = ProgramOptions.FullRowSelect;
    delegate->GridLines = ProgramOptions.ShowGridLines;
    ZipView->viewport()->update();
}

void TfrmBaseZip::ApplyColors() {
    QPalette palette = ZipView->palette();
    palette.setColor(QPalette::Base, ColourOf(ProgramOptions.ColourListView, QPalette::Base));
    palette.setColor(QPalette::Highlight, ColourOf(ProgramOptions.ColourSelBar, QPalette::Highlight));
    palette.setColor(QPalette::Text, ColourOf(ProgramOptions.ColourText, QPalette::Text));
    ZipView->setPalette(palette);
    ZipView->viewport()->update();
}

// --- Sorting --------------------------------------------------------------------------

int TfrmBaseZip::ZipViewCompareNodes(int NodeA, int NodeB, int Column) {
    auto threeWay = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (Column == -1) {
        return threeWay(NodeA, NodeB);
    }
    const TItemRec a = GetNodeData(NodeA);
    const TItemRec b = GetNodeData(NodeB);
    switch (Column) {
    case colName:
    case colType: {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const std::string_view x = Column == colName ? std::string_view(a.Name) : a.TypeName;
        const std::string_view y = Column == colName ? std::string_view(b.Name) : b.TypeName;
        const int c = collator.compare(ToQt(x).toLower(), ToQt(y).toLower());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case colModified:
        return threeWay(a.Modified, b.Modified);
    case colSize:
        return threeWay(a.Size, b.Size);
    case colRatio:
        return threeWay(a.Ratio, b.Ratio);
    case colPacked:
        return threeWay(a.PackedSize, b.PackedSize);
    default:
        return 0;
    }
}

void TfrmBaseZip::SortList() {
    const int column = FSortColumn;
    const bool descending = FSortDirection == sdDescending;
    // Every row's key is read from the directory once, in row order, and kept only while
    // the list sorts: names and types as collation keys, the rest as numbers.
    const std::size_t rows = FOrder.size();
    std::vector<QCollatorSortKey> texts;
    std::vector<double> numbers;
    if (column == colName || column == colType) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        texts.reserve(rows);
        TArchiveItem item;
        for (int node : FOrder) {
            GetItem(node, item);
            QString text;
            if (column == colName) {
                text = ToQt(item.FileName);
            } else {
                const int icon = GetFileTypeIconIndex(ExtractFileExt(item.FileName));
                text = icon >= 0 ? ToQt(FTypeNames[static_cast<std::size_t>(icon)]) : QString();
            }
            texts.push_back(collator.sortKey(text.toLower()));
        }
    } else if (column >= colModified && column <= colPacked) {
        numbers.reserve(rows);
        TArchiveItem item;
        for (int node : FOrder) {
            GetItem(node, item);
            switch (column) {
            case colModified:
                numbers.push_back(item.Modified);
                break;
            case colSize:
                numbers.push_back(static_cast<double>(item.UnpackedSize));
                break;
            case colRatio:
                numbers.push_back(std::clamp(std::trunc(item.Ratio), 0.0, 255.0));
                break;
            default:
                numbers.push_back(static_cast<double>(item.PackedSize));
                break;
            }
        }
    }
    // Sizes as doubles: exact up to 2^53 bytes, beyond anything an archive holds.
    // The rows are sorted as positions into the key vectors, then mapped back to nodes.
    std::vector<int> positions(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        positions[i] = static_cast<int>(i);
    }
    // A strict weak order: equal keys fall back to archive order, in both directions.
    auto less = [&](int a, int b) {
        const auto x = static_cast<std::size_t>(a);
        const auto y = static_cast<std::size_t>(b);
        int c = 0;
        if (!texts.empty()) {
            c = texts[x].compare(texts[y]);
            c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else if (!numbers.empty()) {
            c = numbers[x] < numbers[y] ? -1 : (numbers[y] < numbers[x] ? 1 : 0);
        }
        if (descending) {
            c = -c;
        }
        return c != 0 ? c < 0 : FOrder[x] < FOrder[y];
    };
    // A list already in that order (archive order, most often) needs nothing more.
    if (std::is_sorted(positions.begin(), positions.end(), less)) {
        return;
    }
    std::sort(positions.begin(), positions.end(), less);
    std::vector<int> order(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        order[i] = FOrder[static_cast<std::size_t>(positions[i])];
    }
    FOrder = std::move(order);
}

void TfrmBaseZip::SortByColumn(int Column) {
    if (Column < -1 || Column > colPacked) {
        return; // not a sortable column
    }
    const int column = FSortColumn;
    const TSortDirection direction = FSortDirection;
    if (Column == FSortColumn) {
        FSortDirection = FSortDirection == sdAscending ? sdDescending : sdAscending;
    } else {
        FSortColumn = Column;
        FSortDirection = sdAscending;
    }
    try {
        FModel->Relayout([this] { SortList(); });
    } catch (...) {
        FSortColumn = column;
        FSortDirection = direction;
        throw;
    }
    ZipView->header()->setSortIndicator(FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder
                                                                                   : Qt::DescendingOrder);
    ZipView->viewport()->update();
}

void TfrmBaseZip::SetSort(int Column, TSortDirection Direction) {
    if (Column < -1 || Column > colPacked) {
        return;
    }
    const int column = FSortColumn;
    const TSortDirection direction = FSortDirection;
    FSortColumn = Column;
    FSortDirection = Direction;
    try {
        FModel->Relayout([this] { SortList(); });
    } catch (...) {
        FSortColumn = column;
        FSortDirection = direction;
        throw;
    }
    ZipView->header()->setSortIndicator(FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder
                                                                                   : Qt::DescendingOrder);
    ZipView->viewport()->update();
}

void TfrmBaseZip::ZipViewHeaderClick(int Column) {
    if (Column <= colPacked) {
        SortByColumn(Column);
    } else {
        // Columns that do not sort keep the indicator where the sort is.
        ZipView->header()->setSortIndicator(FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder
                                                                                       : Qt::DescendingOrder);
    }
}

// --- Selection ------------------------------------------------------------------------

std::vector<int> TfrmBaseZip::SelectedNodes() const {
    std::vector<int> nodes;
    const QModelIndexList rows = ZipView->selectionModel()->selectedRows(0);
    nodes.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& i : rows) {
        if (i.row() >= 0 && static_cast<std::size_t>(i.row()) < FOrder.size()) {
            nodes.push_back(FOrder[static_cast<std::size_t>(i.row())]);
        }
    }
    return nodes;
}

int TfrmBaseZip::FocusedNode() const {
    const QModelIndex current = ZipView->currentIndex();
    if (!current.isValid() || current.row() < 0 || static_cast<std::size_t>(current.row()) >= FOrder.size()) {
        return -1;
    }
    return FOrder[static_cast<std::size_t>(current.row())];
}

void TfrmBaseZip::SetNodeName(int Node, const std::string& /*Name*/) {
    if (Node < 0 || Node >= FNodeCount) {
        throw std::out_of_range("TfrmBaseZip::SetNodeName: no node " + std::to_string(Node));
    }
    ZipView->viewport()->update();
}

void TfrmBaseZip::SelectAll() {
    const int rows = FModel->rowCount();
    if (rows == 0) {
        return;
    }
    if (ZipView->selectionModel()->selectedRows(0).size() != rows) {
        ZipView->selectAll();
    }
    ZipView->setFocus();
}

void TfrmBaseZip::UnselectAll() {
    if (FModel->rowCount() == 0) {
        return;
    }
    if (ZipView->selectionModel()->hasSelection()) {
        ZipView->clearSelection();
    }
    ZipView->setFocus();
}

void TfrmBaseZip::InvertSelection() {
    const int rows = FModel->rowCount();
    if (rows == 0) {
        return;
    }
    const QItemSelection all(FModel->index(0, 0), FModel->index(rows - 1, ListColumnCount - 1));
    ZipView->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    ZipView->setFocus();
}

void TfrmBaseZip::ZipViewChange() {
    TMainWindowServices* main = MainWindowServices();
    if (main != nullptr) {
        main->EnableVerifyCommand(false);
        main->EnablePlayCommand(false);
    }
    const std::vector<int> nodes = SelectedNodes();
    SelectedCount = static_cast<std::int64_t>(nodes.size());
    if (nodes.empty()) {
        UpdateStatusTotals();
        return;
    }
    if (nodes.size() == 1) {
        TArchiveItem item;
        GetItem(GetNodeData(nodes.front()).ItemIndex, item);
        FPanels[0]->setText(ToQt(std::string(SOneFileSelected) + SizeText(item.UnpackedSize)));
        if (main != nullptr) {
            main->EnableVerifyCommand(item.Signed);
            if (FViewKind == avkZip || FViewKind == avkAudioZip) {
                main->EnablePlayCommand(IsPlayableAudioItem(item));
            }
        }
        return;
    }
    std::int64_t total = 0;
    for (int node : nodes) {
        TArchiveItem item;
        GetItem(GetNodeData(node).ItemIndex, item);
        total += item.UnpackedSize;
    }
    FPanels[0]->setText(ToQt(std::to_string(nodes.size()) + std::string(SFilesSelected) + SizeText(total)));
}

// --- Status bar and progress ----------------------------------------------------------

void TfrmBaseZip::SetStatusPanelText(int Panel, const std::string& Text) {
    if (Panel >= 0 && Panel < 3) {
        FPanels[Panel]->setText(ToQt(Text));
    }
}

void TfrmBaseZip::UpdateStatusTotals() {
    ClearStatusBar();
    FPanels[0]->setText(ToQt(SNoFilesSelected));
    FPanels[1]->setText(ToQt(std::to_string(FileCount) +
                             std::string(FileCount <= 1 ? STotalFile : STotalFiles) +
                             IntToStrThousands(FTotalUnpacked / 1024) + std::string(SKiloBytes)));
}

void TfrmBaseZip::ClearStatusBar() {
    FPanels[0]->clear();
    FPanels[1]->clear();
    if (!FProgressActive) {
        ProgressBar->hide();
        SetTaskbarProgressState(0);
    }
}

void TfrmBaseZip::ShowOperationPanel() {
    FSavedPanelWidths[0] = FPanels[0]->width() > 0 ? FPanels[0]->maximumWidth() : FSavedPanelWidths[0];
    FSavedPanelWidths[1] = FPanels[1]->width() > 0 ? FPanels[1]->maximumWidth() : FSavedPanelWidths[1];
    for (int i = 0; i < 2; ++i) {
        FPanels[i]->setFixedWidth(0);
        FPanels[i]->hide();
    }
    FPanels[2]->clear();
    FPanels[2]->setFixedWidth(FSavedPanelWidths[0] + FSavedPanelWidths[1]);
    FPanels[2]->show();
}

void TfrmBaseZip::HideOperationPanel() {
    FPanels[2]->setFixedWidth(0);
    FPanels[2]->hide();
    for (int i = 1; i >= 0; --i) {
        FPanels[i]->clear();
        FPanels[i]->setFixedWidth(FSavedPanelWidths[i]);
        FPanels[i]->show();
    }
    UpdateStatusTotals();
}

void TfrmBaseZip::SetOperationText(const std::string& Text) {
    FPanels[2]->setText(ToQt(Text));
}

std::string TfrmBaseZip::StatusPanelText(int Panel) const {
    return Panel >= 0 && Panel < 3 ? FromQt(FPanels[Panel]->text()) : std::string();
}

bool TfrmBaseZip::StatusPanelVisible(int Panel) const {
    return Panel >= 0 && Panel < 3 && !FPanels[Panel]->isHidden();
}

int TfrmBaseZip::StatusPanelWidth(int Panel) const {
    return Panel >= 0 && Panel < 3 ? FPanels[Panel]->maximumWidth() : 0;
}

void TfrmBaseZip::ShowProgress() {
    FProgressActive = true;
    FProgressShown.invalidate();
    ProgressBar->show();
    ProgressBar->setValue(0);
    SetTaskbarProgressValue(0, 100);
    SetTaskbarProgressState(2);
}

void TfrmBaseZip::HideProgress() {
    FProgressActive = false;
    ProgressBar->hide();
    SetTaskbarProgressState(0);
}

void TfrmBaseZip::SetProgress(double Percent) {
    const int value = static_cast<int>(std::clamp(std::trunc(Percent), 0.0, 100.0));
    const bool due = !FProgressShown.isValid() || value >= 100 || value < ProgressBar->value() ||
                     FProgressShown.hasExpired(ProgressIntervalMs);
    if (!due) {
        return;
    }
    FProgressShown.start();
    ProgressBar->setValue(value);
    SetTaskbarProgressValue(static_cast<std::uint64_t>(value), 100);
    ProgressBar->repaint();
    QCoreApplication::processEvents();
}

void TfrmBaseZip::SetBusyCursor() {
    if (++FCursorDepth == 1) {
        ZipView->setCursor(Qt::WaitCursor);
    }
}

void TfrmBaseZip::SetNormalCursor() {
    FCursorDepth = 0;
    ZipView->unsetCursor();
}

// --- Context menu ---------------------------------------------------------------------

void TfrmBaseZip::EnableContextMenu() {
    if (FContextMenuEnabled) {
        return;
    }
    FContextMenuEnabled = true;
    ZipView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ZipView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& Pos) { Guarded([&] { ZipViewPopupMenu(Pos); }); });
}

void TfrmBaseZip::DisableContextMenu() {
    if (!FContextMenuEnabled) {
        return;
    }
    FContextMenuEnabled = false;
    disconnect(ZipView, &QWidget::customContextMenuRequested, this, nullptr);
    ZipView->setContextMenuPolicy(Qt::NoContextMenu);
}

void TfrmBaseZip::FillPopupMenu(QMenu& Menu) {
    TMainWindowServices* main = MainWindowServices();
    if (main == nullptr) {
        return;
    }
    const std::vector<QAction*> commands = main->PopupCommands();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i == 2 || i == 5 || i == 8) {
            Menu.addSeparator();
        }
        Menu.addAction(commands[i]);
    }
    AssignMenuMnemonics(&Menu);
}

void TfrmBaseZip::ZipViewPopupMenu(const QPoint& Pos) {
    QMenu menu(this);
    FillPopupMenu(menu);
    if (menu.actions().isEmpty()) {
        return;
    }
    PopupMenuPopup(menu);
    menu.exec(ZipView->viewport()->mapToGlobal(Pos));
}

void TfrmBaseZip::PopupMenuPopup(QMenu& Menu) {
    const bool any = ZipView->selectionModel()->hasSelection();
    for (QAction* a : Menu.actions()) {
        if (!a->isSeparator()) {
            a->setEnabled(any);
        }
    }
    TMainWindowServices* main = MainWindowServices();
    if (main != nullptr && main->CurrentViewKind() != avkZip) {
        const std::vector<QAction*> commands = main->PopupCommands();
        if (commands.size() > 4) {
            commands[2]->setEnabled(false); // Delete...
            commands[4]->setEnabled(false); // Rename...
        }
    }
}

// --- Opening items --------------------------------------------------------------------

bool TfrmBaseZip::IsPlayableAudioItem(const TArchiveItem& Item) {
    if (Item.MethodIndex == 26) {
        return true; // WavPack
    }
    if (Item.MethodIndex != 1) {
        return false;
    }
    const std::string ext = LowerExt(Item.FileName);
    return ext == ".wav" || ext == ".wave" || ext == ".mp3" || ext == ".wma" || ext == ".flac";
}

std::string TfrmBaseZip::ViewTempFolder() {
    return IncludeTrailingPathDelimiter(GetProcessTempFolder());
}

void TfrmBaseZip::ZipViewDblClick() {
    const std::vector<int> nodes = SelectedNodes();
    if (nodes.size() != 1) {
        return;
    }
    TArchiveItem item;
    GetItem(GetNodeData(nodes.front()).ItemIndex, item);
    const std::string folder = ViewTempFolder();
    {
        THourglass cursor;
        // The item by its exact name: as a mask it could reach other entries.
        ExtractFileList({item.Path + item.FileName}, folder, true, false);
    }
    SetTaskbarProgressValue(0, 100);
    // The name the extraction gave the file on disk (control bytes replaced).
    const std::string onDisk = SafeEntryPath(item.FileName);
    if (onDisk.empty()) {
        return;
    }
    const std::string extracted = folder + onDisk;
    if (TMainWindowServices* main = MainWindowServices()) {
        main->AddTempFile(extracted);
    }
    OpenFileWithAssociation(extracted);
}

bool TfrmBaseZip::OpenFileWithAssociation(const std::string& FileName) {
    std::string progId, description, command;
    if (GetFileAssociation(ExtractFileExt(FileName), progId, description, command)) {
        return DesktopServices().OpenDocument(FileName) != 0;
    }
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    r.Text = std::string(SNoAssociatedProgram);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    if (DesktopServices().MessageBox(r) != mrYes) {
        return false;
    }
    return ShowInternalViewer(FileName);
}

// --- Dragging items out ---------------------------------------------------------------

std::string TfrmBaseZip::NextDragOutFolder() const {
    const std::string base = ViewTempFolder() + "VKS";
    std::string name = base + ".TMP";
    for (int n = 1; FileExists(name); ++n) {
        name = base + "F" + std::to_string(n) + ".TMP";
    }
    return name;
}

std::unique_ptr<QMimeData> TfrmBaseZip::CreateDragOutData() {
    if (BusyFlag != 0) {
        return nullptr;
    }
    const std::vector<int> nodes = SelectedNodes();
    if (nodes.empty()) {
        return nullptr;
    }
    const std::string folder = NextDragOutFolder();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        std::filesystem::remove_all(folder, ec);
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return nullptr;
    }
    if (std::find(FDragOutFolders.begin(), FDragOutFolders.end(), folder) == FDragOutFolders.end()) {
        FDragOutFolders.push_back(folder);
    }
    // One entry per name the extraction makes at the top of the folder.
    QList<QUrl> entries;
    std::set<std::string> seen;
    for (int node : nodes) {
        TArchiveItem item;
        GetItem(GetNodeData(node).ItemIndex, item);
        const std::vector<std::string> parts = SafeEntryPathComponents(item.Path + item.FileName);
        const std::string top = parts.empty() ? std::string() : parts.front();
        if (!top.empty() && seen.insert(top).second) {
            entries << QUrl::fromLocalFile(ToQt(folder + "/" + top));
        }
    }
    return std::make_unique<TDragOutMimeData>(*this, folder, nodes, entries);
}

void TfrmBaseZip::ZipViewStartDrag() {
    std::unique_ptr<QMimeData> data = CreateDragOutData();
    if (!data) {
        return;
    }
    SuspendDropTarget();
    try {
        auto* drag = new QDrag(ZipView); // owned by the list until the drag ends
        drag->setMimeData(data.release());
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    } catch (...) {
        ResumeDropTarget();
        throw;
    }
    ResumeDropTarget();
}

void TfrmBaseZip::DMTextSourceBeforeDrop(const std::string& Folder, const std::vector<int>& Nodes) {
    QWidget* front = MainWindowServices() != nullptr ? MainWindowServices()->MainWindow() : window();
    if (front != nullptr) {
        front->raise();
        front->activateWindow();
    }
    struct TRestore {
        TfrmBaseZip& View;
        ~TRestore() {
            View.SetNormalCursor();
            View.HideProgress();
            BusyFlag = 0;
        }
    } restore{*this};
    BusyFlag = 1;
    SetBusyCursor();
    ShowProgress();
    if (FViewKind == avkSevenZip) {
        std::vector<int> indices;
        for (int node : Nodes) {
            indices.push_back(GetNodeData(node).ItemIndex);
        }
        ExtractItemsForDrag(indices, Folder);
    } else {
        std::vector<std::string> names;
        for (int node : Nodes) {
            TArchiveItem item;
            GetItem(GetNodeData(node).ItemIndex, item);
            names.push_back(item.Path + item.FileName);
        }
        ExtractFileList(names, Folder, true, true);
    }
}

void TfrmBaseZip::ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder) {
    std::vector<std::string> names;
    for (int index : ItemIndices) {
        TArchiveItem item;
        GetItem(index, item);
        names.push_back(item.Path + item.FileName);
    }
    ExtractFileList(names, Folder, true, true);
}

// --- The archive file itself ----------------------------------------------------------

bool TfrmBaseZip::CopyArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool ok = CopyFileWithAttributes(source, NewName);
    OpenArchive(source);
    return ok;
}

bool TfrmBaseZip::MoveArchiveTo(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    if (!CopyFileWithAttributes(source, NewName)) {
        OpenArchive(source);
        return false;
    }
    const bool deleted = DeleteFile(source);
    OpenArchive(NewName);
    return deleted;
}

bool TfrmBaseZip::DeleteArchiveFile() {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool deleted = !source.empty() && MoveFileToTrash(source);
    if (!deleted) {
        OpenArchive(source);
    }
    return deleted;
}

bool TfrmBaseZip::RenameArchiveFile(const std::string& NewName) {
    const std::string source = FArchiveFileName;
    TUpdatesSuspended frozen(ZipView);
    CloseArchive(false);
    const bool renamed = !source.empty() && RenameFileNoReplace(source, NewName);
    OpenArchive(renamed ? NewName : source);
    return renamed;
}

// --- Printing -------------------------------------------------------------------------

std::string TfrmBaseZip::ppJITPipelineGetDataSetName() {
    return std::string(SReportDataSet);
}

void TfrmBaseZip::ResetPrintCursor() {
    FPrintRecord = 0;
    FPrintRow = 0;
}

std::string TfrmBaseZip::ppJITPipelineGetFieldValue(int RecordIndex, const std::string& FieldName) {
    if (RecordIndex != FPrintRecord) {
        FPrintRecord = RecordIndex;
        ++FPrintRow;
    }
    if (FPrintRow >= FOrder.size()) {
        return {};
    }
    TArchiveItem item;
    GetItem(FOrder[FPrintRow], item);
    const TItemRec rec = ItemRecord(FOrder[FPrintRow], item);
    const std::string field = FromQt(ToQt(FieldName).toUpper());
    if (field == "FILENAME") {
        return rec.Name;
    }
    if (field == "FILETYPE") {
        return std::string(rec.TypeName);
    }
    if (field == "FILEMODIFIED") {
        return ListDateTimeText(rec.Modified);
    }
    if (field == "FILESIZE") {
        return IntToStrThousands(rec.Size);
    }
    if (field == "FILERATIO") {
        return std::to_string(rec.Ratio) + "%";
    }
    return {};
}

void TfrmBaseZip::PrintList(const std::string& ArchiveName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(ToQt(SReportDocumentName));
    TPrintDialogRequest request;
    request.Owner = MainWindowHandle;
    request.PdfFileName = ExtractFilePath(ArchiveName) + StripFileExt(ExtractFileName(ArchiveName)) + ".pdf";
    if (!DesktopServices().PrintDialog(request, printer)) {
        return;
    }
    PrintListTo(printer, ArchiveName);
}

void TfrmBaseZip::PrintListTo(QPagedPaintDevice& Device, const std::string& ArchiveName) {
    Device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&Device)) {
        throw Exception("The list could not be printed");
    }
    const QRect page = Device.pageLayout().paintRectPixels(Device.logicalDpiX());
    const QRect area(0, 0, page.width(), page.height());
    QFont font(QStringLiteral("Arial"), 9);
    painter.setFont(font);
    const int line = painter.fontMetrics().height() * 6 / 5;
    const int headerHeight = line * 2;
    const int footerHeight = line * 2;
    const int rowsPerPage = std::max(1, (area.height() - headerHeight - footerHeight) / line);
    const int records = static_cast<int>(FOrder.size());
    const int pages = std::max(1, (records + rowsPerPage - 1) / rowsPerPage);
    // Column bands: name, type, modified, size (right), ratio (right).
    const int w = area.width();
    const int x[6] = {0, w * 38 / 100, w * 60 / 100, w * 78 / 100, w * 90 / 100, w};
    const int flags[5] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
    const QString printed = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);

    ResetPrintCursor();
    int record = 0;
    for (int p = 1; p <= pages; ++p) {
        if (p > 1 && !Device.newPage()) {
            break;
        }
        QFont bold = font;
        bold.setBold(true);
        painter.setFont(bold);
        for (int c = 0; c < 5; ++c) {
            painter.drawText(QRect(x[c], 0, x[c + 1] - x[c] - line / 2, line), flags[c] | Qt::AlignVCenter,
                             ToQt(SReportHeaders[static_cast<std::size_t>(c)]));
        }
        painter.drawLine(0, line + line / 4, w, line + line / 4);
        painter.setFont(font);
        int y = headerHeight;
        for (int r = 0; r < rowsPerPage && record < records; ++r, ++record) {
            for (int c = 0; c < 5; ++c) {
                const std::string value = ppJITPipelineGetFieldValue(
                    record, std::string(SReportFields[static_cast<std::size_t>(c)]));
                const QRect cell(x[c], y, x[c + 1] - x[c] - line / 2, line);
                painter.drawText(cell, flags[c] | Qt::AlignVCenter,
                                 painter.fontMetrics().elidedText(ToQt(value), Qt::ElideRight, cell.width()));
            }
            y += line;
        }
        const int footerTop = area.height() - line;
        painter.drawText(QRect(0, footerTop, w / 3, line), Qt::AlignLeft | Qt::AlignVCenter, printed);
        painter.drawText(QRect(w / 3, footerTop, w / 3, line), Qt::AlignHCenter | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(ToQt(ArchiveName), Qt::ElideMiddle, w / 3));
        painter.drawText(QRect(2 * w / 3, footerTop, w / 3, line), Qt::AlignRight | Qt::AlignVCenter,
                         ToQt(Format(SReportPageFormat, {std::int64_t{p}, std::int64_t{pages}})));
    }
    painter.end();
}

} // namespace vesk
