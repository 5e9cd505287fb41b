// The list of the archive views' base: the rows built from the engine's directory,
// each cell's text and icon asked of it when painted, the type icons cached per view,
// the columns' widths and shown state, the list's colours and painting options, and
// how sizes and times are shown.
#include "qelBaseZipFrm.h"

#include "qelBaseZipModel.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QDate>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vesk {

QColor ColourOf(TColor Colour, QPalette::ColorRole Fallback) {
    const QPalette palette = QGuiApplication::palette();
    // Negative values name system colours, and their low byte picks a palette role; any byte not
    // listed falls back to Fallback.
    if (Colour < 0) {
        switch (static_cast<std::uint32_t>(Colour) & 0xFF) {
        case 2:  // active caption
        case 13: // highlight
            return palette.color(QPalette::Highlight);
        case 14:
            return palette.color(QPalette::HighlightedText);
        case 5: // window background
            return palette.color(QPalette::Base);
        case 8: // window text
            return palette.color(QPalette::Text);
        case 15:
            return palette.color(QPalette::Button);
        default:
            return palette.color(Fallback);
        }
    }
    // Other values hold red in the low byte, green in the next and blue in the third; 0x0000FF
    // gives pure red.
    const auto c = static_cast<std::uint32_t>(Colour);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

namespace {

QDateTime DateTimeOf(TDateTime Value) {
    // Before 1899-12-30 the whole part counts back while the fraction counts forward.
    const double whole = std::trunc(Value);
    const double fraction = std::fabs(Value - whole);
    // The fraction of the day becomes milliseconds. For example, 1.5 gives 1899-12-31 12:00, and
    // -1.25 gives 1899-12-29 06:00.
    auto msecs = static_cast<qint64>(std::llround(fraction * 86400000.0));
    auto days = static_cast<qint64>(whole);
    // Rounding can reach a full day, such as .9999999999; it is carried into the next day so that
    // fromMSecsSinceStartOfDay stays in range.
    if (msecs >= 86400000) {
        msecs -= 86400000;
        ++days;
    }
    return QDateTime(QDate(1899, 12, 30).addDays(days),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

} // namespace

std::string SizeText(std::int64_t Size) {
    // Below 10240 the size is shown in bytes; above that it is shown in whole kilobytes,
    // truncated. 10239 stays in bytes, while 10240 shows as 10 with the kilobyte suffix.
    if (Size < 10240) {
        return std::to_string(Size) + std::string(SBytes);
    }
    return IntToStrThousands(Size / 1024) + std::string(SKiloBytes);
}

std::string ListDateTimeText(TDateTime Value) {
    const QDateTime t = DateTimeOf(Value);
    const QLocale locale = QLocale::system();
    // The system locale's short date and short time, separated by two spaces.
    return FromQt(locale.toString(t.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
                  locale.toString(t.time(), QLocale::ShortFormat));
}

// --- Filling the list -----------------------------------------------------------------

void TfrmBaseZip::RefreshList() {
    THourglass cursor;
    TUpdatesSuspended frozen(ZipView);
    // On any exception, the catch below clears the rows and ends the model reset before
    // rethrowing, so the model is never left inside a reset.
    FModel->BeginReset();
    try {
        FNodeCount = 0;
        FOrder.clear();
        FileCount = 0;
        FTotalUnpacked = 0;
        FTotalPacked = 0;
        SelectedCount = 0;
        // A negative item count is treated as zero.
        const int count = std::max(0, GetItemCount());
        // Directory entries are no rows and count for nothing.
        std::vector<int> order;
        order.reserve(static_cast<std::size_t>(count));
        TArchiveItem item;
        for (int node = 0; node < count; ++node) {
            GetItem(node, item);
            if (IsDirectoryAttr(static_cast<std::uint8_t>(item.Attributes & 0xFF))) {
                continue;
            }
            // FOrder maps list rows to engine item numbers and leaves directories out. FNodeCount
            // still counts all items, so node numbers remain engine indices.
            order.push_back(node);
            ++FileCount;
            FTotalUnpacked += item.UnpackedSize;
            FTotalPacked += item.PackedSize;
        }
        order.shrink_to_fit();
        FOrder = std::move(order);
        FNodeCount = count;
        // Sorting happens before EndReset, so the view sees the rows only in their final order.
        SortList();
    } catch (...) {
        FNodeCount = 0;
        FOrder.clear();
        FModel->EndReset();
        throw;
    }
    FModel->EndReset();
}

TItemRec TfrmBaseZip::ItemRecord(int Node, TArchiveItem& Item) {
    TItemRec rec;
    rec.ItemIndex = Node;
    rec.IconIndex = GetFileTypeIconIndex(ExtractFileExt(Item.FileName));
    // Name and path are moved out of Item, so the caller's Item must not rely on those strings
    // afterwards.
    rec.Name = std::move(Item.FileName);
    rec.Path = std::move(Item.Path);
    // TypeName views a string in FTypeNames. It stays valid only until FTypeNames grows or is
    // cleared, which happens in GetFileTypeIconIndex and ClearList.
    rec.TypeName = rec.IconIndex >= 0 ? std::string_view(FTypeNames[static_cast<std::size_t>(rec.IconIndex)])
                                      : std::string_view();
    rec.Modified = Item.Modified;
    rec.Size = Item.UnpackedSize;
    rec.PackedSize = Item.PackedSize;
    // The ratio is truncated and clamped to a byte: 312.7 becomes 255 and -3 becomes 0.
    rec.Ratio = static_cast<std::uint8_t>(std::clamp(std::trunc(Item.Ratio), 0.0, 255.0));
    rec.MethodIndex = Item.MethodIndex;
    rec.IsDirectory = IsDirectoryAttr(static_cast<std::uint8_t>(Item.Attributes & 0xFF));
    return rec;
}

TItemRec TfrmBaseZip::GetNodeData(int Node) {
    // Each call reads the item from the archive again; no record is kept per node.
    if (Node < 0 || Node >= FNodeCount) {
        throw std::out_of_range("TfrmBaseZip::GetNodeData: no node " + std::to_string(Node));
    }
    TArchiveItem item;
    GetItem(Node, item);
    return ItemRecord(Node, item);
}

void TfrmBaseZip::ClearList() {
    THourglass cursor;
    FModel->BeginReset();
    FileCount = 0;
    FTotalUnpacked = 0;
    FTotalPacked = 0;
    SelectedCount = 0;
    // Unlike RefreshList, this also drops the cached type icons and type names.
    FExtensionIndex.clear();
    FExtensions.clear();
    FTypeNames.clear();
    FImageList.clear();
    FNodeCount = 0;
    FOrder.clear();
    FOrder.shrink_to_fit();
    FModel->EndReset();
}

int TfrmBaseZip::GetFileTypeIconIndex(const std::string& Ext) {
    // The extension is lowercased, so ".TXT" and ".txt" share one cache entry.
    const std::string key = FromQt(ToQt(Ext).toLower());
    const auto it = FExtensionIndex.find(key);
    if (it != FExtensionIndex.end()) {
        return it->second;
    }
    std::int32_t systemIndex = -1;
    QIcon icon;
    std::string typeName;
    GetFileTypeInfo("file" + key, systemIndex, icon, typeName);
    if (icon.isNull()) {
        return -1; // no icon: nothing cached, asked again next time
    }
    // FImageList, FExtensions and FTypeNames grow together, so one index finds an extension's
    // icon, key and type name.
    const int index = static_cast<int>(FImageList.size());
    FImageList.push_back(icon);
    FExtensions.push_back(key);
    FTypeNames.push_back(typeName);
    FExtensionIndex.emplace(key, index);
    return index;
}

QIcon TfrmBaseZip::ImageListIcon(int Index) const {
    // Indices out of range, including the -1 meaning "no icon", give a null icon.
    if (Index < 0 || static_cast<std::size_t>(Index) >= FImageList.size()) {
        return {};
    }
    return FImageList[static_cast<std::size_t>(Index)];
}

std::string TfrmBaseZip::ZipViewColumnTitle(int Column) const {
    return std::string(SListColumns[static_cast<std::size_t>(Column)]);
}

std::string TfrmBaseZip::ZipViewGetText(int Node, int Column) {
    if (Node < 0 || Node >= FNodeCount) {
        throw std::out_of_range("TfrmBaseZip::ZipViewGetText: no node " + std::to_string(Node));
    }
    TArchiveItem item;
    // Each cell reads its item anew, so text always reflects the archive at painting time.
    GetItem(Node, item);
    switch (Column) {
    case colName: {
        // Escaped like a name on disk: a name that is not UTF-8 shows the bytes it is
        // extracted under, and two such names are told apart.
        std::string name =
            PathToShown(ProgramOptions.LowerCaseNames ? LowerPathCase(item.FileName) : item.FileName);
        // An encrypted and signed entry named a.txt shows as a.txt*#.
        if (item.Encrypted) {
            name += '*';
        }
        if (item.Signed) {
            name += '#';
        }
        return name;
    }
    case colType: {
        const int icon = GetFileTypeIconIndex(ExtractFileExt(item.FileName));
        return icon >= 0 ? FTypeNames[static_cast<std::size_t>(icon)] : std::string();
    }
    case colModified:
        return ListDateTimeText(item.Modified);
    case colSize:
        return IntToStrThousands(item.UnpackedSize);
    case colRatio:
        if (!item.PackedKnown) {
            return std::string();
        }
        return std::to_string(static_cast<int>(std::clamp(std::trunc(item.Ratio), 0.0, 255.0))) + "%";
    case colPacked:
        if (!item.PackedKnown) {
            return std::string();
        }
        return IntToStrThousands(item.PackedSize);
    case colCRC: {
        // A CRC of zero shows as an empty cell. Other values print in lowercase hex with at least
        // two digits.
        if (item.CRC == 0) {
            return {};
        }
        char text[16];
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(item.CRC));
        return text;
    }
    case colMethod:
        // A method index outside MethodNames shows the first method name.
        return std::string(MethodNames[item.MethodIndex < MethodNames.size() ? item.MethodIndex : 0]);
    case colAttributes:
        return AttrToString(static_cast<std::uint8_t>(item.Attributes & 0xFF));
    case colPath:
        return PathToShown(item.Path);
    default:
        return {};
    }
}

int TfrmBaseZip::ZipViewGetImageIndex(int Node, int Column) {
    // Icons appear only in the name column and only when the options ask for them. GetNodeData
    // throws for an unknown node.
    if (!ProgramOptions.ShowIcons || Column != colName) {
        return -1;
    }
    return GetNodeData(Node).IconIndex;
}

// --- List options ---------------------------------------------------------------------

namespace {

// Values that are among the widest a column shows.
std::vector<std::string> ColumnSampleTexts(int Column) {
    std::vector<std::string> texts;
    switch (Column) {
    case colModified:
        // Every month (their names differ in width), on a two-digit day, before and
        // after noon (for twelve-hour clocks).
        for (int month = 1; month <= 12; ++month) {
            // Twelve months times two hours gives 24 samples. Each is converted into days since
            // 1899-12-30 plus the day's fraction, the same form DateTimeOf reads.
            for (int hour : {10, 23}) {
                const QDateTime t(QDate(2026, month, 28), QTime(hour, 58, 58));
                texts.push_back(ListDateTimeText(QDate(1899, 12, 30).daysTo(t.date()) +
                                                 t.time().msecsSinceStartOfDay() / 86400000.0));
            }
        }
        break;
    case colSize:
    case colPacked:
        // Up to ten thousand million bytes, as big as entries of real archives get.
        texts.push_back(IntToStrThousands(9'999'999'999LL));
        // Formatted with thousand separators, as the size cells are.
        break;
    case colRatio:
        texts.push_back("100%");
        break;
    case colCRC:
        // Sixteen samples, eight of each hex digit, since digits can differ in width in
        // proportional fonts.
        for (char digit : std::string_view("0123456789abcdef")) {
            texts.push_back(std::string(8, digit));
        }
        break;
    case colMethod:
        for (std::string_view name : MethodNames) {
            texts.emplace_back(name);
        }
        break;
    case colAttributes:
        // All attribute bits set, so every attribute letter appears.
        texts.push_back(AttrToString(0xFF));
        break;
    default:
        break; // names, types and paths are as long as they are
    }
    return texts;
}

} // namespace

int TfrmBaseZip::ColumnContentWidth(int Column) const {
    const std::vector<std::string> texts = ColumnSampleTexts(Column);
    // Columns without samples return 0, so ApplyColumnSettings keeps their stored width.
    if (texts.empty()) {
        return 0;
    }
    const QFontMetrics metrics(ZipView->font());
    int widest = 0;
    for (const std::string& text : texts) {
        widest = std::max(widest, metrics.horizontalAdvance(ToQt(text)));
    }
    // The cell's text margins on both sides, as the list's delegate lays a cell out.
    const int margin = ZipView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ZipView) + 1;
    // The result is never narrower than what the header needs for the column title.
    return std::max(widest + 2 * margin, ZipView->horizontalHeader()->sectionSizeHint(Column));
}

void TfrmBaseZip::ApplyColumnSettings() {
    // While the flag is set, ZipViewColumnResize ignores the resizes made here, so fitted widths
    // do not overwrite the stored ones.
    FApplyingColumns = true;
    for (int c = 0; c < ListColumnCount; ++c) {
        const TColumnRec& column = ProgramOptions.Columns[static_cast<std::size_t>(c)];
        if (column.Visible) {
            ZipView->setColumnHidden(c, false);
            int width = column.Width;
            // The default widths were chosen for another font; a column that still has
            // its default is made wide enough for its longest values. A width the user
            // gave a column stays as it is.
            if (width == DefaultColumn(c).Width) {
                // A stored width equal to the default is treated as untouched. A default of 80
                // with content needing 112 becomes 112. A width of 0 or less is not applied.
                width = std::max(width, ColumnContentWidth(c));
            }
            if (width > 0) {
                ZipView->setColumnWidth(c, width);
            }
        } else {
            ZipView->setColumnHidden(c, true);
        }
    }
    FApplyingColumns = false;
}

void TfrmBaseZip::ZipViewColumnResize(int Column, int NewWidth) {
    // Hidden columns and non-positive widths are ignored, so hiding a column keeps its last real
    // width.
    if (FApplyingColumns || Column < 0 || Column >= ListColumnCount || NewWidth <= 0 ||
        ZipView->isColumnHidden(Column)) {
        return;
    }
    // Widths are stored as 16 bits, so anything above 65535 is kept as 65535.
    ProgramOptions.Columns[static_cast<std::size_t>(Column)].Width =
        static_cast<std::uint16_t>(std::min(NewWidth, 0xFFFF));
}

void TfrmBaseZip::ApplyTreeOptions() {
    // The list's delegate must be a TZipItemDelegate for this cast to hold.
    auto* delegate = static_cast<TZipItemDelegate*>(ZipView->itemDelegate());
    delegate->FullRowSelect = ProgramOptions.FullRowSelect;
    delegate->GridLines = ProgramOptions.ShowGridLines;
    ZipView->viewport()->update();
}

void TfrmBaseZip::ApplyColors() {
    QPalette palette = ZipView->palette();
    // Each colour falls back to the same palette role when its option names an unmapped system
    // colour.
    palette.setColor(QPalette::Base, ColourOf(ProgramOptions.ColourListView, QPalette::Base));
    palette.setColor(QPalette::Highlight, ColourOf(ProgramOptions.ColourSelBar, QPalette::Highlight));
    palette.setColor(QPalette::Text, ColourOf(ProgramOptions.ColourText, QPalette::Text));
    ZipView->setPalette(palette);
    ZipView->viewport()->update();
}

} // namespace vesk
