/*
 * Implements the viewer control on top of a page cache. Page keeps up to BufferPages blocks of
 * PageSize bytes in most-recently-used order; ByteAt and ReadAt read through it, while Search
 * reads the file directly with ReadFile. Line navigation in NextLineStart, LineStartOf and
 * PrevLineStart works on byte offsets: text breaks at newlines or every MaxLineLength bytes, and
 * hex at 16-byte rows. FTop, the selection and the scroll positions are all such offsets.
 * Painting, hit testing and copying rebuild each line on demand with LineText or HexLine, so their
 * column layouts must stay in step, and the vertical scroll bar mirrors FTop scaled by
 * FScrollScale, with FSyncing keeping the two from feeding back into each other.
 */
#include "OvcFileViewer.h"

#include "qelDialogSupport.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cstring>

namespace vesk {

namespace {

// Tabs expand to the next multiple of this many display columns.
constexpr int TabWidth = 8;
constexpr std::int64_t HexRow = 16;
// Search reads the file in pieces of this size, plus a few bytes of overlap, outside the page
// cache.
constexpr std::int64_t SearchChunk = 1 << 20;

// Bytes of 0x80 and above count as word characters, so the bytes of a non-ASCII UTF-8 letter never
// break a word for the whole-word test.
bool IsWordByte(std::uint8_t C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' ||
           C >= 0x80;
}

// Case folding is ASCII only; every other byte matches only itself.
std::uint8_t Lower(std::uint8_t C) {
    return C >= 'A' && C <= 'Z' ? static_cast<std::uint8_t>(C + 32) : C;
}

// Control bytes and DEL show as '.', and every other byte shows as the Latin-1 character with that
// code, so each byte takes exactly one display column; LineText's column map and the hex layout
// rely on this.
QChar Shown(std::uint8_t C) {
    return C < 32 || C == 127 ? QLatin1Char('.') : QChar(static_cast<char16_t>(C));
}

} // namespace

TOvcFileViewer::TOvcFileViewer(QWidget* Parent) : QAbstractScrollArea(Parent) {
    setObjectName(QStringLiteral("OvcFileViewer"));
    setFrameShape(QFrame::NoFrame);
    FFont = FixedWidthFont();
    viewport()->setFont(FFont);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
}

TOvcFileViewer::~TOvcFileViewer() = default;

void TOvcFileViewer::Open() {
    // Closing first drops the old handle and every cached page, so no page of the previous file
    // can be served for the new one.
    Close();
    // "Cannot open file "<name>". <reason>" when it cannot be had.
    FFile = std::make_unique<TFileStream>(FFileName, fmOpenRead | fmShareDenyNone);
    // The size comes from seeking the handle to its end; a negative result is taken as 0, which
    // makes the file look empty.
    FSize = std::max<std::int64_t>(FileSeek(FFile->Handle(), 0, soEnd), 0);
    FTop = 0;
    FSelStart = 0;
    FSelLength = 0;
    // The scroll bar range depends on FSize, so it is recomputed before the repaint.
    UpdateScrollBars();
    viewport()->update();
}

// Leaves the hex mode, the font and the mouse anchor as they are, and does not repaint.
void TOvcFileViewer::Close() {
    FFile.reset();
    FPages.clear();
    FSize = 0;
    FTop = 0;
    FSelStart = FSelLength = 0;
}

const TOvcFileViewer::TPage& TOvcFileViewer::Page(std::int64_t Index) const {
    // A hit is moved to the front with splice, which relinks the node without copying it, so the
    // returned reference stays usable until later misses evict that page.
    for (auto it = FPages.begin(); it != FPages.end(); ++it) {
        if (it->Index == Index) {
            FPages.splice(FPages.begin(), FPages, it);
            return FPages.front();
        }
    }
    // On a miss the page is read straight from disk. Example: index 2 starts at 32768, so in a
    // 40000-byte file it holds 40000 - 32768 = 7232 bytes. A short read leaves Data shorter and a
    // failed read leaves it empty, and ByteAt and ReadAt treat that as the end.
    TPage page{Index, {}};
    const std::int64_t at = Index * PageSize;
    const std::int64_t length = std::clamp<std::int64_t>(FSize - at, 0, PageSize);
    page.Data.resize(static_cast<std::size_t>(length));
    if (length > 0) {
        const std::int64_t n = ReadFile(at, page.Data.data(), length);
        page.Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    }
    FPages.push_front(std::move(page));
    // Eviction pops from the back, which holds the least recently used page, so the page just
    // pushed at the front is never the one removed.
    while (FPages.size() > static_cast<std::size_t>(BufferPages)) {
        FPages.pop_back();
    }
    return FPages.front();
}

std::int64_t TOvcFileViewer::ReadFile(std::int64_t Offset, void* Buffer, std::int64_t Count) const {
    // Every read first seeks the single shared handle; a seek that lands anywhere but Offset
    // counts as failure and returns -1.
    if (FFile == nullptr || FileSeek(FFile->Handle(), Offset, soBeginning) != Offset) {
        return -1;
    }
    return FileRead(FFile->Handle(), Buffer, Count);
}

int TOvcFileViewer::ByteAt(std::int64_t Offset) const {
    if (Offset < 0 || Offset >= FSize) {
        return -1;
    }
    // Example: offset 40000 is byte 7232 of page 2.
    const TPage& p = Page(Offset / PageSize);
    const auto i = static_cast<std::size_t>(Offset % PageSize);
    return i < p.Data.size() ? p.Data[i] : -1;
}

std::int64_t TOvcFileViewer::ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    // Copies page by page and stops at FSize or at a page that came back short, so the result can
    // be less than Count.
    while (done < Count && Offset + done < FSize) {
        const std::int64_t at = Offset + done;
        const TPage& p = Page(at / PageSize);
        const auto i = static_cast<std::size_t>(at % PageSize);
        if (i >= p.Data.size()) {
            break;
        }
        const std::size_t n =
            std::min<std::size_t>(p.Data.size() - i, static_cast<std::size_t>(Count - done));
        std::memcpy(out + done, p.Data.data() + i, n);
        done += static_cast<std::int64_t>(n);
    }
    return done;
}

std::int64_t TOvcFileViewer::NextLineStart(std::int64_t Offset) const {
    if (FHexMode) {
        // In hex mode the next row starts at the next multiple of 16, capped at the file size:
        // offset 35 gives 48.
        return std::min(Offset - Offset % HexRow + HexRow, std::max<std::int64_t>(FSize, 0));
    }
    // In text mode a line ends just after its '\n'. With no '\n' in the next MaxLineLength bytes
    // the line is cut there, and the last line ends at FSize; an offset at or past the end returns
    // FSize.
    const std::int64_t limit = std::min(FSize, Offset + MaxLineLength);
    for (std::int64_t i = Offset; i < limit; ++i) {
        if (ByteAt(i) == '\n') {
            return i + 1;
        }
    }
    return limit;
}

std::int64_t TOvcFileViewer::LineStartOf(std::int64_t Offset) const {
    if (FHexMode) {
        return Offset - Offset % HexRow;
    }
    // Scans back at most MaxLineLength bytes for the '\n' that ends the previous line; when none
    // is found, the start is taken MaxLineLength bytes back, or at 0.
    const std::int64_t limit = std::max<std::int64_t>(0, Offset - MaxLineLength);
    for (std::int64_t i = Offset - 1; i >= limit; --i) {
        if (ByteAt(i) == '\n') {
            return i + 1;
        }
    }
    return limit;
}

std::int64_t TOvcFileViewer::PrevLineStart(std::int64_t Offset) const {
    if (Offset <= 0) {
        return 0;
    }
    if (FHexMode) {
        // Hex: the row before the one holding Offset, never below 0.
        return std::max<std::int64_t>(0, LineStartOf(Offset) - HexRow);
    }
    // Text: Offset is normally a line start, so the byte before it is the previous line's '\n',
    // and the line holding that byte is the previous line.
    return LineStartOf(Offset - 1);
}

QString TOvcFileViewer::LineText(std::int64_t Start, std::int64_t& Next,
                                 std::vector<std::int64_t>* Columns) const {
    // When Columns is given, it receives one byte offset per display character; paintEvent and
    // OffsetAt use it to map columns back to bytes.
    Next = NextLineStart(Start);
    QString text;
    for (std::int64_t i = Start; i < Next; ++i) {
        const int c = ByteAt(i);
        // Line breaks and bytes that could not be read take no column.
        if (c == '\n' || c == '\r' || c < 0) {
            continue;
        }
        if (c == '\t') {
            // A tab fills to the next multiple of TabWidth and maps every blank to the tab's own
            // offset: in "ab\tc" the tab fills columns 2 to 7 and 'c' lands in column 8.
            const int blanks = TabWidth - static_cast<int>(text.size() % TabWidth);
            for (int k = 0; k < blanks; ++k) {
                text += QLatin1Char(' ');
                if (Columns != nullptr) {
                    Columns->push_back(i);
                }
            }
            continue;
        }
        text += Shown(static_cast<std::uint8_t>(c));
        if (Columns != nullptr) {
            Columns->push_back(i);
        }
    }
    return text;
}

QString TOvcFileViewer::HexLine(std::int64_t Start) const {
    std::uint8_t row[HexRow];
    const std::int64_t n = ReadAt(Start, row, HexRow);
    // Row layout: the offset in 8 hex digits (10 once the file passes 0xFFFFFFFF bytes), then two
    // spaces, then 16 bytes as two digits and a space each with one extra space after the eighth,
    // then one space, then the bytes as characters. With 8 digits the hex part starts at column 10
    // and the characters at column 60, the same columns that paintEvent and OffsetAt compute.
    QString line = QStringLiteral("%1")
                       .arg(static_cast<qulonglong>(Start), HexOffsetDigits(), 16, QLatin1Char('0'))
                       .toUpper();
    line += QStringLiteral("  ");
    for (std::int64_t i = 0; i < HexRow; ++i) {
        // Bytes past the end are padded with blanks so the character part keeps its column on the
        // last row.
        line += i < n ? QStringLiteral("%1").arg(row[i], 2, 16, QLatin1Char('0')).toUpper()
                      : QStringLiteral("  ");
        line += i == 7 ? QStringLiteral("  ") : QStringLiteral(" ");
    }
    line += QLatin1Char(' ');
    for (std::int64_t i = 0; i < n; ++i) {
        line += Shown(row[i]);
    }
    return line;
}

int TOvcFileViewer::VisibleLines() const {
    const int h = QFontMetrics(FFont).lineSpacing();
    // Counts the rows that fit whole between the top and bottom margins, with a minimum of 1.
    return std::max(1, (viewport()->height() - 2 * FixedTextMargin) / std::max(h, 1));
}

std::vector<QString> TOvcFileViewer::VisibleText() const {
    std::vector<QString> lines;
    std::int64_t at = FTop;
    // Walks the rows the same way paintEvent does but takes only whole rows; a text line that
    // makes no progress ends the walk.
    for (int i = 0; i < VisibleLines() && at < FSize; ++i) {
        if (FHexMode) {
            lines.push_back(HexLine(at));
            at += HexRow;
        } else {
            std::int64_t next = at;
            lines.push_back(LineText(at, next, nullptr));
            if (next <= at) {
                break;
            }
            at = next;
        }
    }
    return lines;
}

void TOvcFileViewer::paintEvent(QPaintEvent* /*Event*/) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    p.setFont(FFont);
    const QFontMetrics m(FFont);
    const int lineHeight = m.lineSpacing();
    const int charWidth = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    // Text shifts left by the horizontal scroll value in character columns; every layout here
    // assumes a fixed-width font whose advance is that of '0'.
    const int dx = FixedTextMargin - horizontalScrollBar()->value() * charWidth;
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    const std::int64_t selEnd = FSelStart + FSelLength;
    auto selected = [&](std::int64_t Offset) {
        return FSelLength > 0 && Offset >= FSelStart && Offset < selEnd;
    };
    std::int64_t at = FTop;
    // One row more than VisibleLines is painted, so a partly visible bottom row is drawn too.
    for (int row = 0; row <= VisibleLines() && at < FSize; ++row) {
        const int y = FixedTextMargin + row * lineHeight;
        if (FHexMode) {
            const QString line = HexLine(at);
            // The row is drawn whole first; each selected byte is then painted over with a
            // highlight box, and its glyph is redrawn in the highlight colour.
            p.setPen(text);
            p.drawText(dx, y + m.ascent(), line);
            const int hexStart = HexOffsetDigits() + 2;
            const int asciiStart = hexStart + 16 * 3 + 2;
            for (std::int64_t i = 0; i < HexRow && at + i < FSize; ++i) {
                if (!selected(at + i)) {
                    continue;
                }
                // Example with 8 offset digits: byte 9 of a row sits at column 10 + 27 + 1 = 38 in
                // the hex part and at column 69 in the character part.
                const int hexCol = hexStart + static_cast<int>(i) * 3 + (i >= 8 ? 1 : 0);
                for (const auto& [col, width, str] :
                     {std::tuple<int, int, QString>{hexCol, 2, line.mid(hexCol, 2)},
                      std::tuple<int, int, QString>{asciiStart + static_cast<int>(i), 1,
                                                    line.mid(asciiStart + static_cast<int>(i), 1)}}) {
                    const QRect r(dx + col * charWidth, y, width * charWidth, lineHeight);
                    p.fillRect(r, highlight);
                    p.setPen(highlightText);
                    p.drawText(r.left(), y + m.ascent(), str);
                }
            }
            at += HexRow;
        } else {
            std::vector<std::int64_t> columns;
            std::int64_t next = at;
            const QString line = LineText(at, next, &columns);
            p.setPen(text);
            p.drawText(dx, y + m.ascent(), line);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                // Column c is looked up in the column map, so a selected tab highlights all of its
                // blanks.
                if (selected(columns[c])) {
                    const QRect r(dx + static_cast<int>(c) * charWidth, y, charWidth, lineHeight);
                    p.fillRect(r, highlight);
                    p.setPen(highlightText);
                    p.drawText(r.left(), y + m.ascent(), line.mid(static_cast<qsizetype>(c), 1));
                }
            }
            // A line that does not advance ends painting instead of being drawn again.
            if (next <= at) {
                break;
            }
            at = next;
        }
    }
}

void TOvcFileViewer::UpdateScrollBars() {
    // Vertical units are rows in hex mode and bytes in text mode, because text lines have no fixed
    // length.
    const std::int64_t units = FHexMode ? (FSize + HexRow - 1) / HexRow : FSize;
    FScrollScale = 1;
    // The scale doubles until the range fits in half of int. Example: a 10 GiB file in text mode
    // is 10737418240 bytes; divided by 8 that is still above 1073741823, so the scale becomes 16
    // bytes per step.
    while (units / FScrollScale > INT_MAX / 2) {
        FScrollScale *= 2;
    }
    // setRange may clamp the current value and call scrollContentsBy; FSyncing makes that call
    // only repaint, so FTop is not rewritten from a rounded scroll value.
    FSyncing = true;
    verticalScrollBar()->setRange(0, static_cast<int>(units / FScrollScale));
    verticalScrollBar()->setPageStep(std::max(1, VisibleLines()));
    const QFontMetrics m(FFont);
    const int charWidth = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    const int columns =
        FHexMode ? HexOffsetDigits() + 2 + 16 * 3 + 2 + 16 : static_cast<int>(MaxLineLength) + 8;
    horizontalScrollBar()->setRange(0, std::max(0, columns - viewport()->width() / charWidth));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width() / charWidth));
    FSyncing = false;
    // Last, the value is set from FTop under the new scale.
    SyncScrollBar();
}

void TOvcFileViewer::SyncScrollBar() {
    FSyncing = true;
    // Offsets within one scale step map to the same scroll value.
    const std::int64_t units = FHexMode ? FTop / HexRow : FTop;
    verticalScrollBar()->setValue(static_cast<int>(units / FScrollScale));
    FSyncing = false;
}

void TOvcFileViewer::scrollContentsBy(int /*Dx*/, int Dy) {
    // Changes made by SyncScrollBar or UpdateScrollBars need only a repaint, because FTop already
    // holds the position.
    if (FSyncing) {
        viewport()->update();
        return;
    }
    // A user move of the vertical bar sets FTop from the bar's value, snapped back to a line
    // start; with a scale above 1 the position is only exact to one step. Horizontal moves need
    // only the repaint, because paintEvent reads the bar's value.
    if (Dy != 0) {
        const std::int64_t units = static_cast<std::int64_t>(verticalScrollBar()->value()) * FScrollScale;
        const std::int64_t offset = FHexMode ? units * HexRow : units;
        FTop = LineStartOf(std::clamp<std::int64_t>(offset, 0, std::max<std::int64_t>(FSize, 0)));
    }
    viewport()->update();
}

void TOvcFileViewer::ScrollToOffset(std::int64_t Offset) {
    // Offsets past the end are clamped, and the top snaps to the start of the line holding Offset.
    FTop = LineStartOf(std::clamp<std::int64_t>(Offset, 0, std::max<std::int64_t>(FSize, 0)));
    SyncScrollBar();
    viewport()->update();
}

void TOvcFileViewer::LineDown(int Count) {
    for (int i = 0; i < Count; ++i) {
        const std::int64_t next = NextLineStart(FTop);
        // Stops before the top would reach the end of the file, so at least the last line stays in
        // view; it also stops when no progress is made.
        if (next >= FSize || next == FTop) {
            break;
        }
        FTop = next;
    }
    SyncScrollBar();
    viewport()->update();
}

void TOvcFileViewer::LineUp(int Count) {
    for (int i = 0; i < Count && FTop > 0; ++i) {
        FTop = PrevLineStart(FTop);
    }
    SyncScrollBar();
    viewport()->update();
}

void TOvcFileViewer::SetHexMode(bool Value) {
    if (FHexMode == Value) {
        return;
    }
    FHexMode = Value;
    // The top snaps to a line start of the new mode: down to a multiple of 16 in hex, back to the
    // preceding line break in text.
    FTop = LineStartOf(FTop);
    UpdateScrollBars();
    viewport()->update();
}

void TOvcFileViewer::SetFixedFont(const QFont& Value) {
    FFont = Value;
    viewport()->setFont(FFont);
    UpdateScrollBars();
    viewport()->update();
}

void TOvcFileViewer::SetSelection(std::int64_t Start, std::int64_t Length) {
    // Start is clamped to [0, FSize] and Length to what remains after it; a negative Length
    // becomes 0.
    FSelStart = std::clamp<std::int64_t>(Start, 0, std::max<std::int64_t>(FSize, 0));
    FSelLength = std::clamp<std::int64_t>(Length, 0, FSize - FSelStart);
    viewport()->update();
}

void TOvcFileViewer::SelectAll() {
    SetSelection(0, FSize);
}

QString TOvcFileViewer::SelectionText() const {
    // At most MaxCopyBytes are copied, counted from the selection start.
    const std::int64_t length = std::min(FSelLength, MaxCopyBytes);
    if (length <= 0) {
        return QString();
    }
    if (FHexMode) {
        QStringList lines;
        // Hex mode copies whole dump rows, from the row holding the first byte through the row
        // holding the last copied byte.
        for (std::int64_t at = LineStartOf(FSelStart); at < FSelStart + length; at += HexRow) {
            lines << HexLine(at);
        }
        return lines.join(QLatin1Char('\n'));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    const std::int64_t n = ReadAt(FSelStart, bytes.data(), length);
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(n));
    // UTF-8 text goes over as it is; other bytes one character each.
    QString text = QString::fromUtf8(raw);
    // Any U+FFFD in the decoded text, whether from a bad sequence or encoded in the file itself,
    // switches to Latin-1, where each byte becomes one character.
    if (text.contains(QChar::ReplacementCharacter)) {
        text = QString::fromLatin1(raw);
    }
    return text;
}

void TOvcFileViewer::CopyToClipboard() const {
    // Without a selection the clipboard is left as it is.
    if (FSelLength > 0) {
        QApplication::clipboard()->setText(SelectionText());
    }
}

bool TOvcFileViewer::Search(const std::string& Text, std::uint8_t Options) {
    // An empty pattern or an empty file finds nothing.
    if (Text.empty() || FSize <= 0) {
        return false;
    }
    const bool matchCase = (Options & foMatchCase) != 0;
    const bool wholeWords = (Options & foWholeWords) != 0;
    std::vector<std::uint8_t> pattern(Text.begin(), Text.end());
    if (!matchCase) {
        for (auto& c : pattern) {
            c = Lower(c);
        }
    }
    const auto plen = static_cast<std::int64_t>(pattern.size());
    // Starting one byte after the selection start lets repeated calls step from match to match,
    // and a new match may overlap the previous one; the search never wraps to the start of the
    // file.
    std::int64_t from = FSelLength > 0 ? FSelStart + 1 : FTop;
    std::vector<std::uint8_t> chunk;
    // Chunks overlap by the pattern's length so that a match across their border is
    // found; one byte before and after is read for the word test.
    while (from + plen <= FSize) {
        // The chunk starts one byte before from, so the word test can see the preceding byte.
        const std::int64_t base = std::max<std::int64_t>(0, from - 1);
        const std::int64_t want = std::min<std::int64_t>(SearchChunk + plen + 2, FSize - base);
        chunk.resize(static_cast<std::size_t>(want));
        // Read around the page cache: a search may pass over gigabytes.
        const std::int64_t got = ReadFile(base, chunk.data(), want);
        // A read error, or a read that returns nothing, ends the search as not found.
        if (got <= 0) {
            return false;
        }
        chunk.resize(static_cast<std::size_t>(got));
        const auto size = static_cast<std::int64_t>(chunk.size());
        // Each chunk tests SearchChunk + 1 start positions, and from then advances by that same
        // amount. Example: from = 5 reads from base 4, tests positions 5 to 1048581, and the next
        // round starts at 1048582.
        for (std::int64_t i = from - base; i + plen <= size && i <= from - base + SearchChunk; ++i) {
            bool hit = true;
            for (std::int64_t k = 0; k < plen; ++k) {
                std::uint8_t c = chunk[static_cast<std::size_t>(i + k)];
                if (!matchCase) {
                    c = Lower(c);
                }
                if (c != pattern[static_cast<std::size_t>(k)]) {
                    hit = false;
                    break;
                }
            }
            if (!hit) {
                continue;
            }
            if (wholeWords) {
                const std::int64_t at = base + i;
                // Before: the match starts the file or follows a non-word byte. After: the match
                // ends the file or is followed by a non-word byte in the chunk, and a chunk too
                // short to hold that byte rejects the match.
                const bool before = at == 0 || !IsWordByte(chunk[static_cast<std::size_t>(i - 1)]);
                const bool after =
                    at + plen >= FSize ||
                    (i + plen < size && !IsWordByte(chunk[static_cast<std::size_t>(i + plen)]));
                if (!before || !after) {
                    continue;
                }
            }
            const std::int64_t at = base + i;
            SetSelection(at, plen);
            // Show the match a few lines below the top when it is not in view.
            std::int64_t end = FTop;
            // end becomes the offset just past the last visible line.
            for (int l = 0; l < VisibleLines() && end < FSize; ++l) {
                end = NextLineStart(end);
            }
            if (at < FTop || at >= end) {
                ScrollToOffset(at);
                // After the match's line is scrolled to the top, the view moves back up to 3
                // lines, or half the window when that is smaller.
                LineUp(std::min(3, VisibleLines() / 2));
            }
            return true;
        }
        from += SearchChunk + 1;
    }
    return false;
}

std::int64_t TOvcFileViewer::OffsetAt(const QPoint& Pos) const {
    const QFontMetrics m(FFont);
    const int lineHeight = std::max(1, m.lineSpacing());
    const int charWidth = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    // Converts the pixel to a row and a display column, with the horizontal scroll added; points
    // left of or above the margin count as column or row 0.
    const int row = std::max(0, (Pos.y() - FixedTextMargin) / lineHeight);
    const int col = std::max(0, (Pos.x() - FixedTextMargin) / charWidth + horizontalScrollBar()->value());
    std::int64_t at = FTop;
    // Rows are walked down from FTop, and a point below the last line yields FSize.
    for (int i = 0; i < row && at < FSize; ++i) {
        at = NextLineStart(at);
    }
    if (at >= FSize) {
        return FSize;
    }
    if (FHexMode) {
        const int hexStart = HexOffsetDigits() + 2;
        const int asciiStart = hexStart + 16 * 3 + 2;
        int index = 0;
        // The hex hit test mirrors HexLine's layout. A column in the character part gives the byte
        // directly, a column in the hex part is divided by 3 after the extra space past byte 7 is
        // removed, and a column in the offset part gives byte 0. Example: column 28 of the hex
        // part is (28 - 1) / 3 = byte 9; results past 15 are clamped, and bytes past the end give
        // FSize.
        if (col >= asciiStart) {
            index = col - asciiStart;
        } else if (col >= hexStart) {
            const int c = col - hexStart;
            index = c >= 8 * 3 + 1 ? (c - 1) / 3 : c / 3;
        }
        return std::min<std::int64_t>(at + std::clamp(index, 0, 15), FSize);
    }
    std::vector<std::int64_t> columns;
    std::int64_t next = at;
    LineText(at, next, &columns);
    // Text: the column map gives the byte; a point past the line's end gives one past its last
    // shown byte, and an empty line gives its start.
    if (static_cast<std::size_t>(col) < columns.size()) {
        return columns[static_cast<std::size_t>(col)];
    }
    return columns.empty() ? at : columns.back() + 1;
}

void TOvcFileViewer::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        FAnchor = OffsetAt(Event->position().toPoint());
        // A press sets the anchor and collapses the selection to an empty one at that point.
        SetSelection(FAnchor, 0);
    }
}

void TOvcFileViewer::mouseMoveEvent(QMouseEvent* Event) {
    if ((Event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    const std::int64_t at = OffsetAt(Event->position().toPoint());
    const std::int64_t lo = std::min(at, FAnchor);
    const std::int64_t hi = std::max(at, FAnchor);
    // In hex mode both ends are inclusive, so the byte under the pointer is selected; in text mode
    // the range stops before it, like a caret between characters.
    SetSelection(lo, hi - lo + (FHexMode ? 1 : 0));
}

void TOvcFileViewer::wheelEvent(QWheelEvent* Event) {
    // One 120-unit wheel notch scrolls 3 lines, and a delta smaller than 40 in magnitude scrolls
    // nothing; a positive delta, turning away from the user, scrolls up.
    const int steps = Event->angleDelta().y() / 40;
    if (steps > 0) {
        LineUp(steps);
    } else if (steps < 0) {
        LineDown(-steps);
    }
    Event->accept();
}

void TOvcFileViewer::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
    case Qt::Key_Down:
        LineDown();
        break;
    case Qt::Key_Up:
        LineUp();
        break;
    case Qt::Key_PageDown:
        // Paging keeps one line of the previous view visible.
        LineDown(std::max(1, VisibleLines() - 1));
        break;
    case Qt::Key_PageUp:
        LineUp(std::max(1, VisibleLines() - 1));
        break;
    case Qt::Key_Home:
        if ((Event->modifiers() & Qt::ControlModifier) != 0) {
            ScrollToOffset(0);
        } else {
            // Home without Ctrl only scrolls back to column 0.
            horizontalScrollBar()->setValue(0);
        }
        break;
    case Qt::Key_End:
        // Ctrl+End brings the last line into view, then moves up so the last page is full.
        if ((Event->modifiers() & Qt::ControlModifier) != 0) {
            ScrollToOffset(FSize);
            LineUp(std::max(0, VisibleLines() - 1));
        }
        break;
    case Qt::Key_Left:
        // QScrollBar clamps the value, so moving past either edge does nothing.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 1);
        break;
    case Qt::Key_Right:
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(Event);
    }
}

void TOvcFileViewer::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // The page steps and the horizontal range depend on the viewport size.
    UpdateScrollBars();
}

} // namespace vesk
