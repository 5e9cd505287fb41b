// Internal to the archive views' base: the list's item model and cell painter, which
// the form, the list, the sorting and the selection all reach, and the small helpers
// they share. Not for use outside the units of TfrmBaseZip.
#pragma once

#include "qelBaseZipFrm.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QStyledItemDelegate>

#include <vector>

namespace vesk {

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
QColor ColourOf(TColor Colour, QPalette::ColorRole Fallback);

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

} // namespace vesk
