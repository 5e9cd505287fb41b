// The file viewer control of the internal viewer: shows a file of any size read-only as
// text or as a hexadecimal dump, with scrolling, a byte selection, copying to the
// clipboard and searching. The file is never read whole: the control keeps a small
// cache of pages read from disk on demand, and it works by byte offsets (the top of the
// window, the selection, search positions), so a file of many gigabytes opens at once
// and scrolls to any place without an index of its lines.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class TFileStream;

// Search option bits.
inline constexpr std::uint8_t foMatchCase = 0x04;
inline constexpr std::uint8_t foWholeWords = 0x40;

class TOvcFileViewer : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TOvcFileViewer(QWidget* Parent = nullptr);
    ~TOvcFileViewer() override;

    // Pages of the read cache and their size.
    static constexpr int BufferPages = 32;
    static constexpr std::int64_t PageSize = 16384;
    // A line of text longer than this is shown broken into pieces of this length.
    static constexpr std::int64_t MaxLineLength = 4096;
    // The most bytes Copy puts on the clipboard; a larger selection is copied cut.
    static constexpr std::int64_t MaxCopyBytes = 16 << 20;

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Name) { FFileName = Name; }
    // Opens the file; raises when it cannot be opened.
    void Open();
    void Close();
    bool IsOpen() const { return FFile != nullptr; }
    std::int64_t FileSize() const { return FSize; }

    bool HexMode() const { return FHexMode; }
    void SetHexMode(bool Value);
    const QFont& FixedFont() const { return FFont; }
    void SetFixedFont(const QFont& Value);

    // The selection: bytes [SelStart, SelStart + SelLength).
    std::int64_t SelStart() const { return FSelStart; }
    std::int64_t SelLength() const { return FSelLength; }
    void SetSelection(std::int64_t Start, std::int64_t Length);
    void SelectAll();
    // The selection as the clipboard takes it: the bytes as text, or in hex mode the
    // dump lines of the selected bytes (at most MaxCopyBytes of the file).
    QString SelectionText() const;
    void CopyToClipboard() const;

    // Searches forward from just after the start of the selection (from the top of the
    // window without one) for Text (its UTF-8 bytes); a match becomes the selection and
    // is scrolled into view. Letter case matters with foMatchCase (ASCII letters), and
    // with foWholeWords a match must stand between non-word characters.
    bool Search(const std::string& Text, std::uint8_t Options);

    // The byte offset of the first line shown.
    std::int64_t TopOffset() const { return FTop; }
    void ScrollToOffset(std::int64_t Offset);
    void LineDown(int Count = 1);
    void LineUp(int Count = 1);
    int VisibleLines() const;
    // The lines shown now, as painted (for tests and the copy of a view).
    std::vector<QString> VisibleText() const;

    // Bytes [Offset, Offset + Count) through the page cache; fewer at the end.
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const;
    // How many pages are held in the cache.
    std::size_t CachedPages() const { return FPages.size(); }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    struct TPage {
        std::int64_t Index;
        std::vector<std::uint8_t> Data;
    };
    const TPage& Page(std::int64_t Index) const;
    int ByteAt(std::int64_t Offset) const; // -1 past the end

    // Line starts in text mode; rows of 16 bytes in hex mode.
    std::int64_t NextLineStart(std::int64_t Offset) const;
    std::int64_t PrevLineStart(std::int64_t Offset) const;
    std::int64_t LineStartOf(std::int64_t Offset) const;
    // The text of the line at Start and where the next begins.
    QString LineText(std::int64_t Start, std::int64_t& Next, std::vector<std::int64_t>* Columns) const;
    QString HexLine(std::int64_t Start) const;
    std::int64_t OffsetAt(const QPoint& Pos) const;
    void UpdateScrollBars();
    void SyncScrollBar();
    int HexOffsetDigits() const { return FSize > 0xFFFFFFFFLL ? 10 : 8; }

    // Bytes [Offset, Offset + Count) of the file itself; -1 on failure.
    std::int64_t ReadFile(std::int64_t Offset, void* Buffer, std::int64_t Count) const;

    std::string FFileName;
    // Opened by the name's bytes: a name that is not UTF-8 has no text form the system
    // would take back as the same name.
    std::unique_ptr<TFileStream> FFile;
    std::int64_t FSize = 0;
    bool FHexMode = false;
    QFont FFont;
    std::int64_t FTop = 0;
    std::int64_t FSelStart = 0;
    std::int64_t FSelLength = 0;
    std::int64_t FAnchor = 0;
    std::int64_t FScrollScale = 1; // bytes per step of the vertical scroll bar
    bool FSyncing = false;
    mutable std::list<TPage> FPages; // most recently used first
};

} // namespace vesk
