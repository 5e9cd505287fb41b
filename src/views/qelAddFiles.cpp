/*
 * Shared helpers for both add dialogs turn options into flag bits and stored method and level into
 * combo positions and engine enums. They also run the encryption and signing steps and split typed
 * name lists. The rest is the Add Files dialog with its own folder browser. The browser lists one
 * folder, FListFolder; ListMoveTo changes it, refilling the list and the folder box and recording
 * history. FFilling is held while code changes the model or selection, so those handlers ignore
 * the change. Add resolves the name box into SelectedFiles, runs the steps, writes the check boxes
 * into ProgramOptions and accepts; reject restores FormShow's snapshot.
 */
#include "qelAddFiles.h"

#include "qelCertificates.h"
#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "rtl/FileOps.h"
#include "rtl/SysUtils.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace vesk {

// --- Shared parts -------------------------------------------------------------------------

TAddFlags AddFlagsFromOptions(const TOptions& O) {
    // Each true option sets its own bit, so options with only SaveFullPath and UseUTF8 set give
    // afSaveFullPath | afUseUTF8.
    TAddFlags f = 0;
    f |= O.UseEncryption ? afUseEncryption : 0;
    f |= O.IncludeSubfolders ? afIncludeSubfolders : 0;
    f |= O.SaveFullPath ? afSaveFullPath : 0;
    f |= O.StoreDOSName ? afStoreDOSName : 0;
    f |= O.WavCompression ? afWavCompression : 0;
    f |= O.JpegCompression ? afJpegCompression : 0;
    f |= O.SignFiles ? afSignFiles : 0;
    f |= O.UseUTF8 ? afUseUTF8 : 0;
    return f;
}

TAddAttrFlags AddAttrFlagsFromOptions(const TOptions& O) {
    TAddAttrFlags f = 0;
    f |= O.IncludeArchiveSet ? aafIncludeArchiveSet : 0;
    f |= O.ResetArchiveBit ? aafResetArchiveBit : 0;
    f |= O.IncludeSystemFiles ? aafIncludeSystemFiles : 0;
    return f;
}

// Maps a stored method and level to a position in the method combo. Method 0 is placed by level: 0
// gives 1, 1 gives 2, 2 gives 4, 3 gives 0, and any other level keeps Current. Methods 1 to 5 each
// have one position whatever the level, and any other method gives position 1. Example: method 3
// with level 2 gives 5.
int CompMethodPosition(std::uint8_t Method, std::uint8_t Level, int Current) {
    switch (Method) {
    case 0:
        switch (Level) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 0;
        default:
            return Current;
        }
    case 1:
        return 7;
    case 2:
        return 6;
    case 3:
        return 5;
    case 4:
        return 8;
    case 5:
        return 3;
    default:
        return 1;
    }
}

// Method 0 and any value outside 1 to 5 give zcmDeflate.
TZACompressionMethod CompressionMethodOf(std::uint8_t Method) {
    switch (Method) {
    case 1:
        return zcmDeflate64;
    case 2:
        return zcmBZip2;
    case 3:
        return zcmPPMD;
    case 4:
        return zcmLZMA;
    case 5:
        return zcmDCL;
    default:
        return zcmDeflate;
    }
}

// Level 0 and any value outside 1 to 3 give clNormal.
TZACompressionLevel CompressionLevelOf(std::uint8_t Level) {
    switch (Level) {
    case 1:
        return clFastest;
    case 2:
        return clMax;
    case 3:
        return clNone;
    default:
        return clNormal;
    }
}

bool RunAddEncryptionStep(QWidget* Owner, TZipArchiverVesk* Archiver, TAddEncryption& Result) {
    // Emptied first, so a cancelled step returns false with no password left from an earlier call;
    // the other fields are set only on success.
    Result.Password.clear();
    TfrmEncrypt dialog(Owner);
    dialog.Archiver = Archiver;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    Result.Password = dialog.Password();
    Result.EncryptionType = dialog.EncryptionType();
    Result.EncryptionMethod = dialog.EncryptionMethod();
    Result.EncryptFileNames = dialog.EncryptFilenames();
    Result.MasterKey = dialog.MasterKeyEnabled();
    return true;
}

bool RunAddSigningStep(QWidget* Owner, TZipArchiverVesk* Archiver) {
    TfrmCertificates dialog(Owner);
    dialog.PrivateKeyOnly = true;
    dialog.setWindowTitle(ToQt(SSelectSigningCertificates));
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // With no archiver, the step still returns true on OK but records no signer. With one, its
    // certificates are cleared before the checked ones are moved in, so the signers are exactly
    // the last choice.
    if (Archiver != nullptr) {
        Archiver->ClearCertificates();
        for (TCertContextRef& c : dialog.CheckedCertificates()) {
            Archiver->Signers().push_back(std::move(c));
        }
    }
    return true;
}

// Text without a double quote is one name, kept whole with its blanks, so an empty text gives one
// empty name. Otherwise, blanks between names are skipped. A quoted name runs to the next quote or
// the end; an unquoted one runs up to the next quote. Trailing blanks and control characters are
// trimmed and empty names dropped. Example: "a b" c "d" gives a b, c and d.
std::vector<std::string> SplitTypedNames(const std::string& Text) {
    if (Text.find('"') == std::string::npos) {
        return {Text};
    }
    std::vector<std::string> names;
    std::size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        std::string name;
        if (c == '"') {
            const auto end = Text.find('"', i + 1);
            name = Text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? Text.size() : end + 1;
        } else {
            const auto end = Text.find('"', i);
            name = Text.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? Text.size() : end;
        }
        while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') {
            name.pop_back();
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// --- The dialog -----------------------------------------------------------------------------

namespace {

// Kept on the name item of each row: the full path as shown text, and whether the row is a folder.
constexpr int PathRole = Qt::UserRole;
constexpr int FolderRole = Qt::UserRole + 1;

bool HasWildcards(const std::string& S) {
    return S.find_first_of("*?") != std::string::npos;
}

// Splits at the last slash: a/b/c.txt gives c.txt here and a/b/ from FolderPart, which keeps the
// slash. With no slash, the whole text is the name and the folder part is empty.
std::string NamePart(const std::string& Text) {
    const auto slash = Text.rfind('/');
    return slash == std::string::npos ? Text : Text.substr(slash + 1);
}

std::string FolderPart(const std::string& Text) {
    const auto slash = Text.rfind('/');
    return slash == std::string::npos ? std::string() : Text.substr(0, slash + 1);
}

// An absolute name without its "." parts ("~/./x" typed), so that the list shows the
// folder as it is; ".." and the rest stay for the system to read.
std::string WithoutDotParts(std::string Path) {
    // Each /./ loses its dot and one slash, so /a/./b becomes /a/b.
    for (std::size_t at; (at = Path.find("/./")) != std::string::npos;) {
        Path.erase(at, 2);
    }
    // A trailing /. is dropped, so /a/. becomes /a, and a text of just /. becomes /.
    if (Path.size() >= 2 && Path.compare(Path.size() - 2, 2, "/.") == 0) {
        Path.erase(Path.size() - (Path.size() > 2 ? 2 : 1));
    }
    return Path;
}

// Rejects any of < > |, and a doubled slash found from index 2 on; a text of two characters or
// fewer is never rejected for its slashes.
bool InvalidName(const std::string& Text) {
    if (Text.find_first_of("<>|") != std::string::npos) {
        return true;
    }
    return Text.size() > 2 && Text.find("//", 2) != std::string::npos;
}

QRegularExpression FilterExpression(const std::string& Filter) {
    // "*.*" means every file, with or without a dot, as it always has for this dialog. The
    // mask is matched against the names as the list shows them, escaped where not UTF-8.
    const QString mask = Filter == "*.*" ? QStringLiteral("*") : PathToQt(Filter);
    // Matched ignoring case; wildcardToRegularExpression anchors the pattern to the whole name.
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(mask),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace

TfrmAddZipFiles::TfrmAddZipFiles(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmAddZipFiles"));
    setWindowTitle(ToQt(SAddFilesCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* select = new QGroupBox(ToQt(SAddSelectFiles), this);
    auto* lookIn = new QLabel(ToQt(SAddLookIn), select);
    ShellCombo = new QComboBox(select);
    ShellCombo->setObjectName(QStringLiteral("ShellCombo"));
    lookIn->setBuddy(ShellCombo);
    // Shared set-up for the four tool buttons: each is parented to the group, named, hinted and
    // given a standard style icon.
    auto tool = [&](QToolButton*& B, const char* Name, std::string_view Hint, QStyle::StandardPixmap Icon) {
        B = new QToolButton(select);
        B->setObjectName(QLatin1String(Name));
        B->setToolTip(ToQt(Hint));
        B->setIcon(style()->standardIcon(Icon));
        B->setAutoRaise(true);
    };
    tool(sbGoBack, "sbGoBack", SAddGoBackHint, QStyle::SP_ArrowBack);
    tool(sbMoveUp, "sbMoveUp", SAddMoveUpHint, QStyle::SP_FileDialogToParent);
    tool(sbCreateFolder, "sbCreateFolder", SAddCreateFolderHint, QStyle::SP_FileDialogNewFolder);
    tool(sbViewDetails, "sbViewDetails", SAddViewMenuHint, QStyle::SP_FileDialogDetailedView);
    // Back stays disabled until the history holds more than one folder.
    sbGoBack->setEnabled(false);

    FModel = new QStandardItemModel(this);
    FModel->setHorizontalHeaderLabels(
        {ToQt(SAddListName), ToQt(SAddListSize), ToQt(SAddListType), ToQt(SAddListModified)});
    ShellList = new QTreeView(select);
    ShellList->setObjectName(QStringLiteral("ShellList"));
    ShellList->setModel(FModel);
    ShellList->setRootIsDecorated(false);
    ShellList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ShellList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ShellList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ShellList->setExpandsOnDoubleClick(false);

    auto* fileLabel = new QLabel(ToQt(SAddFileName), select);
    FileNameEdt = new QLineEdit(select);
    FileNameEdt->setObjectName(QStringLiteral("FileNameEdt"));
    fileLabel->setBuddy(FileNameEdt);

    auto* compression = new QLabel(ToQt(SAddCompression), select);
    auto* methodLabel = new QLabel(ToQt(SAddMethod), select);
    cbCompMethod = new QComboBox(select);
    cbCompMethod->setObjectName(QStringLiteral("cbCompMethod"));
    for (const std::string_view m : SAddCompMethods) {
        cbCompMethod->addItem(ToQt(m));
    }
    cbCompMethod->setCurrentIndex(DefaultCompMethodPosition);
    methodLabel->setBuddy(cbCompMethod);
    auto* actionLabel = new QLabel(ToQt(SAddAction), select);
    cbAction = new QComboBox(select);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    for (const std::string_view a : SAddActions) {
        cbAction->addItem(ToQt(a));
    }
    actionLabel->setBuddy(cbAction);
    lblSpanning = new QLabel(ToQt(SAddSplitSize), select);
    lblSpanning->setObjectName(QStringLiteral("lblSpanning"));
    cbSpanning = new QComboBox(select);
    cbSpanning->setObjectName(QStringLiteral("cbSpanning"));
    for (const std::string_view s : SAddSplitSizes) {
        cbSpanning->addItem(ToQt(s));
    }
    lblSpanning->setBuddy(cbSpanning);
    auto check = [this](QCheckBox*& B, const char* Name, std::string_view Text, QWidget* Parent) {
        B = new QCheckBox(ToQt(Text), Parent);
        B->setObjectName(QLatin1String(Name));
    };
    check(cbUseEncryption, "cbUseEncryption", SAddEncryptFiles, select);
    check(cbSignFiles, "cbSignFiles", SAddSignFiles, select);
    check(cbUTF8, "cbUTF8", SAddUseUTF8, select);
    check(cbWavCompression, "cbWavCompression", SAddWavCompression, select);
    check(cbJPEGCompression, "cbJPEGCompression", SAddJpegCompression, select);

    auto* options = new QGroupBox(this);
    check(cbIncludeSubfolders, "cbIncludeSubfolders", SAddIncludeSubfolders, options);
    check(cbSaveFullPath, "cbSaveFullPath", SAddSaveFullPath, options);
    check(cbStoreDOSName, "cbStoreDOSName", SAddStoreDOSName, options);
    check(cbIncludeSysFiles, "cbIncludeSysFiles", SAddIncludeSysFiles, options);
    check(cbIncludeAttr, "cbIncludeAttr", SAddIncludeAttr, options);
    check(cbResetAttr, "cbResetAttr", SAddResetAttr, options);

    btnAddWildCards = new QPushButton(ToQt(SAddWithWildcards), this);
    btnAddWildCards->setObjectName(QStringLiteral("btnAddWildCards"));
    btnAddWildCards->setAutoDefault(false);
    btnAdd = new QPushButton(ToQt(SAddButton), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    // Add is the default button, so Enter in the name box presses it; the other buttons are not
    // auto-default.
    btnAdd->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);

    ViewPopupMenu = new QMenu(this);
    ViewPopupMenu->setObjectName(QStringLiteral("ViewPopupMenu"));
    auto* viewGroup = new QActionGroup(ViewPopupMenu);
    for (int i = 0; i < static_cast<int>(SAddViewModes.size()); ++i) {
        QAction* a = ViewPopupMenu->addAction(ToQt(SAddViewModes[static_cast<std::size_t>(i)]));
        a->setCheckable(true);
        a->setData(i);
        viewGroup->addAction(a);
        // Mode 3 starts checked, matching the list as built, with its header and all columns
        // showing.
        a->setChecked(i == 3);
    }
    AssignMenuMnemonics(ViewPopupMenu);

    auto* top = new QHBoxLayout;
    top->addWidget(lookIn);
    top->addWidget(ShellCombo, 1);
    top->addWidget(sbGoBack);
    top->addWidget(sbMoveUp);
    top->addWidget(sbCreateFolder);
    top->addWidget(sbViewDetails);
    auto* sg = new QGridLayout(select);
    sg->addLayout(top, 0, 0, 1, 4);
    sg->addWidget(ShellList, 1, 0, 1, 4);
    sg->addWidget(fileLabel, 2, 0);
    sg->addWidget(FileNameEdt, 2, 1, 1, 3);
    sg->addWidget(compression, 3, 0, 1, 4);
    sg->addWidget(methodLabel, 4, 0);
    sg->addWidget(cbCompMethod, 4, 1);
    sg->addWidget(cbUseEncryption, 4, 2);
    sg->addWidget(cbSignFiles, 4, 3);
    sg->addWidget(actionLabel, 5, 0);
    sg->addWidget(cbAction, 5, 1);
    sg->addWidget(cbUTF8, 5, 2, 1, 2);
    sg->addWidget(lblSpanning, 6, 0);
    sg->addWidget(cbSpanning, 6, 1);
    sg->addWidget(cbWavCompression, 6, 2, 1, 2);
    sg->addWidget(cbJPEGCompression, 7, 2, 1, 2);
    sg->setRowStretch(1, 1);
    auto* og = new QGridLayout(options);
    og->addWidget(cbIncludeSubfolders, 0, 0);
    og->addWidget(cbSaveFullPath, 1, 0);
    og->addWidget(cbStoreDOSName, 2, 0);
    og->addWidget(cbIncludeSysFiles, 0, 1);
    og->addWidget(cbIncludeAttr, 1, 1);
    og->addWidget(cbResetAttr, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAddWildCards);
    buttons->addStretch();
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    auto* main = new QVBoxLayout(this);
    main->addWidget(select, 1);
    main->addWidget(options);
    main->addLayout(buttons);
    resize(QSize(483, 556).expandedTo(minimumSizeHint()));

    // Each folder-box item holds its path as data; choosing one lists that folder.
    connect(ShellCombo, &QComboBox::activated, this, [this](int Index) {
        Guarded([&] { ListMoveTo(PathFromQt(ShellCombo->itemData(Index).toString())); });
    });
    connect(sbGoBack, &QToolButton::clicked, this, [this] { Guarded([this] { sbGoBackClick(); }); });
    connect(sbMoveUp, &QToolButton::clicked, this, [this] { Guarded([this] { sbMoveUpClick(); }); });
    connect(sbCreateFolder, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbCreateFolderClick(); }); });
    connect(sbViewDetails, &QToolButton::clicked, this, [this] { sbViewDetailsClick(); });
    // Only mode 3 shows the header and the size, type and date columns. Mode 0 uses 32-pixel icons
    // and the rest use 16.
    connect(viewGroup, &QActionGroup::triggered, this, [this](QAction* A) {
        const int mode = A->data().toInt();
        for (int c = 1; c < FModel->columnCount(); ++c) {
            ShellList->setColumnHidden(c, mode != 3);
        }
        ShellList->setHeaderHidden(mode != 3);
        const int size = mode == 0 ? 32 : 16;
        ShellList->setIconSize(QSize(size, size));
    });
    connect(ShellList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guarded([this] { ShellListChange(); }); });
    connect(ShellList, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& I) { Guarded([&] { ShellListDblClickOpen(I); }); });
    connect(FModel, &QStandardItemModel::itemChanged, this,
            [this](QStandardItem* Item) { Guarded([&] { RenameEditedFolder(Item); }); });
    // textChanged fires for text set by code as well as typed text, so NameTyped turns true either
    // way, and code that fills the box from the list resets it afterwards. textEdited fires only
    // for typing, so NameEdited marks the user's own edits.
    connect(FileNameEdt, &QLineEdit::textChanged, this, [this] { FileNameEdtChange(); });
    connect(FileNameEdt, &QLineEdit::textEdited, this, [this] { NameEdited = true; });
    connect(cbCompMethod, &QComboBox::activated, this, [this] { cbCompMethodChange(); });
    connect(cbAction, &QComboBox::activated, this, [this] { cbActionChange(); });
    connect(cbSpanning, &QComboBox::activated, this, [this] { cbSpanningChange(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(btnAddWildCards, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnAddWildCardsClick(); }); });
    // Goes to the reject override, which restores the options and empties SelectedFiles.
    connect(btnCancel, &QPushButton::clicked, this, &TfrmAddZipFiles::reject);
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });

    // Keeps Flags and AttrFlags in step with the boxes from here on; the boolean picks AttrFlags.
    ConnectCheckBox(cbUseEncryption, false, afUseEncryption);
    ConnectCheckBox(cbIncludeSubfolders, false, afIncludeSubfolders);
    ConnectCheckBox(cbSaveFullPath, false, afSaveFullPath);
    ConnectCheckBox(cbStoreDOSName, false, afStoreDOSName);
    ConnectCheckBox(cbWavCompression, false, afWavCompression);
    ConnectCheckBox(cbJPEGCompression, false, afJpegCompression);
    ConnectCheckBox(cbSignFiles, false, afSignFiles);
    ConnectCheckBox(cbUTF8, false, afUseUTF8);
    ConnectCheckBox(cbIncludeAttr, true, aafIncludeArchiveSet);
    ConnectCheckBox(cbResetAttr, true, aafResetArchiveBit);
    ConnectCheckBox(cbIncludeSysFiles, true, aafIncludeSystemFiles);

    // The list starts at the top of the file system until the caller gives a folder.
    CurrentFolder = "/";
    FListFolder = "/";
    NameTyped = false;
    EncryptionType = 0;
}

TfrmAddZipFiles::~TfrmAddZipFiles() {
    std::fill(Password.begin(), Password.end(), '\0');
}

void TfrmAddZipFiles::ConnectCheckBox(QCheckBox* Box, bool Attr, std::uint8_t Bit) {
    connect(Box, &QCheckBox::toggled, this, [this, Attr, Bit](bool On) {
        std::uint8_t& set = Attr ? AttrFlags : Flags;
        // Checking sets Bit in the chosen set and unchecking clears it, leaving the other bits
        // alone.
        set = On ? static_cast<std::uint8_t>(set | Bit) : static_cast<std::uint8_t>(set & ~Bit);
    });
}

void TfrmAddZipFiles::SetFileName(const std::string& Text) {
    FileNameEdt->setText(PathToQt(Text));
}

void TfrmAddZipFiles::SetFolder(const std::string& Folder) {
    // The list opens where it can show something; there is no other place to stay at yet.
    std::string folder = Folder.empty() || !DirectoryExists(Folder) || FolderListError(Folder) != 0
                             ? UserHomeFolder()
                             : Folder;
    // / is kept as it is; any other folder loses its trailing slash so that it compares equal to
    // FListFolder.
    folder = ExpandFileName(folder);
    if (folder.size() > 1) {
        folder = ExcludeTrailingPathDelimiter(folder);
    }
    CurrentFolder = folder;
    // History restarts. ListMoveTo then records the new folder once, so the history holds one
    // entry and Back stays disabled.
    FolderHistory.clear();
    ListMoveTo(folder);
}

void TfrmAddZipFiles::DisableSpanning() {
    lblSpanning->setEnabled(false);
    cbSpanning->setEnabled(false);
}

void TfrmAddZipFiles::EnableSpanning() {
    lblSpanning->setEnabled(true);
    cbSpanning->setEnabled(true);
}

std::uint8_t TfrmAddZipFiles::GetCompressionMethod() const {
    // A position of -1, from a combo with no current item, reads entry 0.
    const int p = std::clamp(cbCompMethod->currentIndex(), 0, 8);
    return CompMethodEntries[static_cast<std::size_t>(p)].Method;
}

std::uint8_t TfrmAddZipFiles::GetCompressionLevel() const {
    const int p = std::clamp(cbCompMethod->currentIndex(), 0, 8);
    return CompMethodEntries[static_cast<std::size_t>(p)].Level;
}

int TfrmAddZipFiles::GetAction() const {
    return std::max(cbAction->currentIndex(), 0);
}

int TfrmAddZipFiles::GetSpanningIndex() const {
    return std::max(cbSpanning->currentIndex(), 0);
}

void TfrmAddZipFiles::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only a show made by the program reloads the options; a spontaneous show from the window
    // system keeps the user's edits.
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmAddZipFiles::FormShow() {
    FileNameEdt->setFocus();
    AddWithWildcards = false;
    // Enabled only while the part after the last slash has * or ?, so a mask in a folder name
    // alone does not enable it.
    btnAddWildCards->setEnabled(HasWildcards(NamePart(FromQt(FileNameEdt->text()))));
    const TAddFlags flags = AddFlagsFromOptions(ProgramOptions);
    const TAddAttrFlags attrs = AddAttrFlagsFromOptions(ProgramOptions);
    cbUseEncryption->setChecked(flags & afUseEncryption);
    cbIncludeSubfolders->setChecked(flags & afIncludeSubfolders);
    cbSaveFullPath->setChecked(flags & afSaveFullPath);
    cbStoreDOSName->setChecked(flags & afStoreDOSName);
    cbWavCompression->setChecked(flags & afWavCompression);
    cbJPEGCompression->setChecked(flags & afJpegCompression);
    cbSignFiles->setChecked(flags & afSignFiles);
    cbUTF8->setChecked(flags & afUseUTF8);
    cbIncludeAttr->setChecked(attrs & aafIncludeArchiveSet);
    cbResetAttr->setChecked(attrs & aafResetArchiveBit);
    cbIncludeSysFiles->setChecked(attrs & aafIncludeSystemFiles);
    // Set after the boxes, since their toggled handlers change Flags and AttrFlags only for boxes
    // whose state changed; this makes both match the loaded options exactly.
    Flags = flags;
    AttrFlags = attrs;
    cbCompMethod->setCurrentIndex(CompMethodPosition(ProgramOptions.CompMethod, ProgramOptions.CompLevel,
                                                     cbCompMethod->currentIndex()));
    cbAction->setCurrentIndex(std::min<int>(ProgramOptions.Action, 2));
    // Stored split sizes above 13 show as position 13.
    cbSpanning->setCurrentIndex(std::min<int>(ProgramOptions.Spanning, 13));
    // Taken after loading, for reject to restore.
    OptionsSnapshot = ProgramOptions;
}

// --- The file list --------------------------------------------------------------------------

bool TfrmAddZipFiles::ListMoveTo(const std::string& Folder) {
    // / keeps its slash, and other folders lose a trailing one. A folder that does not exist
    // throws EOSError with ENOENT and leaves the list as it was.
    std::string folder = Folder.size() > 1 ? ExcludeTrailingPathDelimiter(Folder) : Folder;
    if (!DirectoryExists(folder)) {
        throw EOSError(SysErrorMessage(ENOENT) + ": " + folder, ENOENT);
    }
    // An empty list would pass for an empty folder.
    if (const int error = FolderListError(folder); error != 0 && !FListFolder.empty()) {
        TMessageRequest m;
        m.Owner = this;
        m.Text = Format(SAddFolderNotListed, {folder, SysErrorMessage(error)});
        m.Caption = FromQt(windowTitle());
        m.Icon = TMsgIcon::Warning;
        DesktopServices().MessageBox(m);
        FillFolderBox(); // the folder box shows the listed folder again
        // The folder refused stays no choice of the list, or every Add would try it again.
        FFilling = true;
        ShellList->selectionModel()->clearSelection();
        FFilling = false;
        return false;
    }
    // FListFolder is set first because FillList and FillFolderBox read it; ShellListFolderChanged
    // comes last and records the move in the history.
    FListFolder = folder;
    // Cleared so that a folder selected in the new list is entered by Add, whatever text was typed
    // before.
    NameEdited = false;
    FillList();
    FillFolderBox();
    ShellListFolderChanged();
    return true;
}

void TfrmAddZipFiles::FillList() {
    FFilling = true;
    struct TDone {
        bool& Filling;
        ~TDone() { Filling = false; }
    } done{FFilling};
    // Removing the rows changes the selection while FFilling is set, so ShellListChange leaves the
    // name box alone.
    FModel->removeRows(0, FModel->rowCount());
    // Listed as bytes: a name that is not UTF-8 is listed too, shown escaped.
    std::vector<TListedEntry> entries = ListFolderEntries(FListFolder, false);
    std::vector<std::pair<QString, const TListedEntry*>> shown;
    for (const TListedEntry& e : entries) {
        shown.emplace_back(PathToQt(e.Name), &e);
    }
    // Folders come before files, and each group is sorted by shown name ignoring case: a folder z
    // and files b and A list as z, A, b.
    std::sort(shown.begin(), shown.end(), [](const auto& A, const auto& B) {
        if (A.second->Folder != B.second->Folder) {
            return A.second->Folder;
        }
        return A.first.compare(B.first, Qt::CaseInsensitive) < 0;
    });
    const QRegularExpression filter = FilterExpression(FFilter);
    const QLocale locale;
    const QString folderPath = PathToQt(IncludeTrailingPathDelimiter(FListFolder));
    for (const auto& [text, entry] : shown) {
        const bool folder = entry->Folder;
        // FFilter hides only files; folders are always listed whatever it holds.
        if (!folder && !filter.match(text).hasMatch()) {
            continue;
        }
        auto* name =
            new QStandardItem(style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon), text);
        // The path joins the listed folder and the shown name; RowPath turns it back into bytes.
        name->setData(folderPath + text, PathRole);
        name->setData(folder, FolderRole);
        // Folders get no size text; a file's size is formatted for the locale.
        auto* size = new QStandardItem(folder ? QString() : locale.formattedDataSize(entry->Size));
        auto* type = new QStandardItem(ToQt(folder ? SAddListFolderType : SAddListFileType));
        auto* modified = new QStandardItem(
            locale.toString(QDateTime::fromSecsSinceEpoch(entry->Modified), QLocale::ShortFormat));
        FModel->appendRow({name, size, type, modified});
    }
}

void TfrmAddZipFiles::FillFolderBox() {
    // Each item's data holds the same path as its text and is read back when the user picks it.
    // The loop stops at / or at an empty name, and an empty parent counts as /.
    ShellCombo->clear();
    // The folder and each folder above it, the top first.
    std::vector<std::string> chain;
    std::string f = FListFolder;
    while (true) {
        chain.push_back(f);
        if (f == "/" || f.empty()) {
            break;
        }
        const std::string up = ExcludeTrailingPathDelimiter(ExtractFilePath(f));
        f = up.empty() ? "/" : up;
    }
    std::reverse(chain.begin(), chain.end());
    for (const std::string& c : chain) {
        ShellCombo->addItem(style()->standardIcon(QStyle::SP_DirIcon), PathToQt(c), PathToQt(c));
    }
    ShellCombo->setCurrentIndex(ShellCombo->count() - 1);
}

bool TfrmAddZipFiles::IsFolderRow(int Row) const {
    return FModel->item(Row, 0)->data(FolderRole).toBool();
}

std::string TfrmAddZipFiles::RowPath(int Row) const {
    return PathFromQt(FModel->item(Row, 0)->data(PathRole).toString());
}

std::vector<int> TfrmAddZipFiles::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : ShellList->selectionModel()->selectedRows()) {
        rows.push_back(i.row());
    }
    // Sorted ascending, so front() is the topmost selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmAddZipFiles::ShellListChange() {
    // Runs on every selection change, but does nothing while code refills the list or clears its
    // selection.
    if (FFilling) {
        return;
    }
    std::vector<int> files;
    for (int r : SelectedRows()) {
        if (!IsFolderRow(r)) {
            files.push_back(r);
        }
    }
    // Two or more files become quoted names joined by spaces, the form SplitTypedNames reads back;
    // a.txt and b c.txt give "a.txt" "b c.txt". Folders in the selection are left out.
    if (files.size() >= 2) {
        QString text;
        for (int r : files) {
            if (!text.isEmpty()) {
                text += QLatin1Char(' ');
            }
            text += QLatin1Char('"') + FModel->item(r, 0)->text() + QLatin1Char('"');
        }
        FileNameEdt->setText(text);
    } else if (files.size() == 1) {
        FileNameEdt->setText(FModel->item(files.front(), 0)->text());
    }
    // Folders alone leave the name box as it was, typed or not.
    if (!files.empty()) {
        // The setText above made NameTyped true through textChanged. Clearing it marks the text as
        // the list's, so a leading ~ is not expanded later.
        NameTyped = false;
        NameEdited = false;
    }
}

void TfrmAddZipFiles::ShellListFolderChanged() {
    // A move made by Back skips recording once; otherwise the folder left is pushed. After
    // SetFolder(/a) the history is [/a]; moving to /a/b makes it [/a, /a] and enables Back, which
    // returns to /a and leaves [/a]. The first entry is never popped, since Back needs two.
    if (NavigatingBack) {
        NavigatingBack = false;
        return;
    }
    FolderHistory.push_back(CurrentFolder);
    CurrentFolder = FListFolder;
    sbGoBack->setEnabled(FolderHistory.size() > 1);
}

void TfrmAddZipFiles::ShellListDblClickOpen(const QModelIndex& Index) {
    if (!Index.isValid()) {
        return;
    }
    // A double-clicked folder is entered, whatever the name box holds; a double-clicked
    // file is added, as Add does.
    if (IsFolderRow(Index.row())) {
        // Entering goes through ResolveFileNames, whose folder branch calls ListMoveTo.
        ResolveFileNames(RowPath(Index.row()));
        return;
    }
    // click() runs Add through the same guarded handler as a real press.
    btnAdd->click();
}

void TfrmAddZipFiles::FileNameEdtChange() {
    // Runs on any text change, including text set by code; the callers that set text from the list
    // reset NameTyped afterwards.
    NameTyped = true;
    btnAddWildCards->setEnabled(HasWildcards(NamePart(FromQt(FileNameEdt->text()))));
}

void TfrmAddZipFiles::sbGoBackClick() {
    if (FolderHistory.size() > 1) {
        CurrentFolder = FolderHistory.back();
        FolderHistory.pop_back();
        // Tells ShellListFolderChanged not to push the folder being returned to.
        NavigatingBack = true;
        sbGoBack->setDown(false);
        sbGoBack->setEnabled(FolderHistory.size() > 1);
        // A refused folder never reaches ShellListFolderChanged. The flag is therefore cleared
        // here and CurrentFolder goes back to the folder still listed, while the popped entry
        // stays gone.
        if (!ListMoveTo(CurrentFolder)) {
            NavigatingBack = false;
            CurrentFolder = FListFolder;
        }
    }
}

void TfrmAddZipFiles::sbMoveUpClick() {
    // At / there is no parent; an empty parent from ExtractFilePath counts as /.
    if (FListFolder == "/") {
        return;
    }
    const std::string up = ExcludeTrailingPathDelimiter(ExtractFilePath(FListFolder));
    ListMoveTo(up.empty() ? "/" : up);
}

void TfrmAddZipFiles::sbCreateFolderClick() {
    // By the folder's bytes: its name need not be UTF-8.
    const std::string base = IncludeTrailingPathDelimiter(FListFolder);
    std::string name(SAddNewFolderName);
    // Tries the plain name, then the same name with (2), (3) and so on, until neither a folder nor
    // a file has that name.
    for (int n = 2; DirectoryExists(base + name) || FileExists(base + name); ++n) {
        name = std::string(SAddNewFolderName) + " (" + std::to_string(n) + ")";
    }
    // The mode given is further limited by the process umask; a failure throws EOSError with
    // errno.
    if (::mkdir((base + name).c_str(), 0777) != 0) {
        throw EOSError(SysErrorMessage(errno), errno);
    }
    // Refilled so the new folder shows; its row is found by turning each shown name back into
    // bytes.
    FillList();
    for (int r = 0; r < FModel->rowCount(); ++r) {
        if (PathFromQt(FModel->item(r, 0)->text()) == name) {
            const QModelIndex i = FModel->index(r, 0);
            ShellList->setCurrentIndex(i);
            // The name is edited in place; the new name renames the folder.
            FModel->item(r, 0)->setEditable(true);
            ShellList->edit(i);
            break;
        }
    }
}

void TfrmAddZipFiles::RenameEditedFolder(QStandardItem* Item) {
    // Only commits to the name column of a folder row are handled. FFilling screens out the text
    // and data set by this method and by FillList.
    if (FFilling || Item == nullptr || Item->column() != 0 || !Item->data(FolderRole).toBool()) {
        return;
    }
    // The names as bytes: the list shows them, and the user types them, escaped.
    const std::string oldPath = PathFromQt(Item->data(PathRole).toString());
    const std::string oldName = ExtractFileName(oldPath);
    const std::string name = PathFromQt(Item->text());
    // An unchanged name does nothing and leaves the item editable.
    if (name == oldName) {
        return;
    }
    // Editing is allowed once: the item is locked before the rename is tried.
    Item->setEditable(false);
    const std::string newPath = IncludeTrailingPathDelimiter(FListFolder) + name;
    // Empty names, names with a slash, . and .. are refused. A refused or failed rename puts the
    // old name back on screen.
    const bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
    if (!plain || !RenameFileNoReplace(oldPath, newPath)) {
        FFilling = true;
        Item->setText(PathToQt(oldName));
        FFilling = false;
        return;
    }
    // On success only the stored path changes, since the text already shows the new name; the list
    // is not sorted again.
    FFilling = true;
    Item->setData(PathToQt(newPath), PathRole);
    FFilling = false;
}

void TfrmAddZipFiles::keyPressEvent(QKeyEvent* Event) {
    // FormKeyDown starts by ignoring the event and accepts only the keys it handles, so all other
    // keys reach the base dialog.
    FormKeyDown(Event);
    if (!Event->isAccepted()) {
        TMyCustomForm::keyPressEvent(Event);
    }
}

void TfrmAddZipFiles::FormKeyDown(QKeyEvent* Event) {
    Event->ignore();
    // Only F4 and F5 pressed with no modifier are handled.
    if (Event->modifiers() != Qt::NoModifier) {
        return;
    }
    if (Event->key() == Qt::Key_F4) {
        Event->accept();
        // F4 toggles the folder box's popup, handing focus to the list when it closes the popup.
        if (ShellCombo->view()->isVisible()) {
            ShellCombo->hidePopup();
            ShellList->setFocus();
        } else {
            ShellCombo->showPopup();
        }
    } else if (Event->key() == Qt::Key_F5) {
        Event->accept();
        // F5 refreshes the folder box unless the box has focus, and the list unless the list has
        // focus.
        if (!ShellCombo->hasFocus()) {
            FillFolderBox();
        }
        if (!ShellList->hasFocus()) {
            FillList();
        }
    }
}

void TfrmAddZipFiles::sbViewDetailsClick() {
    ViewPopupMenu->popup(mapToGlobal(QPoint(sbViewDetails->x() + 4, sbViewDetails->height() + 20)));
}

void TfrmAddZipFiles::cbCompMethodChange() {
    // Written into ProgramOptions at once; reject restores the snapshot.
    ProgramOptions.CompMethod = GetCompressionMethod();
    ProgramOptions.CompLevel = GetCompressionLevel();
}

void TfrmAddZipFiles::cbActionChange() {
    ProgramOptions.Action = static_cast<std::uint8_t>(GetAction());
}

void TfrmAddZipFiles::cbSpanningChange() {
    ProgramOptions.Spanning = static_cast<std::uint8_t>(GetSpanningIndex());
}

void TfrmAddZipFiles::btnHelpClick() {
    ShowFormHelp(this, SAddHelpTopic);
}

// --- Closing ----------------------------------------------------------------------------

void TfrmAddZipFiles::reject() {
    // Puts back the options as FormShow found them, undoing combo edits. SelectedFiles is emptied
    // so that no files are reported after a cancel.
    ProgramOptions = OptionsSnapshot;
    SelectedFiles.clear();
    TMyCustomForm::reject();
}

void TfrmAddZipFiles::WriteCheckOptions() {
    // Called only on the accepting paths, just before accept.
    ProgramOptions.UseEncryption = cbUseEncryption->isChecked();
    ProgramOptions.WavCompression = cbWavCompression->isChecked();
    ProgramOptions.JpegCompression = cbJPEGCompression->isChecked();
    ProgramOptions.UseUTF8 = cbUTF8->isChecked();
    ProgramOptions.SignFiles = cbSignFiles->isChecked();
    ProgramOptions.IncludeSubfolders = cbIncludeSubfolders->isChecked();
    ProgramOptions.SaveFullPath = cbSaveFullPath->isChecked();
    ProgramOptions.StoreDOSName = cbStoreDOSName->isChecked();
    ProgramOptions.IncludeSystemFiles = cbIncludeSysFiles->isChecked();
    ProgramOptions.IncludeArchiveSet = cbIncludeAttr->isChecked();
    ProgramOptions.ResetArchiveBit = cbResetAttr->isChecked();
}

bool TfrmAddZipFiles::RunSteps() {
    // Encryption runs before signing. A cancel in either returns false, and the callers then
    // return without accepting, so the dialog stays open. If signing is cancelled after encryption
    // succeeded, the encryption fields already hold the new choice.
    if (cbUseEncryption->isChecked()) {
        TAddEncryption e;
        if (!RunAddEncryptionStep(this, Archiver, e)) {
            return false;
        }
        Password = e.Password;
        EncryptionType = e.EncryptionType;
        EncryptionMethod = e.EncryptionMethod;
        EncryptFileNames = e.EncryptFileNames;
        MasterKey = e.MasterKey;
        // The local copy is wiped once Password holds it.
        std::fill(e.Password.begin(), e.Password.end(), '\0');
    }
    if (cbSignFiles->isChecked() && !RunAddSigningStep(this, Archiver)) {
        return false;
    }
    return true;
}

std::string TfrmAddZipFiles::TypedText() const {
    const std::string text = PathFromQt(FileNameEdt->text());
    // A name the list put there is a listed file's, which may be called "~".
    return NameTyped ? ExpandHomeFolder(text) : text;
}

void TfrmAddZipFiles::btnAddWildCardsClick() {
    AddWithWildcards = true;
    const std::string text = TypedText();
    if (!RunSteps()) {
        return;
    }
    std::string folder = FolderPart(text);
    if (folder.empty()) {
        folder = IncludeTrailingPathDelimiter(FListFolder);
    } else if (folder.front() != '/') {
        folder = IncludeTrailingPathDelimiter(MakeFullPath(FListFolder, folder));
    }
    SelectedFiles = {folder + NamePart(text)};
    WriteCheckOptions();
    accept();
}

void TfrmAddZipFiles::btnAddClick() {
    AddWithWildcards = false;
    const std::vector<int> selected = SelectedRows();
    // A name the user typed is what Add takes; a folder selected in the list is entered
    // only when the name box holds no name of the user's.
    if (!selected.empty() && IsFolderRow(selected.front()) &&
        !(NameEdited && !FileNameEdt->text().trimmed().isEmpty())) {
        ResolveFileNames(RowPath(selected.front()));
        return;
    }
    const std::string text = TypedText();
    const std::string name = NamePart(text);
    if (HasWildcards(name) && text.find('"') == std::string::npos) {
        const std::string folder = FolderPart(text);
        if (!folder.empty()) {
            const std::string path = MakeFullPath(FListFolder, folder);
            // A folder that exists but cannot be listed stops here, after ListMoveTo has warned.
            if (!path.empty() && DirectoryExists(path) && !ListMoveTo(path)) {
                return;
            }
        }
        FFilter = name;
        FillList();
        FileNameEdt->setText(PathToQt(name)); // shown as typed: escaped where not UTF-8
        FileNameEdt->selectAll();
        // Cleared so that a folder selected next is entered by Add.
        NameEdited = false;
        return;
    }
    // Names that resolve to nothing, or to a folder that gets entered, stop here and keep the
    // dialog open.
    if (!ResolveFileNames(text)) {
        return;
    }
    if (!RunSteps()) {
        return;
    }
    WriteCheckOptions();
    accept();
}

bool TfrmAddZipFiles::ResolveFileNames(const std::string& Text) {
    // Fills SelectedFiles with one full path per name, or leaves it empty and returns false. Every
    // failing path clears it, so the caller never sees a partial list.
    SelectedFiles.clear();
    bool result = false;
    const std::vector<std::string> names = SplitTypedNames(Text);
    for (const std::string& listedOrTyped : names) {
        // Each typed name, quoted or not, reads "~" leading it as the home folder; names
        // the list put there are listed files', which may be called "~".
        const std::string name = NameTyped ? ExpandHomeFolder(listedOrTyped) : listedOrTyped;
        if (InvalidName(name)) {
            TMessageRequest r;
            r.Owner = this;
            // The warning quotes the whole text, not just the bad name.
            r.Text = Format(SAddInvalidFileName, {Text});
            r.Caption = FromQt(windowTitle());
            r.Icon = TMsgIcon::Warning;
            DesktopServices().MessageBox(r);
            SelectedFiles.clear();
            return false;
        }
        std::string path = MakeFullPath(FListFolder, name);
        // An empty name, which an empty text gives, is skipped; if every name is skipped, the
        // result is false.
        if (path.empty()) {
            continue;
        }
        // A name that is a folder is entered rather than added, and that stops all the other names
        // too.
        if (DirectoryExists(path)) {
            ListMoveTo(path);
            FileNameEdt->selectAll();
            SelectedFiles.clear();
            return false;
        }
        const std::vector<int> selected = SelectedRows();
        // A single typed name, or a single name with nothing selected, is looked up in the list. A
        // single name the list put there with a selection takes the selected row's path instead.
        // When there are several names, each is used as resolved.
        if (names.size() == 1 && (NameTyped || selected.empty())) {
            const std::string folder = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
            // Names differing only in case are different files and folders here: the
            // folder typed is the one listed only when it is spelt the same, and a name
            // spelt as a file of the list names that file alone. Case is overlooked, for
            // files alone, only where no file has the name as typed.
            const std::string typedFolder = folder.empty() ? "/" : folder;
            // A folder that may be entered but not listed still gives the file named in
            // it: only entering it for its list is refused.
            if (typedFolder != FListFolder && DirectoryExists(typedFolder) && FolderListError(typedFolder) == 0) {
                // This moves the list as a side effect, even when the name later proves unknown.
                ListMoveTo(typedFolder);
            }
            // The list is another folder's when the typed one is not there: its files
            // are not what the name says.
            const bool listIsTyped = FListFolder == typedFolder;
            const QString file = PathToQt(ExtractFileName(path));
            int first = -1;
            std::vector<int> alike; // the files whose names differ from it only in case
            // Stops at the first exact spelling; files that differ only in case are gathered only
            // from rows before it.
            for (int r = 0; listIsTyped && r < FModel->rowCount() && first < 0; ++r) {
                const QString listedName = FModel->item(r, 0)->text();
                if (listedName == file) {
                    first = r;
                } else if (!IsFolderRow(r) && listedName.compare(file, Qt::CaseInsensitive) == 0) {
                    alike.push_back(r);
                }
            }
            // Example: with Read.me the only such file, read.ME picks it. With both README and
            // readme listed, ReadMe warns, selects the first of them in the list and returns
            // false.
            if (first < 0 && alike.size() == 1) {
                first = alike.front();
            } else if (first < 0 && alike.size() > 1) {
                TMessageRequest m;
                m.Owner = this;
                m.Text = Format(SAddMoreThanOneFile, {ExtractFileName(path)});
                m.Caption = FromQt(windowTitle());
                m.Icon = TMsgIcon::Warning;
                DesktopServices().MessageBox(m);
                const QModelIndex i = FModel->index(alike.front(), 0);
                ShellList->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect |
                                                           QItemSelectionModel::Rows);
                ShellList->setCurrentIndex(i);
                ShellList->setFocus();
                SelectedFiles.clear();
                return false;
            }
            if (first >= 0) {
                path = RowPath(first);
            }
        } else if (names.size() == 1) {
            // When the text is not marked typed, the first selected row's stored path wins over
            // it.
            path = RowPath(selected.front());
        }
        // A name that matches nothing would close the dialog as if files were added,
        // and then add nothing: the dialog says so and stays open. A mask is the
        // engine's to match.
        if (!HasWildcards(ExtractFileName(path)) && !FileExists(path) && !DirectoryExists(path)) {
            const std::string folder = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
            TMessageRequest m;
            m.Owner = this;
            m.Text = Format(SAddNoFileMatches, {ExtractFileName(path), folder.empty() ? "/" : folder});
            m.Caption = FromQt(windowTitle());
            m.Icon = TMsgIcon::Warning;
            DesktopServices().MessageBox(m);
            FileNameEdt->setFocus();
            FileNameEdt->selectAll();
            SelectedFiles.clear();
            return false;
        }
        SelectedFiles.push_back(path);
        result = true;
    }
    // Nothing was added here only when every name was empty.
    if (!result) {
        SelectedFiles.clear();
    }
    return result;
}

std::string TfrmAddZipFiles::MakeFullPath(const std::string& Folder, const std::string& Name) {
    // An empty name gives an empty result, and an absolute name only loses its . parts. A relative
    // name is walked part by part from Folder: empty parts are skipped, a part of n dots climbs
    // n-1 levels but never above /, and any other part is appended. Example: /a/b with ../c/./d
    // goes to /a, then /a/c, stays for ., and ends at /a/c/d; ... from /a gives /.
    if (Name.empty()) {
        return std::string();
    }
    if (Name.front() == '/') {
        return WithoutDotParts(Name);
    }
    // / keeps its slash, and an empty folder counts as /.
    std::string result = Folder.size() > 1 ? ExcludeTrailingPathDelimiter(Folder) : Folder;
    if (result.empty()) {
        result = "/";
    }
    std::size_t start = 0;
    while (start <= Name.size()) {
        const auto end = Name.find('/', start);
        const std::string part =
            Name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part.find_first_not_of('.') == std::string::npos) {
            for (std::size_t up = 1; up < part.size() && result != "/"; ++up) {
                const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(result));
                result = parent.empty() ? "/" : parent;
            }
        } else if (!part.empty()) {
            result = result == "/" ? "/" + part : result + "/" + part;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

} // namespace vesk
