/*
 * Asks for a new base name for an archive, keeping its folder and extension. SetFileName splits
 * the path into those three parts and shows only the name, and the user types a bare name.
 * btnRenameClick rejects an unchanged, empty, or path- or extension-bearing name, and keeps the
 * dialog open for another try. A name already in use closes it with mrCancel. Only mrOk means
 * GetNewFileName holds a free path built from the old folder and extension.
 */
#include "qelRenameArchive.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <sys/stat.h>

namespace vesk {

namespace {

// Any directory entry of that name, a dangling link included: renaming onto it would
// replace or fail.
bool NameTaken(const std::string& Path) {
    struct stat st {};
    // lstat does not follow links; any failure, not only a missing entry, reports the name as
    // free.
    return ::lstat(Path.c_str(), &st) == 0;
}

} // namespace

TfrmRenameArchive::TfrmRenameArchive(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmRenameArchive"));
    setWindowTitle(ToQt(SRenameArchiveCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lblOldName = new QLabel(ToQt(SCurrentArchiveName), this);
    lblOldName->setObjectName(QStringLiteral("lblOldName"));
    edOldName = new QLineEdit(this);
    edOldName->setObjectName(QStringLiteral("edOldName"));
    // Shows the current name without folder or extension.
    edOldName->setReadOnly(true);
    lblNewName = new QLabel(ToQt(SNewArchiveName), this);
    lblNewName->setObjectName(QStringLiteral("lblNewName"));
    edNewName = new QLineEdit(this);
    edNewName->setObjectName(QStringLiteral("edNewName"));
    lblNewName->setBuddy(edNewName);
    lblNote = new QLabel(ToQt(SRenameArchiveNote), this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    btnRename = new QPushButton(ToQt(SRenameButton), this);
    btnRename->setObjectName(QStringLiteral("btnRename"));
    btnRename->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblOldName, 0, 0);
    grid->addWidget(edOldName, 1, 0);
    grid->addWidget(lblNewName, 2, 0);
    grid->addWidget(edNewName, 3, 0);
    grid->addWidget(lblNote, 4, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnRename);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    // The button column spans all five rows at the right.
    grid->addLayout(buttons, 0, 1, 5, 1);
    setFixedSize(QSize(407, 144).expandedTo(minimumSizeHint()));

    connect(btnRename, &QPushButton::clicked, this, [this] { btnRenameClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TfrmRenameArchive::SetFileName(const std::string& Path) {
    // Example: "/data/backup.zip" gives extension ".zip", folder "/data/", name "backup.zip" and
    // ArchiveName "backup".
    ArchiveExt = ExtractFileExt(Path);
    ArchiveFolder = ExtractFilePath(Path);
    const std::string name = ExtractFileName(Path);
    // The extension is a suffix of the file name, so cutting its length off leaves the base name.
    ArchiveName = name.substr(0, name.size() - ArchiveExt.size());
    edOldName->setText(PathToQt(ArchiveName));
}

std::string TfrmRenameArchive::GetNewFileName() const {
    // A bare name stays in the current folder rather than moving to the root.
    const std::string folder =
        ArchiveFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(ArchiveFolder);
    // The old extension is reattached, e.g. "/data/" + "old" + ".zip".
    return folder + PathFromQt(edNewName->text()) + ArchiveExt;
}

bool TfrmRenameArchive::HasPathOrExtension(const std::string& Name) {
    // A typed "\" is meant as a folder separator just as "/" is.
    return !ExtractFileExt(Name).empty() || Name.find_first_of("/\\") != std::string::npos;
}

void TfrmRenameArchive::btnRenameClick() {
    const std::string newName = PathFromQt(edNewName->text());
    // An exact byte comparison, so changing only the case ("Backup" for "backup") passes.
    if (newName == ArchiveName) {
        ShowErrorMessage(std::string(SRenameSameName), true);
        return;
    }
    if (newName.empty()) {
        ShowErrorMessage(std::string(SRenameBlankName), true);
        return;
    }
    if (HasPathOrExtension(newName)) {
        ShowErrorMessage(std::string(SRenamePathOrExtension), true);
        return;
    }
    // Tests the full target path built from the old folder and extension.
    if (NameTaken(GetNewFileName())) {
        ShowErrorMessage(std::string(SRenameNameExists), true);
        // Unlike the checks above, which leave the dialog open for another try, a taken name ends
        // it as cancelled.
        done(mrCancel);
        return;
    }
    done(mrOk);
}

void TfrmRenameArchive::reject() {
    // Esc and the close button end as Cancel.
    done(mrCancel);
}

void TfrmRenameArchive::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        // Runs only for shows the program asks for, putting focus in the new-name field for
        // typing.
        CenterOnScreen(this);
        edNewName->setFocus();
    }
}

} // namespace vesk
