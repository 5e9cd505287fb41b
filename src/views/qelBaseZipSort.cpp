// Sorting the list of the archive views' base: comparing two items by a column, the
// list's display order built from keys read once per sort, and the column header's
// clicks and sort indicator.
#include "qelBaseZipFrm.h"

#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"
#include "rtl/SysUtils.h"

#include <QCollator>
#include <QHeaderView>

#include <algorithm>
#include <cmath>

namespace vesk {

// --- Sorting --------------------------------------------------------------------------

int TfrmBaseZip::ZipViewCompareNodes(int NodeA, int NodeB, int Column) {
    auto threeWay = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (Column == -1) {
        return threeWay(NodeA, NodeB);
    }
    const TItemRec a = GetNodeData(NodeA);
    const TItemRec b = GetNodeData(NodeB);
    switch (Column) {
    case colName:
    case colType: {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const std::string_view x = Column == colName ? std::string_view(a.Name) : a.TypeName;
        const std::string_view y = Column == colName ? std::string_view(b.Name) : b.TypeName;
        const int c = collator.compare(ToQt(x).toLower(), ToQt(y).toLower());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case colModified:
        return threeWay(a.Modified, b.Modified);
    case colSize:
        return threeWay(a.Size, b.Size);
    case colRatio:
        return threeWay(a.Ratio, b.Ratio);
    case colPacked:
        return threeWay(a.PackedSize, b.PackedSize);
    default:
        return 0;
    }
}

void TfrmBaseZip::SortList() {
    const int column = FSortColumn;
    const bool descending = FSortDirection == sdDescending;
    // Every row's key is read from the directory once, in row order, and kept only while
    // the list sorts: names and types as collation keys, the rest as numbers.
    const std::size_t rows = FOrder.size();
    std::vector<QCollatorSortKey> texts;
    std::vector<double> numbers;
    if (column == colName || column == colType) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        texts.reserve(rows);
        TArchiveItem item;
        for (int node : FOrder) {
            GetItem(node, item);
            QString text;
            if (column == colName) {
                text = PathToQt(item.FileName);
            } else {
                const int icon = GetFileTypeIconIndex(ExtractFileExt(item.FileName));
                text = icon >= 0 ? ToQt(FTypeNames[static_cast<std::size_t>(icon)]) : QString();
            }
            texts.push_back(collator.sortKey(text.toLower()));
        }
    } else if (column >= colModified && column <= colPacked) {
        numbers.reserve(rows);
        TArchiveItem item;
        for (int node : FOrder) {
            GetItem(node, item);
            switch (column) {
            case colModified:
                numbers.push_back(item.Modified);
                break;
            case colSize:
                numbers.push_back(static_cast<double>(item.UnpackedSize));
                break;
            case colRatio:
                numbers.push_back(std::clamp(std::trunc(item.Ratio), 0.0, 255.0));
                break;
            default:
                numbers.push_back(static_cast<double>(item.PackedSize));
                break;
            }
        }
    }
    // Sizes as doubles: exact up to 2^53 bytes, beyond anything an archive holds.
    // The rows are sorted as positions into the key vectors, then mapped back to nodes.
    std::vector<int> positions(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        positions[i] = static_cast<int>(i);
    }
    // A strict weak order: equal keys fall back to archive order, in both directions.
    auto less = [&](int a, int b) {
        const auto x = static_cast<std::size_t>(a);
        const auto y = static_cast<std::size_t>(b);
        int c = 0;
        if (!texts.empty()) {
            c = texts[x].compare(texts[y]);
            c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else if (!numbers.empty()) {
            c = numbers[x] < numbers[y] ? -1 : (numbers[y] < numbers[x] ? 1 : 0);
        }
        if (descending) {
            c = -c;
        }
        return c != 0 ? c < 0 : FOrder[x] < FOrder[y];
    };
    // A list already in that order (archive order, most often) needs nothing more.
    if (std::is_sorted(positions.begin(), positions.end(), less)) {
        return;
    }
    std::sort(positions.begin(), positions.end(), less);
    std::vector<int> order(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        order[i] = FOrder[static_cast<std::size_t>(positions[i])];
    }
    FOrder = std::move(order);
}

void TfrmBaseZip::SortByColumn(int Column) {
    if (Column < -1 || Column > colPacked) {
        return; // not a sortable column
    }
    const int column = FSortColumn;
    const TSortDirection direction = FSortDirection;
    if (Column == FSortColumn) {
        FSortDirection = FSortDirection == sdAscending ? sdDescending : sdAscending;
    } else {
        FSortColumn = Column;
        FSortDirection = sdAscending;
    }
    try {
        FModel->Relayout([this] { SortList(); });
    } catch (...) {
        FSortColumn = column;
        FSortDirection = direction;
        throw;
    }
    ZipView->horizontalHeader()->setSortIndicator(
        FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    ZipView->viewport()->update();
}

void TfrmBaseZip::SetSort(int Column, TSortDirection Direction) {
    if (Column < -1 || Column > colPacked) {
        return;
    }
    const int column = FSortColumn;
    const TSortDirection direction = FSortDirection;
    FSortColumn = Column;
    FSortDirection = Direction;
    try {
        FModel->Relayout([this] { SortList(); });
    } catch (...) {
        FSortColumn = column;
        FSortDirection = direction;
        throw;
    }
    ZipView->horizontalHeader()->setSortIndicator(
        FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    ZipView->viewport()->update();
}

void TfrmBaseZip::ZipViewHeaderClick(int Column) {
    if (Column <= colPacked) {
        SortByColumn(Column);
    } else {
        // Columns that do not sort keep the indicator where the sort is.
        ZipView->horizontalHeader()->setSortIndicator(
            FSortColumn, FSortDirection == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

} // namespace vesk
