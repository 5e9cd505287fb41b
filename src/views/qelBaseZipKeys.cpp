// What the user does in the list of the archive views' base apart from sorting and
// dragging: the list control's row height, cursor keys and typing search, the
// selection commands and what a change of selection shows, and the context menu.
#include "qelBaseZipFrm.h"

#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"
#include "qelMainServices.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <stdexcept>

namespace vesk {

// --- The list view ---------------------------------------------------------------------

TZipListView::TZipListView(TfrmBaseZip& View, QWidget* Parent) : QTableView(Parent), FView(View) {
    setShowGrid(false); // the delegate draws grid lines when the options ask for them
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // The fixed resize mode makes every row take the default section size that UpdateRowHeight
    // sets, so users cannot drag rows to other heights.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    UpdateRowHeight();
}

// Asks the style how tall an item cell with both text and icon would be. The sample "Ag" covers
// both ascenders and descenders. The row height is the larger of that and the font height plus
// two; for example, a cell of 20 with a font of 16 gives rows of 20.
void TZipListView::UpdateRowHeight() {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Ag");
    const QSize cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    // Lowering the minimum to 1 keeps the header's own minimum from raising a small default row
    // height.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(std::max(cell.height(), fontMetrics().height() + 2));
}

void TZipListView::changeEvent(QEvent* Event) {
    QTableView::changeEvent(Event);
    // The base handler has already applied the new font or style, so the row height is measured
    // against it.
    if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) {
        UpdateRowHeight();
    }
}

// With an empty or missing model, all keys go to the base behaviour. Otherwise Home and End jump
// to the first or last row while keeping the current column.
QModelIndex TZipListView::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
    QAbstractItemModel* m = model();
    if (m == nullptr || m->rowCount() == 0) {
        return QTableView::moveCursor(Action, Modifiers);
    }
    // Without a current cell, Home and End land in column 0.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    switch (Action) {
    case MoveHome:
        return m->index(0, column);
    case MoveEnd:
        return m->index(m->rowCount() - 1, column);
    case MoveLeft:
    case MoveRight:
        // Left and Right scroll the list sideways by one step instead of moving the current cell;
        // returning the unchanged current index leaves the selection alone.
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
    // Keys typed within the platform's input interval extend the search buffer; a slower key
    // starts a new buffer.
    const int interval = QApplication::keyboardInputInterval();
    // On the first key FTyping has never started, so the search does not continue an earlier one.
    const bool continuing = FTyping.isValid() && FTyping.elapsed() <= interval;
    FTyping.restart();
    FBuffer = continuing ? FBuffer + Search : Search;
    const int rows = model()->rowCount();
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    // A new search starts one row below the current row, so pressing the same letter again steps
    // through the rows that begin with it. With 3 rows and row 2 current, the search starts at row
    // 0. A continuing search starts at the current row, so a row that still matches the longer
    // text stays current.
    const int first = continuing ? current : (current + 1) % rows;
    for (int k = 0; k < rows; ++k) {
        const int row = (first + k) % rows;
        // A row matches when any shown column starts with the buffer, ignoring case; hidden
        // columns are skipped.
        for (int column = 0; column < ListColumnCount; ++column) {
            if (isColumnHidden(column)) {
                continue;
            }
            const QModelIndex i = model()->index(row, column);
            if (i.data().toString().startsWith(FBuffer, Qt::CaseInsensitive)) {
                // The match becomes current in column 0, whatever column matched.
                setCurrentIndex(model()->index(row, 0));
                scrollTo(currentIndex());
                return;
            }
        }
    }
}

// --- Selection ------------------------------------------------------------------------

std::vector<int> TfrmBaseZip::SelectedNodes() const {
    // Each selected view row is mapped through FOrder to its node number. Rows outside FOrder are
    // dropped, so the result can be shorter than the selection.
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
    // Returns -1 when there is no current row or the row lies outside FOrder.
    if (!current.isValid() || current.row() < 0 || static_cast<std::size_t>(current.row()) >= FOrder.size()) {
        return -1;
    }
    return FOrder[static_cast<std::size_t>(current.row())];
}

void TfrmBaseZip::SetNodeName(int Node, const std::string& /*Name*/) {
    // The name itself is not stored. Cell text is read again from the archive when painted, so
    // after the range check a repaint is enough. A node outside 0..FNodeCount-1 throws
    // std::out_of_range.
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
    // Selects only when some row is not yet fully selected. In every case with rows, the list then
    // gets focus.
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
    // One range from the first to the last cell. Toggle combined with Rows flips whole rows, so
    // selected rows become unselected and the rest become selected.
    const QItemSelection all(FModel->index(0, 0), FModel->index(rows - 1, ListColumnCount - 1));
    ZipView->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
    ZipView->setFocus();
}

void TfrmBaseZip::ZipViewChange() {
    TMainWindowServices* main = MainWindowServices();
    if (main != nullptr) {
        // Verify and Play are turned off first. They come back on only below, when exactly one
        // item is selected and qualifies.
        main->EnableVerifyCommand(false);
        main->EnablePlayCommand(false);
    }
    const std::vector<int> nodes = SelectedNodes();
    SelectedCount = static_cast<std::int64_t>(nodes.size());
    if (nodes.empty()) {
        // With nothing selected, the status panel shows the list's totals instead.
        UpdateStatusTotals();
        return;
    }
    if (nodes.size() == 1) {
        TArchiveItem item;
        GetItem(GetNodeData(nodes.front()).ItemIndex, item);
        FPanels[0]->setText(ToQt(std::string(SOneFileSelected) + SizeText(item.UnpackedSize)));
        if (main != nullptr) {
            main->EnableVerifyCommand(item.Signed);
            // Play is offered only in the zip and audio-zip views, and only for an item that
            // IsPlayableAudioItem accepts.
            if (FViewKind == avkZip || FViewKind == avkAudioZip) {
                main->EnablePlayCommand(IsPlayableAudioItem(item));
            }
        }
        return;
    }
    // For several items, the panel shows their count and the sum of their unpacked sizes.
    std::int64_t total = 0;
    for (int node : nodes) {
        TArchiveItem item;
        GetItem(GetNodeData(node).ItemIndex, item);
        total += item.UnpackedSize;
    }
    FPanels[0]->setText(ToQt(std::to_string(nodes.size()) + std::string(SFilesSelected) + SizeText(total)));
}

// --- Context menu ---------------------------------------------------------------------

void TfrmBaseZip::EnableContextMenu() {
    // The flag keeps the signal from being connected twice, which would open the menu twice for
    // one click.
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
    // Removes every connection from the list's context-menu signal to this view.
    disconnect(ZipView, &QWidget::customContextMenuRequested, this, nullptr);
    ZipView->setContextMenuPolicy(Qt::NoContextMenu);
}

void TfrmBaseZip::FillPopupMenu(QMenu& Menu) {
    TMainWindowServices* main = MainWindowServices();
    if (main == nullptr) {
        return;
    }
    // Separators go before commands 2, 5 and 8, which groups the commands as 0–1, 2–4, 5–7 and 8
    // onward. Without main-window services the menu stays empty.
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
    // The menu is built again for each request. exec blocks until the menu closes, so the
    // stack-owned menu outlives its use.
    QMenu menu(this);
    FillPopupMenu(menu);
    if (menu.actions().isEmpty()) {
        return;
    }
    PopupMenuPopup(menu);
    // Pos comes in viewport coordinates and is mapped to screen coordinates for exec.
    menu.exec(ZipView->viewport()->mapToGlobal(Pos));
}

void TfrmBaseZip::PopupMenuPopup(QMenu& Menu) {
    const bool any = ZipView->selectionModel()->hasSelection();
    for (QAction* a : Menu.actions()) {
        if (!a->isSeparator()) {
            // Every command is enabled only while some row is selected. These actions belong to
            // the main window, so their state also holds outside this menu.
            a->setEnabled(any);
        }
    }
    TMainWindowServices* main = MainWindowServices();
    // In any view other than the plain zip view, commands 2 and 4 are disabled after the general
    // rule above.
    if (main != nullptr && main->CurrentViewKind() != avkZip) {
        const std::vector<QAction*> commands = main->PopupCommands();
        if (commands.size() > 4) {
            commands[2]->setEnabled(false); // Delete...
            commands[4]->setEnabled(false); // Rename...
        }
    }
}

} // namespace vesk
