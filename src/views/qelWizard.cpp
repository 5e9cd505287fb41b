/*
 * Runs the archive wizard: four stacked pages walked with Next and Back, then one job handed to a
 * progress window made for it. Leaving page 0 sets FMode and FPageEnabled, which NextPageIndex,
 * PrevPageIndex and LastPageIndex read; Next on the last page calls FinishExtract or FinishAdd.
 * Those run under a TRunGuard, which sets FRunning and disables the controls, so Next and reject
 * do nothing while the progress window lets pending events run. Once a job has started, the window
 * is destroyed and the wizard accepted, whether the job succeeded or threw; an extraction also
 * removes the folders it made and left empty.
 */
#include "qelWizard.h"

#include "ArchiveKind.h"
#include "qel7ZipForm.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "qelWizExtract.h"
#include "qelWizZipCreate.h"
#include "qelZipForm.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>

namespace vesk {

namespace {

// Page indices follow the order in which the pages are added to WizPages at the end of the
// constructor's page setup.
constexpr int PageChoose = 0;
constexpr int PageArchive = 1;
constexpr int PageFolder = 2;
constexpr int PageFiles = 3;

// Blanks at either end are no part of a name the user typed, and "~" leading it is the
// home folder: a folder made of the name as it stands would be named "~".
std::string Trimmed(const QString& Text) {
    // Trimming comes first, so a blank before "~" cannot keep the home folder from being expanded.
    return ExpandHomeFolder(PathFromQt(Text.trimmed()));
}

QLabel* WrappedLabel(const std::string_view Text, const char* Name, QWidget* Parent) {
    auto* l = new QLabel(ToQt(Text), Parent);
    l->setObjectName(QString::fromLatin1(Name));
    l->setWordWrap(true);
    return l;
}

// The folders of Folder that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(const std::string& Folder) {
    // Walks up from Folder one parent per pass until a folder exists; the empty and "/" checks end
    // the walk for relative paths and at the root. For "/a/b/c" with only "/a" present the result
    // is "/a/b/c", then "/a/b".
    std::vector<std::string> missing;
    std::string f = ExcludeTrailingPathDelimiter(Folder);
    while (!f.empty() && f != "/" && !DirectoryExists(f)) {
        missing.push_back(f);
        f = ExcludeTrailingPathDelimiter(ExtractFilePath(f));
    }
    return missing;
}

// Removes Folder when it holds nothing but empty folders (links are not followed);
// false when anything else is in it.
bool RemoveEmptyTree(const std::filesystem::path& Folder) {
    std::error_code ec;
    // With an error code, a folder that cannot be opened yields no entries and leaves ec set,
    // which the final return turns into false.
    for (const auto& e : std::filesystem::directory_iterator(Folder, ec)) {
        // Depth first: each subfolder is emptied and removed before its parent; a file or link
        // stops the walk, and the subfolders already removed stay removed.
        if (e.is_symlink(ec) || !e.is_directory(ec) || !RemoveEmptyTree(e.path())) {
            return false;
        }
    }
    // Only reached when every child is gone, so remove deletes an empty folder; any error gives
    // false.
    return !ec && std::filesystem::remove(Folder, ec) && !ec;
}

// An extraction that was cancelled or failed leaves no folder it made and put no file
// in, nor the empty folders it made inside.
void RemoveEmptyFolders(const std::vector<std::string>& Folders) {
    // Deepest first, so each made folder is empty once the made folder inside it is gone; the
    // first one still holding something stops the loop, as every folder above it contains it.
    for (const std::string& f : Folders) {
        if (!RemoveEmptyTree(f)) {
            break;
        }
    }
}

QToolButton* BrowseButton(const char* Name, QWidget* Parent) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    // The icon comes from the parent's style.
    b->setIcon(Parent->style()->standardIcon(QStyle::SP_DirOpenIcon));
    return b;
}

// A job's progress window comes up above the wizard, whose controls it disables, and
// takes the keyboard, so that Cancel is in sight and in reach from the start.
void ShowInFront(QWidget& Window) {
    Window.show();
    Window.raise();
    Window.activateWindow();
    // Painted at once: the job that follows runs on this thread, and until it lets events run the
    // window would otherwise stay blank.
    Window.repaint();
}

} // namespace

TfrmWizard::TfrmWizard(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmWizard"));
    setWindowTitle(ToQt(SWizardCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Fixed size; the pages wrap their texts inside it.
    setFixedSize(426, 293);

    imgWizard = new QLabel(this);
    imgWizard->setObjectName(QStringLiteral("imgWizard"));
    imgWizard->setFixedSize(64, 64);
    WizPages = new QStackedWidget(this);
    WizPages->setObjectName(QStringLiteral("WizPages"));

    // Page 0: what to do.
    auto* choose = new QWidget(WizPages);
    Label1 = WrappedLabel(SWizardChooseText, "Label1", choose);
    rbExtract = new QRadioButton(ToQt(SWizardExtract), choose);
    rbExtract->setObjectName(QStringLiteral("rbExtract"));
    // Extract starts checked, matching FMode 1 set by FormCreate.
    rbExtract->setChecked(true);
    rbCreateAdd = new QRadioButton(ToQt(SWizardCreateAdd), choose);
    rbCreateAdd->setObjectName(QStringLiteral("rbCreateAdd"));
    rbAddExist = new QRadioButton(ToQt(SWizardAddExist), choose);
    rbAddExist->setObjectName(QStringLiteral("rbAddExist"));
    auto* chooseLayout = new QVBoxLayout(choose);
    chooseLayout->addWidget(Label1);
    chooseLayout->addWidget(rbExtract);
    chooseLayout->addWidget(rbCreateAdd);
    chooseLayout->addWidget(rbAddExist);
    chooseLayout->addStretch();

    // Page 1: the archive.
    auto* archive = new QWidget(WizPages);
    Label2 = WrappedLabel(SWizardArchiveNameExtract, "Label2", archive);
    Label3 = WrappedLabel(SWizardArchiveName, "Label3", archive);
    edArchiveName = new QLineEdit(archive);
    edArchiveName->setObjectName(QStringLiteral("edArchiveName"));
    sbSelectFile = BrowseButton("sbSelectFile", archive);
    auto* archiveLayout = new QVBoxLayout(archive);
    archiveLayout->addWidget(Label2);
    // The buddy gives the label's mnemonic to the edit field.
    Label3->setBuddy(edArchiveName);
    archiveLayout->addWidget(Label3);
    auto* archiveRow = new QHBoxLayout;
    archiveRow->addWidget(edArchiveName);
    archiveRow->addWidget(sbSelectFile);
    archiveLayout->addLayout(archiveRow);
    archiveLayout->addStretch();

    // Page 2: where to extract.
    auto* folder = new QWidget(WizPages);
    Label4 = WrappedLabel(SWizardFolderText, "Label4", folder);
    Label5 = WrappedLabel(SWizardFolderLabel, "Label5", folder);
    edExtractDir = new QLineEdit(folder);
    edExtractDir->setObjectName(QStringLiteral("edExtractDir"));
    sbSelectDir = BrowseButton("sbSelectDir", folder);
    auto* folderLayout = new QVBoxLayout(folder);
    folderLayout->addWidget(Label4);
    Label5->setBuddy(edExtractDir);
    folderLayout->addWidget(Label5);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edExtractDir);
    folderRow->addWidget(sbSelectDir);
    folderLayout->addLayout(folderRow);
    folderLayout->addStretch();

    // Page 3: what to add.
    auto* files = new QWidget(WizPages);
    Label6 = WrappedLabel(SWizardFilesText, "Label6", files);
    ListBox = new QListWidget(files);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    btnAddFiles = new QPushButton(ToQt(SWizardAddFiles), files);
    btnAddFiles->setObjectName(QStringLiteral("btnAddFiles"));
    // Not auto-default, so Enter keeps going to Next, the dialog's default button.
    btnAddFiles->setAutoDefault(false);
    btnAddFolders = new QPushButton(ToQt(SWizardAddFolders), files);
    btnAddFolders->setObjectName(QStringLiteral("btnAddFolders"));
    btnAddFolders->setAutoDefault(false);
    btnRemove = new QPushButton(ToQt(SWizardRemove), files);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    btnRemove->setAutoDefault(false);
    // Off until the list has a selection; ListBoxClick keeps it in step.
    btnRemove->setEnabled(false);
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->addWidget(Label6);
    auto* filesRow = new QHBoxLayout;
    filesRow->addWidget(ListBox, 1);
    auto* filesButtons = new QVBoxLayout;
    filesButtons->addWidget(btnAddFiles);
    filesButtons->addWidget(btnAddFolders);
    filesButtons->addWidget(btnRemove);
    filesButtons->addStretch();
    filesRow->addLayout(filesButtons);
    filesLayout->addLayout(filesRow);

    // Added in this order, the pages take the indices PageChoose to PageFiles.
    for (QWidget* page : {choose, archive, folder, files}) {
        WizPages->addWidget(page);
    }

    btnBack = new QPushButton(ToQt(SWizardBack), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setAutoDefault(false);
    // Back starts disabled: page 0 has no page before it.
    btnBack->setEnabled(false);
    btnNext = new QPushButton(ToQt(SWizardNext), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnNext->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(imgWizard, 0, Qt::AlignTop);
    top->addWidget(WizPages, 1);
    layout->addLayout(top, 1);
    auto* pnlButtons = new QHBoxLayout;
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->addStretch();
    pnlButtons->addWidget(btnBack);
    pnlButtons->addWidget(btnNext);
    pnlButtons->addWidget(btnCancel);
    pnlButtons->addWidget(btnHelp);
    layout->addLayout(pnlButtons);

    // Only Next goes through Guarded, as its finishing path can rethrow the job's exceptions.
    connect(btnNext, &QPushButton::clicked, this, [this] { Guarded([this] { btnNextClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    // Through reject, so Cancel is ignored while a job runs.
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(sbSelectFile, &QToolButton::clicked, this, [this] { sbSelectFileClick(); });
    connect(sbSelectDir, &QToolButton::clicked, this, [this] { sbSelectDirClick(); });
    connect(btnAddFiles, &QPushButton::clicked, this, [this] { btnAddFilesClick(); });
    connect(btnAddFolders, &QPushButton::clicked, this, [this] { btnAddFoldersClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    // Every change of the selection re-decides whether Remove is enabled.
    connect(ListBox, &QListWidget::itemSelectionChanged, this, [this] { ListBoxClick(); });

    // Both dialogs start in a folder and give back paths by their bytes, names that are
    // not UTF-8 included.
    BrowseFolder = [this](const std::string& Start, std::string& Chosen) {
        TFolderDialogRequest request;
        request.Owner = this;
        request.Caption = std::string(SBrowseFolderCaption);
        request.Text = std::string(SWizardFolderPrompt);
        request.InitialDir = Start;
        return DesktopServices().BrowseForFolder(request, Chosen);
    };
    AddFilesDlg = [this](const std::string& InitialDir, std::vector<std::string>& Chosen) {
        TFileDialogRequest request;
        request.Owner = this;
        request.Title = std::string(SWizardAddFilesTitle);
        request.Filter = std::string(SWizardAddFilesFilter);
        request.InitialDir = InitialDir;
        return ChooseFilesDialog(request, Chosen);
    };

    // Run last, once every control it touches exists.
    FormCreate();
}

TfrmWizard::~TfrmWizard() = default;

void TfrmWizard::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only a show the program asks for centers the wizard; one from the window system, such as a
    // restore, leaves it where the user put it.
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
    }
}

void TfrmWizard::FormCreate() {
    FMode = 1;
    WizPages->setCurrentIndex(PageChoose);
    // The folder field starts from the program's extract folder option.
    edExtractDir->setText(PathToQt(ProgramOptions.ExtractDir));
    imgWizard->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(64, 64));
}

int TfrmWizard::PageIndex() const {
    return WizPages->currentIndex();
}

int TfrmWizard::LastPageIndex() const {
    // Extraction ends on the folder page, creating and adding on the files page.
    return FMode == 1 ? PageFolder : PageFiles;
}

void TfrmWizard::ShowPage(int Page) {
    WizPages->setCurrentIndex(Page);
    // Back is enabled on every page but page 0.
    btnBack->setEnabled(Page > 0);
    // Next may have become Finished, or back: its new text gets its key.
    AssignMnemonics(this);
}

void TfrmWizard::EnablePagesForMode() {
    // Pages 0 and 1 stay enabled in every mode; only the other mode's last page is turned off.
    FPageEnabled.fill(true);
    if (FMode == 1) {
        FPageEnabled[PageFiles] = false;
    } else {
        FPageEnabled[PageFolder] = false;
    }
}

int TfrmWizard::NextPageIndex(int Page) const {
    // At or past the last page, Next wraps to page 0.
    if (Page >= LastPageIndex()) {
        return 0;
    }
    // The first enabled page after Page: in mode 0, from page 1, page 2 is skipped and 3 returned;
    // in mode 1, page 2 is returned.
    for (int p = Page + 1; p < static_cast<int>(FPageEnabled.size()); ++p) {
        if (FPageEnabled[static_cast<std::size_t>(p)]) {
            return p;
        }
    }
    return 0;
}

int TfrmWizard::PrevPageIndex(int Page) const {
    // The loop stops above 0, so page 0 is the fallback; in mode 0, from page 3, page 2 is skipped
    // and 1 returned.
    for (int p = Page - 1; p > 0; --p) {
        if (FPageEnabled[static_cast<std::size_t>(p)]) {
            return p;
        }
    }
    return 0;
}

// The progress windows let pending events run while they work: without this, a second
// Finished would start a second job over the first one's archive.
class TfrmWizard::TRunGuard {
public:
    explicit TRunGuard(TfrmWizard& Wizard) : FWizard(Wizard) {
        // FRunning is raised before the controls go off, and lowered by the destructor when the
        // job's scope ends, also on an exception.
        FWizard.FRunning = true;
        SetControls(false);
    }
    ~TRunGuard() {
        FWizard.FRunning = false;
        SetControls(true);
        // SetControls enabled Back unconditionally; the page rule puts it back off on page 0.
        FWizard.btnBack->setEnabled(FWizard.PageIndex() > 0);
    }
    TRunGuard(const TRunGuard&) = delete;
    TRunGuard& operator=(const TRunGuard&) = delete;

private:
    void SetControls(bool Enabled) {
        // Disabling WizPages disables every control on every page.
        for (QWidget* w : std::initializer_list<QWidget*>{FWizard.WizPages, FWizard.btnBack, FWizard.btnNext,
                                                          FWizard.btnCancel, FWizard.btnHelp}) {
            w->setEnabled(Enabled);
        }
    }
    TfrmWizard& FWizard;
};

void TfrmWizard::reject() {
    // While a job runs, Escape, the close box and Cancel all close nothing.
    if (!FRunning) {
        TMyCustomForm::reject();
    }
}

void TfrmWizard::btnNextClick() {
    // A click that arrives while a progress window lets events run is dropped.
    if (FRunning) {
        return;
    }
    const int page = PageIndex();
    if (page == PageChoose) {
        // Extract is mode 1, create is 0, anything else (add to existing) is 2.
        FMode = rbExtract->isChecked() ? 1 : rbCreateAdd->isChecked() ? 0 : 2;
        Label2->setText(ToQt(FMode == 1   ? SWizardArchiveNameExtract
                             : FMode == 0 ? SWizardArchiveNameCreate
                                          : SWizardArchiveNameUpdate));
        // Must come before LastPageIndex and NextPageIndex below, which read FMode and
        // FPageEnabled.
        EnablePagesForMode();
    }
    // The last page finishes without ValidatePage; FinishExtract and FinishAdd check their own
    // fields.
    if (page == LastPageIndex()) {
        if (FMode == 1) {
            FinishExtract();
        } else {
            FinishAdd();
        }
        return;
    }
    if (!ValidatePage(page)) {
        return;
    }
    const int next = NextPageIndex(page);
    // In mode 1, from page 1, next is 2, the last page, so Next reads "Finished".
    btnNext->setText(ToQt(next == LastPageIndex() ? SWizardFinished : SWizardNext));
    ShowPage(next);
}

void TfrmWizard::btnBackClick() {
    const int previous = PrevPageIndex(PageIndex());
    // Going back from the last page gives Next back its text.
    if (previous < LastPageIndex()) {
        btnNext->setText(ToQt(SWizardNext));
    }
    ShowPage(previous);
}

void TfrmWizard::btnHelpClick() {
    ShowFormHelp(this, SWizardHelpTopic);
}

bool TfrmWizard::ValidatePage(int Page) {
    if (Page != PageArchive) {
        return true;
    }
    // A blank name stops on page 1 with an error.
    const std::string name = Trimmed(edArchiveName->text());
    if (name.empty()) {
        ShowErrorMessage(std::string(SWizardBlankField), false);
        return false;
    }
    // Only creating asks before replacing an existing file; No keeps the user on page 1.
    if (FMode == 0 && FileExists(name)) {
        return AskYesNo(this, Format(SWizardOverwriteArchive, {name}), std::string(SConfirmCaption));
    }
    return true;
}

// --- Browsing -------------------------------------------------------------------------------

void TfrmWizard::sbSelectFileClick() {
    TFileDialogRequest request;
    request.Owner = this;
    request.Title = std::string(SOpenArchiveTitle);
    // The file dialog starts in the ZIP folder option.
    request.InitialDir = ProgramOptions.ZipDir;
    request.DefaultExt = std::string(SOpenArchiveDefaultExt);
    request.Filter = std::string(SOpenArchiveFilter);
    request.FilterIndex = OpenArchiveFilterIndex;
    std::string file;
    if (DesktopServices().OpenFileDialog(request, file)) {
        edArchiveName->setText(PathToQt(file));
    }
}

bool TfrmWizard::RunBrowseForFolder(const std::string& Start, std::string& Chosen) {
    // An unset browser counts as a cancelled one.
    return BrowseFolder && BrowseFolder(Start, Chosen);
}

void TfrmWizard::sbSelectDirClick() {
    std::string chosen;
    if (RunBrowseForFolder(ExcludeTrailingPathDelimiter(Trimmed(edExtractDir->text())), chosen)) {
        edExtractDir->setText(PathToQt(chosen));
    }
}

void TfrmWizard::btnAddFilesClick() {
    std::vector<std::string> chosen;
    // Each chosen file becomes one row; duplicates are not filtered.
    if (AddFilesDlg && AddFilesDlg(ProgramOptions.AddDir, chosen)) {
        for (const std::string& f : chosen) {
            ListBox->addItem(PathToQt(f));
        }
    }
}

void TfrmWizard::btnAddFoldersClick() {
    std::string chosen;
    const std::string start = FLastAddedFolder.empty() ? GetCurrentDir() : FLastAddedFolder;
    if (RunBrowseForFolder(start, chosen)) {
        // The root stays "/": stripping its delimiter would leave an empty name.
        const std::string folder = chosen == "/" ? chosen : ExcludeTrailingPathDelimiter(chosen);
        ListBox->addItem(PathToQt(folder));
        // Remembered so the next "Add folders..." starts here.
        FLastAddedFolder = folder;
    }
}

void TfrmWizard::ListBoxClick() {
    btnRemove->setEnabled(!ListBox->selectedItems().isEmpty());
}

void TfrmWizard::btnRemoveClick() {
    for (QListWidgetItem* item : ListBox->selectedItems()) {
        // takeItem unlinks the row and delete frees it; the row is looked up for each item, as
        // removals shift the rows below.
        delete ListBox->takeItem(ListBox->row(item));
    }
    ListBoxClick();
}

// --- Finishing ------------------------------------------------------------------------------

std::uint8_t TfrmWizard::DetectArchiveKind(const std::string& FileName, std::string* OpenName,
                                           std::string* Why) {
    const TArchiveKindInfo zip = DetectZipArchive(FileName);
    if (OpenName != nullptr) {
        *OpenName = zip.Kind != TArchiveKind::None ? zip.OpenName : FileName;
    }
    if (Why != nullptr) {
        *Why = zip.Why;
    }
    if (zip.Kind == TArchiveKind::Zip) {
        return avkZip;
    }
    if (!zip.Why.empty()) {
        // A non-empty reason means a set with a file missing: it is reported as avkOther and never
        // tried as another kind.
        return avkOther;
    }
    // Numbered pieces are read laid end to end by the 7-Zip library.
    Tfrm7ZipWiz sevenZip;
    // Numbered ZIP pieces, and any format the 7-Zip wizard supports, go to the 7-Zip window.
    return zip.Kind == TArchiveKind::ZipPieces || Tfrm7ZipWiz::IsSupportedFormat(FileName) ? avkSevenZip
                                                                                            : avkOther;
}

void TfrmWizard::FinishExtract() {
    const std::string folder = Trimmed(edExtractDir->text());
    // These checks return without closing, so the user can correct the fields.
    if (folder.empty()) {
        ShowErrorMessage(std::string(SWizardBlankField), false);
        return;
    }
    const std::string archive = Trimmed(edArchiveName->text());
    if (!FileExists(archive)) {
        ShowErrorMessage(std::string(SArchiveNoLongerExists), false);
        return;
    }
    // An archive an interrupted update left cut (often to 0 bytes, which no kind of
    // archive is) is put back before its kind is told from its content; one that may not
    // be is never taken for another kind: the user is told why, and which recovery file
    // holds its data.
    std::vector<std::string> notices;
    if (std::string why; !PutBackInterruptedUpdate(archive, why, &notices)) {
        ShowErrorMessage(why, true);
        return;
    }
    ShowRecoveryNotices(notices);
    // From here on, the controls stay disabled until the function leaves.
    TRunGuard running(*this);
    THourglass hourglass;
    std::vector<std::string> made; // the folders this extraction made, deepest first
    auto window = std::make_unique<TfrmWizExtract>(this);
    try {
        // The window is up before the archive is looked at: telling its kind and
        // reading its directory take a while on a large archive.
        window->ArchiveName = archive;
        window->ExtractDir = folder;
        ShowInFront(*window);
        // Lets the new window paint before the slow detection starts.
        QCoreApplication::processEvents();
        // A volume of a split set extracts the set, read from its last volume; a set a
        // file of which is missing is not read in part.
        std::string openName;
        std::string why;
        window->ArchiveKind = DetectArchiveKind(archive, &openName, &why);
        if (!why.empty()) {
            // Thrown into the catch below, which closes the wizard and passes the reason on.
            throw Exception(why);
        }
        window->ArchiveName = openName;
        // The page promises that a missing folder is made.
        made = MissingFolders(folder);
        // errno is read right after ForceDirectories fails, before another call can change it.
        if (!DirectoryExists(folder) && !ForceDirectories(folder)) {
            throw Exception(Format("Cannot create folder \"%s\": %s", {folder, SysErrorMessage(errno)}));
        }
        window->Execute();
        // A cancelled job removes its empty made folders and opens no folder window.
        if (window->CancelFlag) {
            RemoveEmptyFolders(made);
        } else {
            // A failed job also removes them, but a folder still there (files extracted, or one
            // that already existed) is still shown.
            if (window->Failed) {
                RemoveEmptyFolders(made);
            }
            if (DirectoryExists(folder)) {
                ShowFolderWindow(folder);
            }
        }
    } catch (...) {
        // The progress window is destroyed before accept closes the wizard, and the exception goes
        // on to Guarded.
        RemoveEmptyFolders(made);
        window.reset();
        accept();
        throw;
    }
    window.reset();
    accept();
}

void TfrmWizard::FinishAdd() {
    // An empty list stops with an error and leaves the wizard open.
    if (ListBox->count() == 0) {
        ShowErrorMessage(std::string(SWizardNoFiles), false);
        return;
    }
    // The name was checked on page 1 and is not checked again here.
    const std::string archive = Trimmed(edArchiveName->text());
    TRunGuard running(*this);
    THourglass hourglass;
    auto window = std::make_unique<TfrmWizZipCreate>(this);
    try {
        window->ArchiveName = archive;
        window->FileList = ListBox;
        ShowInFront(*window);
        // Mode 2 adds to an existing archive; mode 0 makes a new one.
        if (FMode == 2) {
            window->UpdateArchive();
        } else {
            window->CreateArchive();
        }
        // An archive the job put nothing in is not what the wizard was to make.
        if (!window->CancelFlag && !window->NothingAdded &&
            AskYesNo(this, std::string(SWizardOpenInVesk), std::string(SConfirmCaption)) && OnOpenArchive) {
            // Reached only when the job was not cancelled, added something, and the user answered
            // Yes.
            OnOpenArchive(archive);
        }
    } catch (...) {
        window.reset();
        accept();
        throw;
    }
    // The progress window goes before the wizard closes, as on the exception path.
    window.reset();
    accept();
}

} // namespace vesk
