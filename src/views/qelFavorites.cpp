/*
 * Lists the favourite archives from ProgramOptions.Favorites in three columns (name, date, folder)
 * and lets the user open, add or delete them. FRows is the model. FillList rebuilds it from the
 * stored favourites that pass the file-type filter and still exist, SortRows orders it, and
 * ShowRows redraws the view from it. As a result, row i of the view is always FRows[i], and
 * GetSelectedFile maps the current item back by position. Add and Delete change
 * ProgramOptions.Favorites and then refill or edit FRows; Open and double-click close the dialog
 * with mrOk.
 */
#include "qelFavorites.h"

#include "qelBaseZipFrm.h"
#include "qelDeleteFav.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vesk {

namespace {

// Extensions are compared in lower case, so ".ZIP" and ".zip" count as the same.
QString LowerExt(const std::string& Name) {
    return ToQt(ExtractFileExt(Name)).toLower();
}

int CompareNoCase(const std::string& A, const std::string& B) {
    return ToQt(A).compare(ToQt(B), Qt::CaseInsensitive);
}

// Filter is cbFileType's position. 0 takes .zip and .zipx, 1 takes whatever IsArchiveExtension
// accepts, and every other value, -1 included, takes .uue and .xxe.
bool TakenByFilter(const QString& Ext, int Filter) {
    switch (Filter) {
    case 0:
        return Ext == QStringLiteral(".zip") || Ext == QStringLiteral(".zipx");
    case 1:
        return IsArchiveExtension(FromQt(Ext));
    default:
        return Ext == QStringLiteral(".uue") || Ext == QStringLiteral(".xxe");
    }
}

} // namespace

// Names with the same extension are compared whole, ignoring case. Otherwise only the parts
// StripFileExt leaves are compared, so "a.zip" and "a.rar" compare equal and the stable sort keeps
// their previous order, while "b.rar" still sorts after "a.zip".
int CompareFavoriteNames(const std::string& A, const std::string& B) {
    if (LowerExt(A) == LowerExt(B)) {
        return CompareNoCase(A, B);
    }
    return CompareNoCase(StripFileExt(A), StripFileExt(B));
}

TfrmFavorites::TfrmFavorites(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmFavorites"));
    setWindowTitle(ToQt(SFavoritesCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);

    auto* sortedBy = new QLabel(ToQt(SFavoritesSortedBy), this);
    // Starts by naming the date sort, which FillList applies to every fill that has rows.
    lblSortType = new QLabel(ToQt(SFavoritesSortTypes[1]), this);
    lblSortType->setObjectName(QStringLiteral("lblSortType"));
    ListView = new QTreeWidget(this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setRootIsDecorated(false);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setHeaderLabels(
        {ToQt(SFavoritesColumns[0]), ToQt(SFavoritesColumns[1]), ToQt(SFavoritesColumns[2])});
    ListView->header()->setSectionsClickable(true);
    // The header's own indicator stays hidden; the order comes from SortRows and is named in
    // lblSortType instead.
    ListView->header()->setSortIndicatorShown(false);
    ListView->setColumnWidth(0, 100);
    ListView->setColumnWidth(1, 120);
    ListView->setColumnWidth(2, 120);
    auto* fileNameCaption = new QLabel(ToQt(SFavoritesFileName), this);
    lblFilename = new QLabel(this);
    lblFilename->setObjectName(QStringLiteral("lblFilename"));
    // Stays hidden until SelectRow first shows a path.
    lblFilename->setVisible(false);
    auto* typeCaption = new QLabel(ToQt(SFavoritesFilesOfType), this);
    cbFileType = new QComboBox(this);
    cbFileType->setObjectName(QStringLiteral("cbFileType"));
    for (const auto t : SFavoritesTypes) {
        cbFileType->addItem(ToQt(t));
    }
    btnOpen = new QPushButton(ToQt(SFavoritesOpen), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnOpen->setDefault(true);
    // Open and Delete stay disabled until a fill yields rows.
    btnOpen->setEnabled(false);
    btnCancel = new QPushButton(ToQt(SFavoritesCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnAdd = new QPushButton(ToQt(SFavoritesAdd), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnDelete = new QPushButton(ToQt(SFavoritesDelete), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setEnabled(false);
    btnHelp = new QPushButton(ToQt(SHelpButton), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));

    auto* layout = new QGridLayout(this);
    // One blank between the two labels, as in a sentence: the layout's own spacing
    // looked like two.
    auto* sortLine = new QHBoxLayout;
    sortLine->setSpacing(0);
    sortLine->addWidget(sortedBy);
    sortLine->addSpacing(sortedBy->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    sortLine->addWidget(lblSortType);
    sortLine->addStretch();
    layout->addLayout(sortLine, 0, 0);
    layout->addWidget(ListView, 1, 0);
    auto* fileLine = new QHBoxLayout;
    fileLine->addWidget(fileNameCaption);
    fileLine->addWidget(lblFilename, 1);
    layout->addLayout(fileLine, 2, 0);
    auto* typeLine = new QHBoxLayout;
    typeCaption->setBuddy(cbFileType);
    typeLine->addWidget(typeCaption);
    typeLine->addWidget(cbFileType, 1);
    layout->addLayout(typeLine, 3, 0);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {btnOpen, btnCancel, btnAdd, btnDelete, btnHelp}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons, 0, 1, 4, 1);
    resize(476, 393);

    connect(btnOpen, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Guarded([this] { btnDeleteClick(); }); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(ListView, &QTreeWidget::itemClicked, this, [this] { ListViewClick(); });
    connect(ListView, &QTreeWidget::currentItemChanged, this, [this] { ListViewChange(); });
    connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { ListViewDblClick(); });
    connect(ListView->header(), &QHeaderView::sectionClicked, this,
            [this](int Column) { ListViewColumnClick(Column); });
    // activated fires only on the user's choice, so FormCreate's setCurrentIndex does not refill
    // the list.
    connect(cbFileType, qOverload<int>(&QComboBox::activated), this, [this] { cbFileTypeChange(); });
    FormCreate();
}

// Position 1 of the filter takes archives in general. SortForward starts false so that the first
// date sort, which flips it, comes out with SortForward true.
void TfrmFavorites::FormCreate() {
    SortForward = false;
    FileTypeFilter = 1;
    cbFileType->setCurrentIndex(1);
}

void TfrmFavorites::FormShow() {
    FillList(0);
}

// Returns an empty string unless a row is current and selected. The item's position in the view
// indexes FRows directly, which relies on ShowRows having built the view from FRows in order; the
// bound check covers a view and FRows that are out of step.
std::string TfrmFavorites::GetSelectedFile() const {
    const QTreeWidgetItem* item = ListView->currentItem();
    if (item == nullptr || !item->isSelected()) {
        return std::string();
    }
    const auto row =
        static_cast<std::size_t>(ListView->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)));
    return row < FRows.size() ? FRows[row].Folder + FRows[row].Name : std::string();
}

// Full paths, in the order shown.
std::vector<std::string> TfrmFavorites::RowFiles() const {
    std::vector<std::string> files;
    for (const TRow& r : FRows) {
        files.push_back(r.Folder + r.Name);
    }
    return files;
}

void TfrmFavorites::ShowRows() {
    // Signals are blocked so that clearing and refilling the view does not run ListViewChange for
    // each intermediate current item.
    const QSignalBlocker block(ListView);
    ListView->clear();
    for (const TRow& r : FRows) {
        const TDateTime time = DosDateTimeToDateTimeValue(r.Stamp);
        auto* item = new QTreeWidgetItem(
            ListView, {PathToQt(r.Name), ToQt(ListDateTimeText(time)), PathToQt(r.Folder)});
        // The DOS stamp is also stored on the row's item under Qt::UserRole, in column 0.
        item->setData(0, Qt::UserRole, static_cast<uint>(r.Stamp));
    }
}

// Used before a refill so that a filter with no matches leaves the buttons disabled, since
// FillList only ever enables them.
void TfrmFavorites::ClearRows() {
    FRows.clear();
    {
        const QSignalBlocker block(ListView);
        ListView->clear();
    }
    lblFilename->clear();
    btnOpen->setEnabled(false);
    btnDelete->setEnabled(false);
}

void TfrmFavorites::SelectRow(int Row) {
    // Out-of-range rows, including -1, are ignored, so callers may pass any index.
    if (Row < 0 || Row >= ListView->topLevelItemCount()) {
        return;
    }
    QTreeWidgetItem* item = ListView->topLevelItem(Row);
    ListView->setCurrentItem(item);
    item->setSelected(true);
    ListView->scrollToItem(item);
    lblFilename->setText(PathToQt(GetSelectedFile()));
    lblFilename->setVisible(true);
    ListView->setFocus();
}

// Each stored path is kept only if its extension passes FileTypeFilter and the file still exists.
// FRows holds the name and folder separately, plus the DOS timestamp, with a negative FileAgeDos
// result clamped to 0.
void TfrmFavorites::FillList(int SelectAt) {
    FRows.clear();
    for (const std::string& path : ProgramOptions.Favorites) {
        if (!TakenByFilter(LowerExt(path), FileTypeFilter) || !FileExists(path)) {
            continue;
        }
        const std::int64_t stamp = FileAgeDos(path);
        FRows.push_back({ExtractFileName(path), ExtractFilePath(path),
                         static_cast<std::uint32_t>(std::max<std::int64_t>(stamp, 0))});
    }
    ShowRows();
    if (FRows.empty()) {
        return;
    }
    btnOpen->setEnabled(true);
    btnDelete->setEnabled(true);
    // Resetting SortForward to false makes the call below flip it to true, so every fill sorts by
    // date, newest first.
    SortForward = false;
    ListViewColumnClick(1);
    SelectRow(SelectAt);
}

void TfrmFavorites::SortRows() {
    const int column = SortColumn;
    const bool forward = SortForward;
    // stable_sort keeps rows that compare equal, such as files with the same stamp, in their
    // previous order.
    std::stable_sort(FRows.begin(), FRows.end(), [column, forward](const TRow& A, const TRow& B) {
        switch (column) {
        case 0: {
            const int c = CompareFavoriteNames(A.Name, B.Name);
            return forward ? c < 0 : c > 0;
        }
        case 1:
            // Dates run opposite to text: forward puts the larger DOS stamp, the newer file,
            // first, while forward names and folders are ascending.
            return forward ? A.Stamp > B.Stamp : A.Stamp < B.Stamp;
        default: {
            const int c = CompareFavoriteNames(A.Folder + A.Name, B.Folder + B.Name);
            return forward ? c < 0 : c > 0;
        }
        }
    });
}

// Each click toggles SortForward, whether or not the column changed. After a fill, SortForward is
// true, so a first click on Name sets it false and sorts names Z to A. Columns outside 0 to 2 are
// ignored, which also keeps the SFavoritesSortTypes index in range.
void TfrmFavorites::ListViewColumnClick(int Column) {
    if (Column < 0 || Column > 2) {
        return;
    }
    // Read before SortRows and ShowRows, because rebuilding the view clears the selection.
    const std::string selected = GetSelectedFile();
    SortColumn = Column;
    SortForward = !SortForward;
    lblSortType->setText(ToQt(SFavoritesSortTypes[Column]));
    SortRows();
    ShowRows();
    // The selected favourite stays selected at its new place.
    for (std::size_t i = 0; i < FRows.size() && !selected.empty(); ++i) {
        if (FRows[i].Folder + FRows[i].Name == selected) {
            SelectRow(static_cast<int>(i));
        }
    }
}

// Only a click updates the buttons; moving by keyboard changes just the label, through
// ListViewChange.
void TfrmFavorites::ListViewClick() {
    const std::string file = GetSelectedFile();
    lblFilename->setText(PathToQt(file));
    btnOpen->setEnabled(!file.empty());
    btnDelete->setEnabled(!file.empty());
}

void TfrmFavorites::ListViewChange() {
    lblFilename->setText(PathToQt(GetSelectedFile()));
}

void TfrmFavorites::ListViewDblClick() {
    done(mrOk);
}

// A new filter drops every row and refills the list; the first row of the result is selected.
void TfrmFavorites::cbFileTypeChange() {
    FileTypeFilter = cbFileType->currentIndex();
    ClearRows();
    FillList(0);
}

// The chosen file is added to the stored favourites only if it exists. After the refill it is
// selected if the current filter shows it; otherwise it is stored but not listed.
void TfrmFavorites::btnAddClick() {
    TFileDialogRequest request;
    request.Owner = this;
    request.Title = std::string(SFavoritesAddTitle);
    request.DefaultExt = std::string(SFavoritesAddExt);
    request.InitialDir = ProgramOptions.ZipDir;
    request.Filter = std::string(SFavoritesAddFilter);
    request.FilterIndex = SFavoritesAddFilterIndex;
    std::string file;
    if (!DesktopServices().OpenFileDialog(request, file) || !FileExists(file)) {
        return;
    }
    ProgramOptions.Favorites.Add(file);
    ClearRows();
    FillList(0);
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].Folder + FRows[i].Name == file) {
            SelectRow(static_cast<int>(i));
        }
    }
}

// TfrmDeleteFav lets the user choose between deleting the selected favourite and deleting all of
// them.
void TfrmFavorites::btnDeleteClick() {
    TfrmDeleteFav ask(this);
    if (ask.exec() != mrOk) {
        return;
    }
    if (ask.DeleteSelectedOnly()) {
        const std::string file = GetSelectedFile();
        if (file.empty()) {
            return;
        }
        // A non-empty GetSelectedFile means there is a current, selected item, so the row found
        // below is a valid index into FRows.
        const int index = ProgramOptions.Favorites.IndexOf(file);
        if (index >= 0) {
            ProgramOptions.Favorites.Delete(static_cast<std::size_t>(index));
        }
        const int row = ListView->indexOfTopLevelItem(ListView->currentItem());
        FRows.erase(FRows.begin() + row);
        ShowRows();
        if (FRows.empty()) {
            lblFilename->clear();
            btnOpen->setEnabled(false);
            btnDelete->setEnabled(false);
        } else {
            // Selects the row above the deleted one, or the new first row: deleting row 3 selects
            // row 2, and deleting row 0 selects row 0.
            SelectRow(std::max(0, row - 1));
        }
        return;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SFavoritesDeleteAll);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNo;
    // Clearing empties the whole stored list, including favourites that the current filter hides
    // or whose files are missing.
    if (DesktopServices().MessageBox(r) == mrYes) {
        ClearRows();
        ProgramOptions.Favorites.Clear();
    }
}

void TfrmFavorites::btnHelpClick() {
    ShowFormHelp(this, SFavoritesHelpTopic);
}

// Spontaneous shows, such as restoring the window, keep the list and its position; only a show
// from the program refills the list and selects the first row.
void TfrmFavorites::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterFormOnMainForm(this);
    }
}

} // namespace vesk
