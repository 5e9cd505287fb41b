// The Favorite Archives dialog: the favourite archives whose files still exist, filtered
// by kind and sortable by name, date or folder; the user adds a file, deletes one or all
// entries, and chooses the archive to open (GetSelectedFile after OK). Additions and
// deletions go straight into the favourites list of the options, so that cancelling
// keeps them.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace vesk {

class TfrmFavorites : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmFavorites(QWidget* Owner = nullptr);

    int SortColumn = 1;
    bool SortForward = false;
    int FileTypeFilter = 1; // 0 ZIP files, 1 all archives, 2 encoded files

    QLabel* lblSortType = nullptr;
    QTreeWidget* ListView = nullptr;
    QLabel* lblFilename = nullptr;
    QComboBox* cbFileType = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnHelp = nullptr;

    // The selected row's folder and name; empty without a selected row.
    std::string GetSelectedFile() const;
    // The rows' full paths in display order.
    std::vector<std::string> RowFiles() const;

    void FormCreate();
    void FormShow();
    void ListViewClick();
    void ListViewChange();
    void ListViewColumnClick(int Column);
    void ListViewDblClick();
    void cbFileTypeChange();
    void btnAddClick();
    void btnDeleteClick();
    void btnHelpClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    struct TRow {
        std::string Name;
        std::string Folder; // with its trailing "/"
        std::uint32_t Stamp = 0;
    };
    // Fills the rows from the favourites and selects row SelectRow (when there is one).
    void FillList(int SelectRow);
    void SortRows();
    void ShowRows();
    void ClearRows();
    void SelectRow(int Row);

    std::vector<TRow> FRows;
};

// Compares two favourite file names as the Name column sorts them: as a whole when their
// lower-cased extensions are equal, otherwise without their extensions; no case.
int CompareFavoriteNames(const std::string& A, const std::string& B);

} // namespace vesk
