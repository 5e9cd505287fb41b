// The Rename Archive dialog: a new name for the archive file, in its folder and with
// its extension. The caller calls SetFileName with the archive's path, runs it and,
// after mrOk, renames the file to GetNewFileName. The checks run when Rename is
// pressed; a name taken by an existing file closes the dialog with mrCancel.
#pragma once

#include "qelCustomForm.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmRenameArchive : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmRenameArchive(QWidget* Owner = nullptr);

    // Splits Path into folder, name and extension (from the last dot of the name) and
    // shows the name.
    void SetFileName(const std::string& Path);
    // Folder + "/" + the new name + the extension.
    std::string GetNewFileName() const;
    // True when Name has an extension or a folder part ("/" or "\").
    static bool HasPathOrExtension(const std::string& Name);

    std::string ArchiveName;   // without folder and extension
    std::string ArchiveExt;    // with its dot; empty when none
    std::string ArchiveFolder; // with its trailing "/"

    QLabel* lblOldName = nullptr;
    QLineEdit* edOldName = nullptr; // read-only
    QLabel* lblNewName = nullptr;
    QLineEdit* edNewName = nullptr;
    QLabel* lblNote = nullptr;
    QPushButton* btnRename = nullptr; // default
    QPushButton* btnCancel = nullptr; // mrCancel

    void btnRenameClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vesk
