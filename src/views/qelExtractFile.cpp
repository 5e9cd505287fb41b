#include "qelExtractFile.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QAbstractItemView>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <memory>

namespace vesk {

namespace {

// Overwrite list position -> engine mode.
constexpr std::array<TZAOverwriteMode, 5> OverwriteModes = {omPrompt, omAlways, omIfNewer, omIfOlder,
                                                            omNever};

std::string HistoryKey(std::string_view Suffix) {
    return std::string(TfrmExtract::HistoryId) + std::string(Suffix);
}

// The help file of the original platform has no reader here; the topic is named so
// that a help system can take it over.
void ShowHelpTopic(QWidget* Owner, std::string_view /*Topic*/) {
    ShowCommandNotAvailable(Owner);
}

} // namespace

// --- TRadioGroup -------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent) {
    FGroup = new QButtonGroup(this);
    FGroup->setExclusive(true);
    auto* layout = new QVBoxLayout(this);
    for (qsizetype i = 0; i < Items.size(); ++i) {
        auto* button = new QRadioButton(Items[i], this);
        FGroup->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
    }
    connect(FGroup, &QButtonGroup::idToggled, this, [this](int Id, bool Checked) {
        if (Checked) {
            emit ItemIndexChanged(Id);
        }
    });
}

int TRadioGroup::ItemIndex() const {
    return FGroup->checkedId();
}

void TRadioGroup::SetItemIndex(int Index) {
    if (Index >= 0 && Index < Count()) {
        FGroup->button(Index)->setChecked(true);
        return;
    }
    // An exclusive group never unchecks its last button by itself.
    if (QAbstractButton* checked = FGroup->checkedButton()) {
        FGroup->setExclusive(false);
        checked->setChecked(false);
        FGroup->setExclusive(true);
    }
}

int TRadioGroup::Count() const {
    return static_cast<int>(FGroup->buttons().size());
}

QRadioButton* TRadioGroup::Button(int Index) const {
    return qobject_cast<QRadioButton*>(FGroup->button(Index));
}

// --- TfrmExtract -------------------------------------------------------------------------

TfrmExtract::TfrmExtract(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmExtract"));
    setWindowTitle(ToQt(SExtractCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lblExtractTo = new QLabel(ToQt(SExtractTo), this);
    lblExtractTo->setObjectName(QStringLiteral("lblExtractTo"));
    edExtractDir = new QComboBox(this);
    edExtractDir->setObjectName(QStringLiteral("edExtractDir"));
    edExtractDir->setEditable(true);
    edExtractDir->setInsertPolicy(QComboBox::NoInsert);
    // Folder names compare with case here; the box's own matching would not, so the
    // history keeps its entries unique itself.
    edExtractDir->setDuplicatesEnabled(true);
    edExtractDir->completer()->setCaseSensitivity(Qt::CaseSensitive);
    // A completion is offered in a list, never written into what the user types: the
    // folder typed is the folder used.
    edExtractDir->completer()->setCompletionMode(QCompleter::PopupCompletion);
    lblExtractTo->setBuddy(edExtractDir);
    mnuRemoveHistoryItem = new QAction(ToQt(SRemoveHistoryItem), this);
    mnuRemoveHistoryItem->setObjectName(QStringLiteral("mnuRemoveHistoryItem"));
    edExtractDir->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);

    ShellTree = new QTreeView(this);
    ShellTree->setObjectName(QStringLiteral("ShellTree"));
    ShellTree->setHeaderHidden(true);
    ShellTree->setSelectionMode(QAbstractItemView::SingleSelection);
    NewShellModel();
    AttachShellModel();

    QStringList fileItems;
    for (std::string_view item : SExtractFilesItems) {
        fileItems << ToQt(item);
    }
    rgFiles = new TRadioGroup(ToQt(SExtractFilesGroup), fileItems, this);
    rgFiles->setObjectName(QStringLiteral("rgFiles"));
    edFileMask = new QLineEdit(this);
    edFileMask->setObjectName(QStringLiteral("edFileMask"));
    rgFiles->layout()->addWidget(edFileMask);
    edFileMask->installEventFilter(this);

    gbOptions = new QGroupBox(ToQt(SExtractOptionsGroup), this);
    gbOptions->setObjectName(QStringLiteral("gbOptions"));
    lblOverwrite = new QLabel(ToQt(SOverwriteModeLabel), gbOptions);
    lblOverwrite->setObjectName(QStringLiteral("lblOverwrite"));
    cbOverwriteOptions = new QComboBox(gbOptions);
    cbOverwriteOptions->setObjectName(QStringLiteral("cbOverwriteOptions"));
    for (std::string_view item : SOverwriteModeItems) {
        cbOverwriteOptions->addItem(ToQt(item));
    }
    lblOverwrite->setBuddy(cbOverwriteOptions);
    cbCreateFolders = new QCheckBox(ToQt(SCreateFolders), gbOptions);
    cbCreateFolders->setObjectName(QStringLiteral("cbCreateFolders"));
    auto* options = new QVBoxLayout(gbOptions);
    options->addWidget(lblOverwrite);
    options->addWidget(cbOverwriteOptions);
    options->addWidget(cbCreateFolders);

    cbExplorerWindow = new QCheckBox(ToQt(SOpenExplorerWindow), this);
    cbExplorerWindow->setObjectName(QStringLiteral("cbExplorerWindow"));

    btnExtract = new QPushButton(ToQt(SExtractButton), this);
    btnExtract->setObjectName(QStringLiteral("btnExtract"));
    btnExtract->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    for (QPushButton* b : {btnCancel, btnHelp}) {
        b->setAutoDefault(false);
    }

    // The folder on the left; on the right the buttons, then the two groups below them,
    // each in a place of its own.
    auto* grid = new QGridLayout(this);
    auto* folder = new QVBoxLayout;
    folder->addWidget(lblExtractTo);
    folder->addWidget(edExtractDir);
    folder->addWidget(ShellTree, 1);
    grid->addLayout(folder, 0, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(btnExtract);
    side->addWidget(btnCancel);
    side->addWidget(btnHelp);
    side->addSpacing(6);
    side->addWidget(rgFiles);
    side->addWidget(gbOptions);
    side->addStretch();
    grid->addLayout(side, 0, 1);
    grid->addWidget(cbExplorerWindow, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    setFixedSize(QSize(490, 327).expandedTo(minimumSizeHint()));

    connect(btnExtract, &QPushButton::clicked, this, [this] { btnExtractClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(cbOverwriteOptions, &QComboBox::currentIndexChanged, this,
            [this] { cbOverwriteOptionsChange(); });
    connect(cbCreateFolders, &QCheckBox::toggled, this, [this] { cbCreateFoldersClick(); });
    connect(edExtractDir, &QComboBox::activated, this, [this](int Index) { edExtractDirSelect(Index); });
    connect(mnuRemoveHistoryItem, &QAction::triggered, this, [this] { RemoveHistoryItemClick(); });
    connect(edExtractDir->lineEdit(), &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
        std::unique_ptr<QMenu> menu(edExtractDir->lineEdit()->createStandardContextMenu());
        menu->addSeparator();
        mnuRemoveHistoryItem->setEnabled(
            edExtractDir->findText(edExtractDir->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive) >=
            0);
        menu->addAction(mnuRemoveHistoryItem);
        menu->exec(edExtractDir->lineEdit()->mapToGlobal(Pos));
    });
    edExtractDir->installEventFilter(this);
    edExtractDir->lineEdit()->installEventFilter(this);
    // Enter extracts to what the box shows, its completion list open or not: the list
    // would take the first Enter for itself and leave the dialog open.
    edExtractDir->completer()->popup()->installEventFilter(this);

    FormCreate();
}

void TfrmExtract::NewShellModel() {
    QFileSystemModel* old = ShellModel;
    QItemSelectionModel* oldSelection = ShellTree->selectionModel();
    ShellTree->setModel(nullptr);
    delete oldSelection;
    // The old model's reader thread stops here; what it had still to deliver goes with it.
    delete old;
    ShellModel = new QFileSystemModel(this);
    ShellModel->setObjectName(QStringLiteral("ShellModel"));
    ShellModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
    // The model reads folders in the background and sorts them later; rows that come
    // in above the folder shown move it, so the tree is scrolled to it again.
    connect(ShellModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& Parent) { ShellModelRowsInserted(Parent); });
    connect(ShellModel, &QAbstractItemModel::layoutChanged, this, [this] { ScrollToShownFolderLater(); });
}

void TfrmExtract::AttachShellModel() {
    if (ShellTree->model() == ShellModel) {
        return;
    }
    QItemSelectionModel* emptySelection = ShellTree->selectionModel();
    ShellModel->setRootPath(QStringLiteral("/"));
    ShellTree->setModel(ShellModel);
    delete emptySelection;
    for (int column = 1; column < ShellModel->columnCount(); ++column) {
        ShellTree->hideColumn(column);
    }
    connect(ShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShellTreeChange(); });
}

void TfrmExtract::FormCreate() {
    OverwriteMode = omPrompt;
    CreateFolders = true;
    FileMaskDisabled = false;
    cbOverwriteOptions->setCurrentIndex(0);
    cbCreateFolders->setChecked(CreateFolders);
}

void TfrmExtract::FormShow() {
    LoadHistory();
    edExtractDir->setEditText(PathToQt(ProgramOptions.ExtractDir));
    rgFiles->Button(0)->setEnabled(SelectionAvailable);
    rgFiles->SetItemIndex(SelectionAvailable ? 0 : 1);
    edFileMask->clear();
    edFileMask->setEnabled(!FileMaskDisabled);
    rgFiles->Button(2)->setEnabled(!FileMaskDisabled);
    ShowFolderInTree(PathToQt(ProgramOptions.ExtractDir));
}

void TfrmExtract::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        AttachShellModel(); // a model made when the dialog closed
        FormShow();
        CenterOnMainForm(this);
        // The folder is what a keyboard user changes first: typed text replaces it, and
        // Enter extracts to what the box then shows.
        edExtractDir->setFocus(Qt::OtherFocusReason);
        edExtractDir->lineEdit()->selectAll();
    }
}

void TfrmExtract::hideEvent(QHideEvent* Event) {
    TMyCustomForm::hideEvent(Event);
    if (!Event->spontaneous()) {
        // Closed, the dialog reads no folders until it shows again, afresh.
        FShownFolder.clear();
        NewShellModel();
    }
}

void TfrmExtract::ShowFolderInTree(const QString& Folder) {
    FShownFolder.clear();
    // The tree holds only names that are UTF-8; a folder with another one is in the box alone.
    const std::string path = PathFromQt(Folder);
    if (path.empty() || !IsValidUtf8(path) || !DirectoryExists(path)) {
        return;
    }
    const QModelIndex index = ShellModel->index(ToQt(path));
    if (!index.isValid()) {
        return;
    }
    // Showing where the folder is must not count as the user picking it.
    FSyncingTree = true;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        ShellTree->expand(parent);
    }
    ShellTree->setCurrentIndex(index);
    FSyncingTree = false;
    FShownFolder = ShellModel->filePath(index);
    ScrollToShownFolder();
    // Once the dialog has its final size the place is known for certain.
    ScrollToShownFolderLater();
}

void TfrmExtract::ScrollToShownFolderLater() {
    if (!FShownFolder.isEmpty() && !FScrollPending) {
        FScrollPending = true;
        QTimer::singleShot(0, this, [this] {
            FScrollPending = false;
            ScrollToShownFolder();
        });
    }
}

void TfrmExtract::ScrollToShownFolder() {
    if (FShownFolder.isEmpty()) {
        return;
    }
    const QModelIndex index = ShellTree->currentIndex();
    if (!index.isValid() || ShellModel->filePath(index) != FShownFolder) {
        FShownFolder.clear(); // the user went elsewhere meanwhile
        return;
    }
    ShellTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TfrmExtract::ShellModelRowsInserted(const QModelIndex& Parent) {
    if (FShownFolder.isEmpty()) {
        return;
    }
    // Only rows in a folder on the way to the shown one move it.
    const QString path = Parent.isValid() ? ShellModel->filePath(Parent) : QString();
    if (path.isEmpty() || path == QStringLiteral("/") || FShownFolder.startsWith(path + QLatin1Char('/'))) {
        ScrollToShownFolderLater();
    }
}

void TfrmExtract::ShellTreeChange() {
    if (FSyncingTree) {
        return;
    }
    const QModelIndex index = ShellTree->currentIndex();
    if (!index.isValid()) {
        return;
    }
    const QString folder = ShellModel->filePath(index);
    edExtractDir->setEditText(PathToQt(FromQt(folder)));
    if (ProgramOptions.ExtractMode == fldMostRecent) {
        ProgramOptions.ExtractDir = FromQt(folder);
    }
}

void TfrmExtract::edFileMaskClick() {
    rgFiles->SetItemIndex(2);
}

void TfrmExtract::cbOverwriteOptionsChange() {
    OverwriteMode = OverwriteModeAt(cbOverwriteOptions->currentIndex());
}

void TfrmExtract::cbCreateFoldersClick() {
    CreateFolders = cbCreateFolders->isChecked();
}

bool TfrmExtract::ValidateFileMask() {
    if (rgFiles->ItemIndex() == 2 && edFileMask->text().isEmpty()) {
        ShowErrorMessage(std::string(SNoFilesToExtract), true);
        return false;
    }
    return true;
}

void TfrmExtract::btnExtractClick() {
    if (!ValidateFileMask()) {
        return;
    }
    // Leaving the folder box for the button enters its text into the history; Enter
    // pressed inside the box does the same.
    const QString folder = edExtractDir->currentText();
    if (!folder.isEmpty()) {
        AddToHistory(folder);
    }
    if (ProgramOptions.ExtractMode == fldMostRecent) {
        // The folder itself: other commands take the remembered folder as it stands.
        ProgramOptions.ExtractDir = GetExtractDir();
    }
    done(mrOk);
}

void TfrmExtract::btnHelpClick() {
    ShowHelpTopic(this, SExtractHelpTopic);
}

void TfrmExtract::reject() {
    done(mrCancel);
}

bool TfrmExtract::GetOpenExplorerWindow() const {
    return cbExplorerWindow->isChecked();
}

void TfrmExtract::DisableHelp() {
    btnHelp->setEnabled(false);
}

void TfrmExtract::DisableFileMask() {
    FileMaskDisabled = true;
}

std::string TfrmExtract::GetExtractDir() const {
    return ExpandHomeFolder(PathFromQt(edExtractDir->currentText()));
}

int TfrmExtract::GetFilesChoice() const {
    return rgFiles->ItemIndex();
}

std::string TfrmExtract::GetFileMask() const {
    // Names are typed as the list shows them: escaped where they are not UTF-8.
    return PathFromQt(edFileMask->text());
}

TZAOverwriteMode TfrmExtract::OverwriteModeAt(int Position) {
    if (Position < 0 || Position >= static_cast<int>(OverwriteModes.size())) {
        return omPrompt;
    }
    return OverwriteModes[static_cast<std::size_t>(Position)];
}

int TfrmExtract::PositionOfOverwriteMode(TZAOverwriteMode Mode) {
    const auto it = std::find(OverwriteModes.begin(), OverwriteModes.end(), Mode);
    return it == OverwriteModes.end() ? 0 : static_cast<int>(it - OverwriteModes.begin());
}

// --- Folder history ------------------------------------------------------------------------

std::vector<std::string> TfrmExtract::HistoryItems() const {
    std::vector<std::string> items;
    for (int i = 0; i < edExtractDir->count(); ++i) {
        items.push_back(FromQt(edExtractDir->itemText(i)));
    }
    return items;
}

void TfrmExtract::LoadHistory() {
    if (FHistoryLoaded) {
        return;
    }
    FHistoryLoaded = true;
    if (dmMain == nullptr) {
        return;
    }
    const QString text = edExtractDir->currentText();
    const std::string section(HistorySection);
    try {
        const int count = std::clamp(dmMain->ReadInteger(section, HistoryKey("_Count"), 0), 0, MaxHistory);
        // Items are the box's text, escaped as it shows names that are not UTF-8, where the
        // mark says so; an older version kept plain text, in which "\xHH" is that text.
        const bool escaped = dmMain->ReadInteger(section, HistoryKey("_Escaped"), 0) == 1;
        for (int i = 0; i < count; ++i) {
            const std::string item = dmMain->ReadString(section, HistoryKey("_Item") + std::to_string(i), "");
            const QString folder = escaped ? ToQt(item) : PathToQt(item);
            if (!folder.isEmpty() &&
                edExtractDir->findText(folder, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
                edExtractDir->addItem(folder);
            }
        }
    } catch (const std::exception&) {
        // A history that cannot be read starts empty; extracting does not depend on it.
    }
    edExtractDir->setEditText(text);
}

void TfrmExtract::SaveHistory() {
    if (dmMain == nullptr) {
        return;
    }
    const std::string section(HistorySection);
    // One rewrite of the settings file; keys past the count go with the erased section.
    try {
        dmMain->BeginUpdate();
    } catch (const std::exception&) {
        return;
    }
    try {
        dmMain->EraseSection(section);
        dmMain->WriteInteger(section, HistoryKey("_Count"), edExtractDir->count());
        dmMain->WriteInteger(section, HistoryKey("_Escaped"), 1);
        for (int i = 0; i < edExtractDir->count(); ++i) {
            dmMain->WriteString(section, HistoryKey("_Item") + std::to_string(i),
                                FromQt(edExtractDir->itemText(i)));
        }
    } catch (const std::exception&) {
        // The history is a convenience: a store that refuses the write keeps the old one.
    }
    try {
        dmMain->EndUpdate();
    } catch (const std::exception&) {
    }
}

void TfrmExtract::AddToHistory(const QString& Folder) {
    LoadHistory();
    const int at = edExtractDir->findText(Folder, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at == 0) {
        edExtractDir->setEditText(Folder);
        return;
    }
    if (at > 0) {
        edExtractDir->removeItem(at);
    }
    edExtractDir->insertItem(0, Folder);
    while (edExtractDir->count() > MaxHistory) {
        edExtractDir->removeItem(edExtractDir->count() - 1);
    }
    // Changing the items may change the box's text; the folder stays what it was.
    edExtractDir->setEditText(Folder);
    SaveHistory();
}

void TfrmExtract::edExtractDirExit() {
    const QString folder = edExtractDir->currentText();
    if (!folder.isEmpty()) {
        AddToHistory(folder);
    }
}

void TfrmExtract::edExtractDirSelect(int Index) {
    if (Index >= 0 && Index < edExtractDir->count()) {
        AddToHistory(edExtractDir->itemText(Index));
    }
}

void TfrmExtract::RemoveHistoryItemClick() {
    LoadHistory();
    const int at =
        edExtractDir->findText(edExtractDir->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at < 0) {
        return;
    }
    edExtractDir->removeItem(at);
    edExtractDir->setEditText(QString());
    SaveHistory();
}

void TfrmExtract::ClearExtractMRU() {
    LoadHistory();
    edExtractDir->clear();
    edExtractDir->setEditText(QString());
}

bool TfrmExtract::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress && edExtractDir->completer() != nullptr &&
        Watched == edExtractDir->completer()->popup()) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // The list's highlighted entry is already the box's text; the key goes on
            // from the box as it does without the list.
            edExtractDir->completer()->popup()->hide();
            QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(edExtractDir->lineEdit(), &again);
            return true;
        }
    }
    if (Watched == edFileMask && Event->type() == QEvent::MouseButtonPress) {
        edFileMaskClick();
    } else if ((Watched == edExtractDir || Watched == edExtractDir->lineEdit()) &&
               Event->type() == QEvent::FocusOut) {
        // Only the focus moving to another control of the dialog counts as leaving the
        // box; its own drop-down list and another window taking over do not.
        const auto reason = static_cast<QFocusEvent*>(Event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
            !edExtractDir->hasFocus()) {
            edExtractDirExit();
        }
    }
    return TMyCustomForm::eventFilter(Watched, Event);
}

} // namespace vesk
