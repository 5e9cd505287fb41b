/*
 * Shows the dialog in which files, folders or masks are picked for a new CAB archive, along with
 * the method and options of the build. One QStandardItemModel holds the listed folder and feeds a
 * tree view and an icon view that share one selection model; ChangeFolder refills it and the
 * folder box, and records each folder left in FHistory for Go Back. Add and Cancel both end in
 * done, where FormCloseQuery either turns the name box or the list selection into full paths in
 * FSelection and lets the dialog close, or enters a folder or filters the list and keeps it open.
 * FFilling, FTyped and FEdited, shared by the handlers, tell a refill, program-set text and the
 * user's typing apart. FormShow loads the option boxes from ProgramOptions when the dialog
 * appears; GetFileList and the flag fields are read after it closes.
 */
#include "qelAddCabFiles.h"

#include "AkUtils.h"
#include "qelAddFiles.h"
#include "qelBaseZipFrm.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SysUtils.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace vesk {

namespace {

// A listed entry's full path sits on its name cell under PathRole and its folder flag under
// FolderRole, so a row's path need not be rebuilt from its shown text.
constexpr int PathRole = Qt::UserRole + 1;
constexpr int FolderRole = Qt::UserRole + 2;

// "/" alone: a backslash is a character of a Linux file name.
bool IsSeparator(char C) {
    return C == '/';
}

std::string LowerAscii(std::string S) {
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') {
            // Only A to Z change, by adding 32 ('A', 65, becomes 'a', 97); bytes above 127 stay,
            // so only ASCII letters match without case.
            c = static_cast<char>(c + 32);
        }
    }
    return S;
}

// The folder part of Text: up to and including its last separator.
std::string FolderPart(const std::string& Text) {
    // 'docs/a.txt' gives 'docs/', '/a.txt' gives '/', and a text without '/' gives an empty
    // string.
    const std::size_t at = Text.rfind('/');
    return at == std::string::npos ? std::string() : Text.substr(0, at + 1);
}

// An absolute name without its "." parts ("~/./x" typed), so that the list shows the
// folder as it is; ".." and the rest stay for the system to read.
std::string WithoutDotParts(std::string Path) {
    // Each '/./' loses its first two characters, so '/home/./x' becomes '/home/x', and '/a/././b'
    // becomes '/a/b' over two rounds.
    for (std::size_t at; (at = Path.find("/./")) != std::string::npos;) {
        Path.erase(at, 2);
    }
    // '/a/.' becomes '/a'; '/.' loses only its dot, so the root '/' stays.
    if (Path.size() >= 2 && Path.compare(Path.size() - 2, 2, "/.") == 0) {
        Path.erase(Path.size() - (Path.size() > 2 ? 2 : 1));
    }
    return Path;
}

// Characters no name may hold, and separators doubled past the start.
bool IsInvalidName(const std::string& Text) {
    if (Text.find_first_of("<>|") != std::string::npos) {
        return true;
    }
    // Pairs are checked from index 2 on, so separators at indexes 0 and 1 or 1 and 2 pass: '//srv'
    // and 'a//b' are taken, 'abc//d' is refused.
    for (std::size_t i = 2; i + 1 < Text.size(); ++i) {
        if (IsSeparator(Text[i]) && IsSeparator(Text[i + 1])) {
            return true;
        }
    }
    return false;
}

} // namespace

// All widgets and connections exist when the constructor returns; the list stays empty until
// SetFolder or the first show.
TfrmAddCabFiles::TfrmAddCabFiles(QWidget* Owner) : TMyCustomForm(Owner) {
    FormCreate();
}

TfrmAddCabFiles::~TfrmAddCabFiles() = default;

void TfrmAddCabFiles::FormCreate() {
    setObjectName(QStringLiteral("frmAddCabFiles"));
    setWindowTitle(ToQt(SAddCabCaption));
    resize(483, 551);
    auto* layout = new QVBoxLayout(this);

    gbSelectFiles = new QGroupBox(ToQt(SAddCabSelectFiles), this);
    gbSelectFiles->setObjectName(QStringLiteral("gbSelectFiles"));
    auto* select = new QGridLayout(gbSelectFiles);
    auto* lookIn = new QHBoxLayout;
    ShellCombo = new QComboBox(gbSelectFiles);
    ShellCombo->setObjectName(QStringLiteral("ShellCombo"));
    lookIn->addWidget(CaptionLabel(SAddCabLookIn, ShellCombo, gbSelectFiles));
    lookIn->addWidget(ShellCombo, 1);
    const auto tool = [&](const char* Name, std::string_view Hint, QStyle::StandardPixmap Icon) {
        auto* b = new QToolButton(gbSelectFiles);
        b->setObjectName(QString::fromLatin1(Name));
        b->setToolTip(ToQt(Hint));
        b->setIcon(style()->standardIcon(Icon));
        b->setAutoRaise(true);
        lookIn->addWidget(b);
        return b;
    };
    sbGoBack = tool("sbGoBack", SAddCabGoBack, QStyle::SP_ArrowBack);
    sbGoBack->setEnabled(false);
    sbMoveUp = tool("sbMoveUp", SAddCabMoveUp, QStyle::SP_FileDialogToParent);
    sbCreateFolder = tool("sbCreateFolder", SAddCabCreateFolder, QStyle::SP_FileDialogNewFolder);
    sbViewDetails = tool("sbViewDetails", SAddCabViewMenu, QStyle::SP_FileDialogDetailedView);
    select->addLayout(lookIn, 0, 0, 1, 2);

    ViewPopupMenu = new QMenu(this);
    ViewPopupMenu->setObjectName(QStringLiteral("ViewPopupMenu"));
    // The action group makes the four view choices exclusive; Details is checked because the tree,
    // added first to ShellViews, is the view shown at the start.
    auto* group = new QActionGroup(ViewPopupMenu);
    const auto item = [&](const char* Name, std::string_view Caption) {
        QAction* a = ViewPopupMenu->addAction(ToQt(Caption));
        a->setObjectName(QString::fromLatin1(Name));
        a->setCheckable(true);
        group->addAction(a);
        return a;
    };
    mnuBigIcons = item("mnuBigIcons", SAddCabLargeIcons);
    mnuSmallIcons = item("mnuSmallIcons", SAddCabSmallIcons);
    mnuList = item("mnuList", SAddCabList);
    mnuDetails = item("mnuDetails", SAddCabDetails);
    mnuDetails->setChecked(true);
    AssignMenuMnemonics(ViewPopupMenu);

    ShellModel = new QStandardItemModel(this);
    ShellModel->setHorizontalHeaderLabels(
        {ToQt(SColumnName), ToQt(SColumnSize), ToQt(SColumnType), ToQt(SColumnModified)});
    ShellViews = new QStackedWidget(gbSelectFiles);
    ShellList = new QTreeView(ShellViews);
    ShellList->setObjectName(QStringLiteral("ShellList"));
    ShellList->setModel(ShellModel);
    ShellList->setRootIsDecorated(false);
    ShellList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing starts from the edit key only; FillList makes only folder names editable, and a
    // finished edit reaches FolderRenamed through itemChanged.
    ShellList->setEditTriggers(QAbstractItemView::EditKeyPressed);
    ShellIcons = new QListView(ShellViews);
    ShellIcons->setObjectName(QStringLiteral("ShellIcons"));
    ShellIcons->setModel(ShellModel);
    // Sharing the tree's selection model makes a choice in either view the one read elsewhere
    // through ShellList's selection model.
    ShellIcons->setSelectionModel(ShellList->selectionModel());
    ShellIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ShellIcons->setEditTriggers(QAbstractItemView::EditKeyPressed);
    ShellViews->addWidget(ShellList);
    ShellViews->addWidget(ShellIcons);
    select->addWidget(ShellViews, 1, 0, 1, 2);

    FileNameEdt = new QLineEdit(gbSelectFiles);
    FileNameEdt->setObjectName(QStringLiteral("FileNameEdt"));
    select->addWidget(CaptionLabel(SAddCabFileName, FileNameEdt, gbSelectFiles), 2, 0);
    select->addWidget(FileNameEdt, 2, 1);
    auto* compression = new QGroupBox(ToQt(SAddCabCompression), gbSelectFiles);
    auto* compLayout = new QHBoxLayout(compression);
    cbCompMethod = new QComboBox(compression);
    cbCompMethod->setObjectName(QStringLiteral("cbCompMethod"));
    compLayout->addWidget(CaptionLabel(SAddCabMethod, cbCompMethod, compression));
    for (const std::string_view m : SAddCabMethods) {
        cbCompMethod->addItem(ToQt(m));
    }
    // No LZX encoder exists here: the method is shown but cannot be chosen.
    if (auto* methods = qobject_cast<QStandardItemModel*>(cbCompMethod->model())) {
        methods->item(LzxIndex)->setEnabled(false);
    }
    compLayout->addWidget(cbCompMethod, 1);
    select->addWidget(compression, 3, 0, 1, 2);
    layout->addWidget(gbSelectFiles, 1);

    gbOptions = new QGroupBox(this);
    gbOptions->setObjectName(QStringLiteral("gbOptions"));
    auto* options = new QGridLayout(gbOptions);
    const auto check = [&](const char* Name, std::string_view Caption, int Row, int Column) {
        auto* c = new QCheckBox(ToQt(Caption), gbOptions);
        c->setObjectName(QString::fromLatin1(Name));
        options->addWidget(c, Row, Column);
        return c;
    };
    cbIncludeSubfolders = check("cbIncludeSubfolders", SAddCabIncludeSubfolders, 0, 0);
    cbIncludeSysFiles = check("cbIncludeSysFiles", SAddCabIncludeSysFiles, 0, 1);
    cbSaveFullPath = check("cbSaveFullPath", SAddCabSaveFullPath, 1, 0);
    cbIncludeAttr = check("cbIncludeAttr", SAddCabIncludeAttr, 1, 1);
    cbStoreDOSName = check("cbStoreDOSName", SAddCabStoreDOSName, 2, 0);
    cbResetAttr = check("cbResetAttr", SAddCabResetAttr, 2, 1);
    layout->addWidget(gbOptions);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* Name, std::string_view Caption) {
        auto* b = new QPushButton(ToQt(Caption), this);
        b->setObjectName(QString::fromLatin1(Name));
        // No button becomes default by taking focus, so with Add set as default, Enter in the name
        // box presses Add.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    buttons->addStretch(1);
    btnAddWildCards = button("btnAddWildCards", SAddCabAddWildCards);
    btnAdd = button("btnAdd", SAddCabAdd);
    btnAdd->setDefault(true);
    btnCancel = button("btnCancel", SAddCabCancel);
    btnHelp = button("btnHelp", SAddCabHelp);
    layout->addLayout(buttons);

    connect(sbGoBack, &QToolButton::clicked, this, [this] { Guarded([this] { sbGoBackClick(); }); });
    connect(sbMoveUp, &QToolButton::clicked, this, [this] { Guarded([this] { sbMoveUpClick(); }); });
    connect(sbCreateFolder, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbCreateFolderClick(); }); });
    connect(sbViewDetails, &QToolButton::clicked, this, [this] { sbViewDetailsClick(); });
    connect(ViewPopupMenu, &QMenu::triggered, this, [this](QAction* a) { PopupMenuClick(a); });
    // activated fires on the user's pick alone, so FillCombo's own setCurrentIndex starts no
    // folder change; each row's data is the full path FillCombo stored.
    connect(ShellCombo, qOverload<int>(&QComboBox::activated), this, [this](int Index) {
        Guarded([&] { ChangeFolder(PathFromQt(ShellCombo->itemData(Index).toString())); });
    });
    // Selection changes made while FillList rebuilds the model are not taken as a choice in the
    // list.
    connect(ShellList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FFilling) {
            ShellListChange();
        }
    });
    connect(ShellList, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { ShellListDblClickOpen(i); });
    connect(ShellIcons, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { ShellListDblClickOpen(i); });
    // itemChanged also fires when FolderRenamed stores the new path under PathRole; FFilling, set
    // around that store, keeps it from being read as another rename.
    connect(ShellModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* i) {
        if (!FFilling) {
            Guarded([&] { FolderRenamed(i); });
        }
    });
    // textChanged also fires for text the program sets, so FTyped is true for any text until
    // ShellListChange or FormCloseQuery clears it; textEdited, below, fires for the user's typing
    // alone.
    connect(FileNameEdt, &QLineEdit::textChanged, this, [this] { FileNameEdtChange(); });
    connect(FileNameEdt, &QLineEdit::textEdited, this, [this] { FEdited = true; });
    connect(cbCompMethod, qOverload<int>(&QComboBox::activated), this, [this] { cbCompMethodChange(); });
    connect(cbIncludeSubfolders, &QCheckBox::toggled, this, [this] { cbIncludeSubfoldersClick(); });
    connect(cbSaveFullPath, &QCheckBox::toggled, this, [this] { cbSaveFullPathClick(); });
    connect(cbStoreDOSName, &QCheckBox::toggled, this, [this] { cbStoreDOSNameClick(); });
    connect(cbIncludeSysFiles, &QCheckBox::toggled, this, [this] { cbIncludeSysFilesClick(); });
    connect(cbIncludeAttr, &QCheckBox::toggled, this, [this] { cbIncludeAttrClick(); });
    connect(cbResetAttr, &QCheckBox::toggled, this, [this] { cbResetAttrClick(); });
    connect(btnAddWildCards, &QPushButton::clicked, this, [this] { btnAddWildCardsClick(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    FTyped = false;
}

// --- Interface --------------------------------------------------------------------------

void TfrmAddCabFiles::SetFileName(const std::string& Text) {
    // Text set here passes through textChanged, so it counts as typed and a leading '~' in it is
    // read as the home folder.
    FileNameEdt->setText(ToQt(Text));
}

void TfrmAddCabFiles::SetFolder(const std::string& Folder) {
    // An empty Folder means the current directory; a trailing '/' is dropped except from the root.
    std::string f = Folder.empty() ? GetCurrentDir() : Folder;
    if (f.size() > 1 && IsSeparator(f.back())) {
        f.pop_back();
    }
    // The list opens where it can show something; there is no other place to stay at yet.
    if (FolderListError(f) != 0) {
        f = UserHomeFolder();
    }
    FFirstFolder = f;
    FCurrentFolder.clear();
    FHistory.clear();
    // Opening the list there counts as its first move.
    FHistory.push_back(f);
    FCurrentFolder = f;
    FillList();
    FillCombo();
    // The history was just reset to one entry, so this disables Go Back.
    sbGoBack->setEnabled(FHistory.size() > 1);
}

const std::vector<std::string>& TfrmAddCabFiles::GetFileList() {
    // The copy in FFileList is returned by reference and stays as it is until the next call; after
    // Cancel or a refused Add, FSelection and so the result are empty.
    FFileList = FSelection;
    return FFileList;
}

int TfrmAddCabFiles::GetCompressionType() const {
    // The method box's current row, or -1 when FormShow found a stored method past the box's rows.
    return cbCompMethod->currentIndex();
}

bool TfrmAddCabFiles::HasWildcards(const std::string& Text) {
    return Text.find_first_of("*?") != std::string::npos;
}

std::string TfrmAddCabFiles::FileNamePart(const std::string& Text) {
    // 'docs/a.txt' gives 'a.txt', 'docs/' gives an empty string, and a text without '/' comes back
    // whole.
    const std::size_t at = Text.rfind('/');
    return at == std::string::npos ? Text : Text.substr(at + 1);
}

std::string TfrmAddCabFiles::MakeFullPath(const std::string& Folder, const std::string& Name) {
    if (Name.empty()) {
        return std::string();
    }
    // An absolute name only loses its '.' parts; any '..' in it stays.
    if (IsSeparator(Name.front())) {
        return WithoutDotParts(Name);
    }
    std::string path = Folder;
    // The trailing '/' goes so that parts are joined with one separator; the root '/' keeps its
    // single character.
    if (path.size() > 1 && IsSeparator(path.back())) {
        path.pop_back();
    }
    std::size_t start = 0;
    // Name is cut at each '/'; the empty parts from doubled or trailing separators add nothing.
    while (start <= Name.size()) {
        std::size_t end = Name.find('/', start);
        if (end == std::string::npos) {
            end = Name.size();
        }
        const std::string part = Name.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        // A part of dots alone climbs one folder fewer than it has dots: '.' stays, '..' climbs
        // one, '...' two; each climb cuts at the last '/' and stops at '/'.
        if (part.find_first_not_of('.') == std::string::npos) {
            for (std::size_t up = 1; up < part.size(); ++up) {
                const std::size_t at = path.find_last_of('/');
                path = at == std::string::npos || at == 0 ? std::string("/") : path.substr(0, at);
            }
            continue;
        }
        // Other parts are joined with '/', not doubled after the root. Traced: folder '/home/u'
        // with name '../x/./y' gives '/home', then '/home/x', then '/home/x/y'.
        path += (path.empty() || path.back() == '/') ? part : "/" + part;
    }
    return path;
}

// Turns Text into full paths in FSelection and returns true when at least one was taken; a refusal
// warns or moves the list, leaves FSelection empty and returns false, so the dialog stays open.
bool TfrmAddCabFiles::ResolveSelection(const std::string& Text) {
    FSelection.clear();
    const std::vector<std::string> names = SplitTypedNames(Text);
    bool result = false;
    for (const std::string& listedOrTyped : names) {
        // Each typed name, quoted or not, reads "~" leading it as the home folder; names
        // the list put there are listed files', which may be called "~".
        const std::string name = FTyped ? ExpandHomeFolder(listedOrTyped) : listedOrTyped;
        // One invalid name refuses the whole text, names taken before it included.
        if (IsInvalidName(name)) {
            Warn(Format(SInvalidFileName, {Text}));
            FSelection.clear();
            return false;
        }
        std::string path = MakeFullPath(FCurrentFolder, name);
        if (path.empty()) {
            continue;
        }
        // An existing folder that is not a file is entered instead of added, and the name box text
        // is selected for the next name.
        if (DirectoryExists(path) && !FileExists(path)) {
            ChangeFolder(path);
            FileNameEdt->selectAll();
            FSelection.clear();
            return false;
        }
        // The list is consulted only for a single name; with several, each is just joined to the
        // listed folder.
        if (names.size() == 1) {
            const QModelIndexList rows = ShellList->selectionModel()->selectedRows();
            // A typed name, or any name when no row is selected, is looked up by its text;
            // otherwise the first selected row's stored path is taken as it is.
            if (FTyped || rows.isEmpty()) {
                // For a file right under the root, the folder part trims to nothing and stands for
                // '/'.
                const std::string folder = ExcludeTrailingPathDelimiter(FolderPart(path));
                const std::string folderPath = folder.empty() ? std::string("/") : folder;
                // A folder that may be entered but not listed still gives the file named
                // in it: only entering it for its list is refused.
                if (folderPath != FCurrentFolder && DirectoryExists(folderPath) && FolderListError(folderPath) == 0) {
                    // A folder that cannot be listed is not entered; the list then shows another
                    // folder, and no row is searched.
                    ChangeFolder(folderPath);
                }
                // The list is another folder's when the typed one is not there: its
                // files are not what the name says.
                const bool listIsTyped = FCurrentFolder == folderPath;
                // A name typed as a file of the list names that file alone; case is
                // overlooked, for files alone, only where no file has the name as typed.
                const std::string typed = FileNamePart(path);
                const std::string file = LowerAscii(typed);
                QStandardItem* exact = nullptr;
                std::vector<QStandardItem*> alike;
                // The search ends at the first exact name, which wins over any case-alike files
                // met before it; folders count only when exact.
                for (int r = 0; listIsTyped && r < ShellModel->rowCount() && exact == nullptr; ++r) {
                    QStandardItem* it = ShellModel->item(r, 0);
                    const std::string listed = PathFromQt(it->text());
                    if (listed == typed) {
                        exact = it;
                    } else if (!it->data(FolderRole).toBool() && LowerAscii(listed) == file) {
                        alike.push_back(it);
                    }
                }
                // With 'Readme.TXT' and 'README.txt' listed and 'readme.txt' typed, none is exact
                // and two are alike, so the dialog warns and selects the first; with only one of
                // them listed, its path is taken.
                if (exact != nullptr || alike.size() == 1) {
                    path = ItemPath(exact != nullptr ? exact : alike.front());
                } else if (alike.size() > 1) {
                    QStandardItem* first = alike.front();
                    Warn(Format(SAmbiguousFileName, {name}));
                    ShellList->selectionModel()->select(first->index(), QItemSelectionModel::ClearAndSelect |
                                                                            QItemSelectionModel::Rows);
                    ShellList->setCurrentIndex(first->index());
                    ShellViews->currentWidget()->setFocus();
                    FSelection.clear();
                    return false;
                }
            } else {
                path = ItemPath(ShellModel->itemFromIndex(rows.first().siblingAtColumn(0)));
            }
        }
        // A name that matches nothing would close the dialog as if files were chosen,
        // and then add nothing: the dialog says so and stays open.
        if (!HasWildcards(FileNamePart(path)) && !FileExists(path) && !DirectoryExists(path)) {
            const std::string folder = ExcludeTrailingPathDelimiter(FolderPart(path));
            Warn(Format(SAddNoFileMatches, {FileNamePart(path), folder.empty() ? "/" : folder}));
            FileNameEdt->setFocus();
            FileNameEdt->selectAll();
            FSelection.clear();
            return false;
        }
        // Names with wildcards reach here unchecked and are kept as masks.
        FSelection.push_back(path);
        result = true;
    }
    if (!result) {
        FSelection.clear();
    }
    return result;
}

std::vector<std::string> TfrmAddCabFiles::ListNames() const {
    std::vector<std::string> names;
    for (int r = 0; r < ShellModel->rowCount(); ++r) {
        names.push_back(PathFromQt(ShellModel->item(r, 0)->text()));
    }
    return names;
}

// Rows whose name equals one of Names byte for byte are selected across all columns, and the
// previous selection is dropped; names not listed are ignored.
void TfrmAddCabFiles::SelectInList(const std::vector<std::string>& Names) {
    QItemSelection selection;
    for (int r = 0; r < ShellModel->rowCount(); ++r) {
        const std::string n = PathFromQt(ShellModel->item(r, 0)->text());
        if (std::find(Names.begin(), Names.end(), n) != Names.end()) {
            selection.select(ShellModel->index(r, 0), ShellModel->index(r, ShellModel->columnCount() - 1));
        }
    }
    ShellList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// --- The list ----------------------------------------------------------------------------

void TfrmAddCabFiles::FillList() {
    // FFilling stays set through the whole rebuild, so the selection and itemChanged handlers
    // ignore it.
    FFilling = true;
    ShellModel->removeRows(0, ShellModel->rowCount());
    // Listed as bytes: a name that is not UTF-8 is listed too, shown escaped.
    const std::vector<TListedEntry> entries = ListFolderEntries(FCurrentFolder, false);
    std::vector<std::pair<QString, const TListedEntry*>> shown;
    for (const TListedEntry& e : entries) {
        shown.emplace_back(PathToQt(e.Name), &e);
    }
    // Sorting is by shown text without case, so escaped names sort as they appear.
    std::sort(shown.begin(), shown.end(),
              [](const auto& A, const auto& B) { return A.first.compare(B.first, Qt::CaseInsensitive) < 0; });
    // "*.*" takes names without a dot too, as it always has on the desktop it came from.
    const std::string mask = FFilter == "*.*" ? std::string("*") : FFilter;
    const QLocale locale = QLocale::system();
    const QString folderPath = PathToQt(IncludeTrailingPathDelimiter(FCurrentFolder));
    // Each row has four cells: the name with icon, path and folder flag; the size, empty for
    // folders; the type; the modification time.
    const auto add = [&](const QString& Text, const TListedEntry& Entry, bool Folder) {
        auto* name =
            new QStandardItem(style()->standardIcon(Folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), Text);
        // The path joins the listed folder, with one trailing '/', to the shown text; ItemPath
        // turns it back into bytes.
        name->setData(folderPath + Text, PathRole);
        name->setData(Folder, FolderRole);
        name->setEditable(Folder);
        auto* size = new QStandardItem(Folder ? QString() : ToQt(SizeText(Entry.Size)));
        const qsizetype dot = Text.lastIndexOf(QLatin1Char('.'));
        // A file's type is the text after its last dot, upper-cased: 'a.tar.gz' gives 'GZ',
        // '.profile' gives 'PROFILE', 'Makefile' gives nothing.
        auto* type = new QStandardItem(Folder ? ToQt(SFileFolderType)
                                              : (dot < 0 ? QString() : Text.mid(dot + 1).toUpper()));
        // Modified is read as seconds since the epoch and shown in the system locale's short form.
        auto* modified = new QStandardItem(
            locale.toString(QDateTime::fromSecsSinceEpoch(Entry.Modified), QLocale::ShortFormat));
        for (QStandardItem* i : {size, type, modified}) {
            i->setEditable(false);
        }
        ShellModel->appendRow({name, size, type, modified});
    };
    // Folders come first and are never filtered; files follow only when they fit the mask, and
    // entries that are neither are left out.
    for (const auto& [text, entry] : shown) {
        if (entry->Folder) {
            add(text, *entry, true);
        }
    }
    for (const auto& [text, entry] : shown) {
        // Under the mask '*.*' a file without a dot, such as 'Makefile', is listed too.
        if (entry->Regular && AkMatchFileSpec(entry->Name, mask)) {
            add(text, *entry, false);
        }
    }
    FFilling = false;
}

void TfrmAddCabFiles::FillCombo() {
    ShellCombo->clear();
    // The current folder and each parent up to '/' are gathered, then reversed: '/home/u' gives
    // '/', then 'home' indented two spaces, then 'u' indented four.
    std::vector<std::string> chain;
    std::string f = FCurrentFolder;
    while (!f.empty()) {
        chain.push_back(f);
        if (f == "/") {
            break;
        }
        const std::size_t at = f.find_last_of('/');
        // A parent is cut at the last '/'; a folder right under the root has '/' as its parent,
        // and a name without '/' ends the chain.
        f = at == std::string::npos ? std::string() : (at == 0 ? std::string("/") : f.substr(0, at));
    }
    std::reverse(chain.begin(), chain.end());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const std::string shown = chain[i] == "/" ? chain[i] : ExtractFileName(chain[i]);
        ShellCombo->addItem(style()->standardIcon(QStyle::SP_DirIcon),
                            QString(static_cast<qsizetype>(2 * i), QLatin1Char(' ')) + PathToQt(shown),
                            PathToQt(chain[i]));
    }
    ShellCombo->setCurrentIndex(ShellCombo->count() - 1);
}

// Moves the list to Folder and returns whether it shows it; GoingBack tells ShellListFolderChanged
// not to record the folder left.
bool TfrmAddCabFiles::ChangeFolder(const std::string& Folder, bool GoingBack) {
    std::string f = Folder;
    if (f.size() > 1 && IsSeparator(f.back())) {
        f.pop_back();
    }
    // The folder already shown is only refilled, with no history entry and FEdited kept.
    if (f == FCurrentFolder) {
        FillList();
        return true;
    }
    // An empty list would pass for an empty folder.
    if (const int error = FolderListError(f); error != 0) {
        // The warning names the folder and gives the system's message for the error.
        Warn(Format(SAddFolderNotListed, {f, SysErrorMessage(error)}));
        FillCombo(); // the folder box shows the listed folder again
        // The folder refused stays no choice of the list, or every Add would try it again.
        ShellList->selectionModel()->clearSelection();
        return false;
    }
    // The folder left goes to ShellListFolderChanged, which adds it to FHistory.
    const std::string previous = FCurrentFolder;
    FCurrentFolder = f;
    // The name box no longer counts as the user's edit, so on Add a folder selected in the new
    // list is entered rather than the text read.
    FEdited = false;
    FGoingBack = GoingBack;
    FillList();
    FillCombo();
    ShellListFolderChanged(previous);
    FGoingBack = false;
    return true;
}

// Only selected files are returned, sorted by row, so the name box names them in list order
// whatever order they were picked in.
std::vector<QStandardItem*> TfrmAddCabFiles::SelectedItems() const {
    std::vector<QStandardItem*> items;
    for (const QModelIndex& i : ShellList->selectionModel()->selectedRows()) {
        QStandardItem* it = ShellModel->itemFromIndex(i.siblingAtColumn(0));
        if (!ItemIsFolder(it)) {
            items.push_back(it);
        }
    }
    std::sort(items.begin(), items.end(),
              [](QStandardItem* A, QStandardItem* B) { return A->row() < B->row(); });
    return items;
}

std::string TfrmAddCabFiles::ItemPath(const QStandardItem* Item) const {
    return PathFromQt(Item->data(PathRole).toString());
}

bool TfrmAddCabFiles::ItemIsFolder(const QStandardItem* Item) const {
    return Item->data(FolderRole).toBool();
}

// --- Handlers ----------------------------------------------------------------------------

void TfrmAddCabFiles::FormShow() {
    // Runs on each show: the name box gets focus, the option boxes and method come from
    // ProgramOptions, and a copy of the options is kept for Cancel.
    FileNameEdt->setFocus();
    FAddWithMask = false;
    btnAddWildCards->setEnabled(HasWildcards(FileNamePart(FromQt(FileNameEdt->text()))));
    const TOptions& o = ProgramOptions;
    // StoreFlags bits: 1 UseEncryption, 2 IncludeSubfolders, 4 SaveFullPath, 8 StoreDOSName;
    // AttributeFlags bits: 1 IncludeArchiveSet, 2 ResetArchiveBit, 4 IncludeSystemFiles. With only
    // subfolders and full path set, StoreFlags is 6.
    StoreFlags = static_cast<std::uint8_t>((o.UseEncryption ? 1 : 0) | (o.IncludeSubfolders ? 2 : 0) |
                                           (o.SaveFullPath ? 4 : 0) | (o.StoreDOSName ? 8 : 0));
    AttributeFlags = static_cast<std::uint8_t>((o.IncludeArchiveSet ? 1 : 0) | (o.ResetArchiveBit ? 2 : 0) |
                                               (o.IncludeSystemFiles ? 4 : 0));
    const std::uint8_t store = StoreFlags;
    const std::uint8_t attr = AttributeFlags;
    // A box whose state changes fires its handler, which sets the same bit again, so the flags and
    // boxes agree.
    cbIncludeSubfolders->setChecked((store & 2) != 0);
    cbSaveFullPath->setChecked((store & 4) != 0);
    cbStoreDOSName->setChecked((store & 8) != 0);
    cbIncludeAttr->setChecked((attr & 1) != 0);
    cbResetAttr->setChecked((attr & 2) != 0);
    cbIncludeSysFiles->setChecked((attr & 4) != 0);
    // The ZIP method index stands for the CAB method; LZX, which cannot be made, gives
    // way to MSZip.
    const int method = o.CompMethod < cbCompMethod->count() ? o.CompMethod : -1;
    // A stored CompMethod equal to LzxIndex shows MSZipIndex; one past the box's rows leaves no
    // method chosen.
    cbCompMethod->setCurrentIndex(method == LzxIndex ? MSZipIndex : method);
    FSavedOptions = ProgramOptions;
    // A dialog shown without SetFolder opens at the current directory; later shows keep the folder
    // last listed.
    if (FCurrentFolder.empty()) {
        SetFolder(GetCurrentDir());
    }
}

// Only the six option boxes go back to ProgramOptions; the method and encryption are not written
// here.
void TfrmAddCabFiles::WriteOptions() {
    TOptions& o = ProgramOptions;
    o.IncludeSubfolders = cbIncludeSubfolders->isChecked();
    o.SaveFullPath = cbSaveFullPath->isChecked();
    o.StoreDOSName = cbStoreDOSName->isChecked();
    o.IncludeSystemFiles = cbIncludeSysFiles->isChecked();
    o.IncludeArchiveSet = cbIncludeAttr->isChecked();
    o.ResetArchiveBit = cbResetAttr->isChecked();
}

// Decides whether done may close the dialog; false keeps it open after a warning, a folder change
// or a new filter.
bool TfrmAddCabFiles::FormCloseQuery(int ResultCode) {
    if (ResultCode != mrOk) {
        // Cancel puts back the options saved at show and leaves GetFileList empty.
        ProgramOptions = FSavedOptions;
        FSelection.clear();
        return true;
    }
    // "~" leads a typed path as the home folder; a name the list put there is a listed
    // file's, which may be called "~".
    const std::string text =
        FTyped ? ExpandHomeFolder(PathFromQt(FileNameEdt->text())) : PathFromQt(FileNameEdt->text());
    const std::string namePart = FileNamePart(text);
    if (FAddWithMask) {
        FAddWithMask = false;
        const std::string folder = FolderPart(text);
        // A typed folder part is taken against the list's folder, as typed names are.
        FSelection = {folder.empty()
                          ? IncludeTrailingPathDelimiter(FCurrentFolder) + namePart
                          : IncludeTrailingPathDelimiter(MakeFullPath(FCurrentFolder, folder)) + namePart};
        WriteOptions();
        return true;
    }
    const QModelIndexList rows = ShellList->selectionModel()->selectedRows();
    // A name the user typed is what Add takes; a folder selected in the list is entered
    // only when the name box holds no name of the user's.
    if (!rows.isEmpty() && !(FEdited && !FileNameEdt->text().trimmed().isEmpty())) {
        // A selected folder is entered on Add unless the user has typed a name since the last list
        // choice or folder change.
        QStandardItem* first = ShellModel->itemFromIndex(rows.first().siblingAtColumn(0));
        if (ItemIsFolder(first)) {
            ResolveSelection(ItemPath(first));
            return false;
        }
    }
    if (HasWildcards(namePart)) {
        const std::string folder = FolderPart(text);
        if (!folder.empty()) {
            const std::string target = MakeFullPath(FCurrentFolder, folder);
            // ResolveSelection enters the folder part, since an existing folder is entered there,
            // never added.
            ResolveSelection(folder);
            // If the folder exists but the list did not move there, the filter is not applied.
            if (FCurrentFolder != target && DirectoryExists(target)) {
                return false; // a folder that cannot be listed was said; the list stays as it was
            }
        }
        FFilter = namePart;
        FillList();
        // The box is left holding the mask alone; FTyped and FEdited are cleared after setText has
        // set FTyped.
        FileNameEdt->setText(ToQt(namePart));
        FileNameEdt->selectAll();
        FTyped = false;
        FEdited = false;
        return false;
    }
    if (ResolveSelection(text)) {
        WriteOptions();
        return true;
    }
    return false;
}

// The dialog closes only when FormCloseQuery, run under Guarded, returned true.
void TfrmAddCabFiles::done(int ResultCode) {
    bool close = false;
    Guarded([&] { close = FormCloseQuery(ResultCode); });
    if (close) {
        TMyCustomForm::done(ResultCode);
    }
}

// Escape and the window's close also go through done, so Cancel's restoring of the options runs.
void TfrmAddCabFiles::reject() {
    done(mrCancel);
}

void TfrmAddCabFiles::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only shows made by the program, not by the window system, load the options and center the
    // dialog.
    if (!Event->spontaneous()) {
        FormShow();
        CenterFormOnMainForm(this);
    }
}

void TfrmAddCabFiles::keyPressEvent(QKeyEvent* Event) {
    // F4 and F5 without modifiers go to FormKeyDown; every other key goes to the base dialog.
    if (Event->modifiers() == Qt::NoModifier && (Event->key() == Qt::Key_F4 || Event->key() == Qt::Key_F5)) {
        FormKeyDown(Event->key(), Event->modifiers());
        return;
    }
    TMyCustomForm::keyPressEvent(Event);
}

void TfrmAddCabFiles::FormKeyDown(int Key, Qt::KeyboardModifiers Shift) {
    if (Shift != Qt::NoModifier) {
        return;
    }
    if (Key == Qt::Key_F4) {
        // While the folder popup is open, F4 closes it and enters its highlighted row; hidePopup
        // emits no activated, so ChangeFolder is called here.
        if (ShellCombo->view()->isVisible()) {
            const int i = ShellCombo->view()->currentIndex().row();
            ShellCombo->hidePopup();
            ShellViews->currentWidget()->setFocus();
            if (i >= 0) {
                ChangeFolder(PathFromQt(ShellCombo->itemData(i).toString()));
            }
        } else {
            ShellCombo->showPopup();
        }
    } else if (Key == Qt::Key_F5) {
        // F5 refreshes the folder box and the list, each only while it does not have focus.
        if (!ShellCombo->hasFocus()) {
            FillCombo();
        }
        if (!ShellViews->currentWidget()->hasFocus()) {
            FillList();
        }
    }
}

void TfrmAddCabFiles::sbGoBackClick() {
    // The last entry is the folder to return to, and the first, where the list opened, is never
    // popped. Traced: opened at '/a', moved to '/b' then '/c', the history is '/a', '/a', '/b';
    // Back gives '/b', then '/a', then stops.
    if (FHistory.size() > 1) {
        const std::string last = FHistory.back();
        FHistory.pop_back();
        ChangeFolder(last, true);
        sbGoBack->setEnabled(FHistory.size() > 1);
    }
}

void TfrmAddCabFiles::sbMoveUpClick() {
    if (FCurrentFolder == "/" || FCurrentFolder.empty()) {
        return;
    }
    // '..' goes through MakeFullPath: '/home/u' gives '/home', and '/home' gives '/'.
    ChangeFolder(MakeFullPath(FCurrentFolder, ".."));
}

void TfrmAddCabFiles::sbCreateFolderClick() {
    std::string name(SAddCabNewFolder);
    const std::string base = IncludeTrailingPathDelimiter(FCurrentFolder);
    // The new folder's name gets ' (2)', ' (3)' and so on until neither a folder nor a file has
    // it.
    for (int n = 2; DirectoryExists(base + name) || FileExists(base + name); ++n) {
        name = std::string(SAddCabNewFolder) + " (" + std::to_string(n) + ")";
    }
    // The mode is narrowed by the process umask; a failure is raised with errno.
    if (::mkdir((base + name).c_str(), 0777) != 0) {
        throw EOSError(SysErrorMessage(errno), errno);
    }
    FillList();
    // The new folder is found by name in the refilled list, then selected and opened for renaming,
    // which ends in FolderRenamed.
    for (int r = 0; r < ShellModel->rowCount(); ++r) {
        QStandardItem* it = ShellModel->item(r, 0);
        if (FromQt(it->text()) == name) {
            ShellList->selectionModel()->select(it->index(), QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
            auto* view = static_cast<QAbstractItemView*>(ShellViews->currentWidget());
            view->setCurrentIndex(it->index());
            view->edit(it->index());
            break;
        }
    }
}

void TfrmAddCabFiles::FolderRenamed(QStandardItem* Item) {
    // Only the name cell of a folder row is renamed.
    if (Item->column() != 0 || !ItemIsFolder(Item)) {
        return;
    }
    const std::string oldPath = ItemPath(Item);
    // As its bytes, as the list shows them.
    const std::string name = PathFromQt(Item->text());
    // An empty name, a name holding '/', or the unchanged name refills the list, which shows the
    // old name again.
    if (name.empty() || name.find('/') != std::string::npos || name == ExtractFileName(oldPath)) {
        FillList();
        return;
    }
    const std::string newPath = IncludeTrailingPathDelimiter(FCurrentFolder) + name;
    // On failure the list is refilled with the old name before the system error is raised.
    if (!RenameFileNoReplace(oldPath, newPath)) {
        FillList();
        throw EOSError(SysErrorMessage(errno), errno);
    }
    // Only the stored path changes; the row keeps its place until the next refill.
    FFilling = true;
    Item->setData(PathToQt(newPath), PathRole);
    FFilling = false;
}

void TfrmAddCabFiles::sbViewDetailsClick() {
    ViewPopupMenu->popup(sbViewDetails->mapToGlobal(QPoint(0, sbViewDetails->height())));
}

void TfrmAddCabFiles::PopupMenuClick(QAction* Item) {
    Item->setChecked(true);
    if (Item == mnuDetails) {
        ShellViews->setCurrentWidget(ShellList);
        return;
    }
    // Big icons, small icons and List share the icon view and change only its mode and icon size.
    ShellViews->setCurrentWidget(ShellIcons);
    if (Item == mnuBigIcons) {
        ShellIcons->setViewMode(QListView::IconMode);
        ShellIcons->setIconSize(QSize(32, 32));
    } else if (Item == mnuSmallIcons) {
        ShellIcons->setViewMode(QListView::IconMode);
        ShellIcons->setIconSize(QSize(16, 16));
    } else {
        ShellIcons->setViewMode(QListView::ListMode);
        ShellIcons->setIconSize(QSize(16, 16));
    }
}

void TfrmAddCabFiles::ShellListFolderChanged(const std::string& Previous) {
    // Each folder left is recorded, unless Go Back left it or no folder was listed before.
    if (!FGoingBack && !Previous.empty()) {
        FHistory.push_back(Previous);
    }
    sbGoBack->setEnabled(FHistory.size() > 1);
}

void TfrmAddCabFiles::ShellListChange() {
    const std::vector<QStandardItem*> items = SelectedItems();
    // Two or more files fill the box with quoted names joined by spaces, as "a.txt" "b c.txt"; one
    // file gives its bare name.
    if (items.size() >= 2) {
        QString text;
        for (const QStandardItem* i : items) {
            if (!text.isEmpty()) {
                text += QLatin1Char(' ');
            }
            text += QLatin1Char('"') + i->text() + QLatin1Char('"');
        }
        FileNameEdt->setText(text);
    } else if (items.size() == 1) {
        FileNameEdt->setText(items[0]->text());
    }
    // Folders alone leave the name box as it was, typed or not.
    if (!items.empty()) {
        // The reset comes after setText, whose textChanged set FTyped: the text now counts as
        // chosen in the list, so a '~' in it is not expanded and a selected row's path is used.
        FTyped = false;
        FEdited = false;
    }
}

void TfrmAddCabFiles::ShellListDblClickOpen(const QModelIndex& Index) {
    // A double-clicked folder is entered, whatever the name box holds; a double-clicked
    // file is added, as Add does.
    if (Index.isValid()) {
        // A folder goes through ResolveSelection with its absolute path, which enters it; a file,
        // or an index with no valid row, presses Add.
        QStandardItem* item = ShellModel->itemFromIndex(Index.siblingAtColumn(0));
        if (item != nullptr && ItemIsFolder(item)) {
            Guarded([&] { ResolveSelection(ItemPath(item)); });
            return;
        }
    }
    btnAdd->click();
}

void TfrmAddCabFiles::FileNameEdtChange() {
    // Any text change, the program's included, marks the text as typed; Add with Mask is enabled
    // only while the name part holds '*' or '?'.
    FTyped = true;
    btnAddWildCards->setEnabled(HasWildcards(FileNamePart(FromQt(FileNameEdt->text()))));
}

void TfrmAddCabFiles::btnAddWildCardsClick() {
    FAddWithMask = true;
    done(mrOk);
}

void TfrmAddCabFiles::btnHelpClick() {
    ShowFormHelp(this, HelpTopic);
}

void TfrmAddCabFiles::SetFlag(std::uint8_t& Flags, std::uint8_t Bit, bool On) {
    // Flags 6 with Bit 4 turned off gives 2; with it turned on, Flags stays 6.
    Flags = static_cast<std::uint8_t>(On ? Flags | Bit : Flags & ~Bit);
}

void TfrmAddCabFiles::cbIncludeSubfoldersClick() {
    SetFlag(StoreFlags, 2, cbIncludeSubfolders->isChecked());
}

void TfrmAddCabFiles::cbSaveFullPathClick() {
    SetFlag(StoreFlags, 4, cbSaveFullPath->isChecked());
}

void TfrmAddCabFiles::cbStoreDOSNameClick() {
    SetFlag(StoreFlags, 8, cbStoreDOSName->isChecked());
}

void TfrmAddCabFiles::cbIncludeSysFilesClick() {
    SetFlag(AttributeFlags, 4, cbIncludeSysFiles->isChecked());
}

void TfrmAddCabFiles::cbIncludeAttrClick() {
    SetFlag(AttributeFlags, 1, cbIncludeAttr->isChecked());
}

void TfrmAddCabFiles::cbResetAttrClick() {
    SetFlag(AttributeFlags, 2, cbResetAttr->isChecked());
}

void TfrmAddCabFiles::cbUseEncryptionClick(bool Checked) {
    // Bit 1 of StoreFlags is the one FormShow reads from UseEncryption.
    SetFlag(StoreFlags, 1, Checked);
}

void TfrmAddCabFiles::Warn(const std::string& Text) {
    TMessageRequest r;
    r.Owner = this;
    r.Text = Text;
    r.Caption = std::string(SWarningCaption);
    r.Icon = TMsgIcon::Warning;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

} // namespace vesk
