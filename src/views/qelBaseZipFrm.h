// The base of the four archive views the main window hosts (ZIP, audio zip, the 7-Zip
// library's formats, the other formats). It owns what they share: the item list with
// ten columns filled on demand, sorting, type icons, the status bar with its progress
// bar, the cancel flag, printing the list, dragging items out, opening an item by
// double-click and the operations on the archive file itself. The main window drives
// whichever view is current through the virtual operations declared here, never
// knowing the engine behind it.
//
// The list is a model over the engine's directory: a row is produced only when it is
// painted and each cell is asked of GetItem at that moment. Per item the list keeps only
// its place in the display order (directory entries are nodes but no rows); names, types
// and sizes are read from the directory when they are shown or sorted, so that a list of
// a million items costs little beyond the directory itself. Rows have one height, so the
// list lays out no record per row either.
#pragma once

#include "qelBaseFrm.h"
#include "qelUtil.h"
#include "rtl/Classes.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QTableView>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QMenu;
class QMimeData;
class QPagedPaintDevice;
class QProgressBar;
class QStatusBar;

namespace vesk {

// One archive item as every view reports it.
struct TArchiveItem {
    std::string FileName; // without folder
    std::string Path;     // folder part ending in "/", empty at top level
    std::int64_t PackedSize = 0;
    std::int64_t UnpackedSize = 0;
    double Ratio = 0; // percent
    bool Encrypted = false;
    bool Signed = false;
    TDateTime Modified = 0;
    std::uint32_t CRC = 0; // 0 when not given
    std::uint32_t Attributes = 0;
    std::uint16_t MethodIndex = 0; // into MethodNames
    // False where the format gives no packed size of this entry on its own (an entry of
    // a solid block): the list shows neither packed size nor ratio then.
    bool PackedKnown = true;
};

// Which kind of archive a view shows; kept by the main window and by each view.
enum TArchiveViewKind : std::uint8_t {
    avkZip = 0,
    avkNewCab = 1,
    avkSevenZip = 2,
    avkOther = 3,
    avkAudioZip = 4
};

// What the list knows of an item, made from the directory when asked for.
struct TItemRec {
    int ItemIndex = 0;
    int IconIndex = -1;
    std::string Name;
    std::string Path;
    // One of the view's type names, which stay in place until the list is cleared.
    std::string_view TypeName;
    TDateTime Modified = 0;
    std::int64_t Size = 0;
    std::int64_t PackedSize = 0;
    std::uint8_t Ratio = 0; // truncated toward zero
    std::uint16_t MethodIndex = 0;
    bool IsDirectory = false; // not a row of the list
};

enum TSortDirection : std::uint8_t { sdAscending = 0, sdDescending = 1 };

// List columns, by position.
enum TListColumn : int {
    colName = 0,
    colType = 1,
    colModified = 2,
    colSize = 3,
    colRatio = 4,
    colPacked = 5,
    colCRC = 6,
    colMethod = 7,
    colAttributes = 8,
    colPath = 9,
    ListColumnCount = 10
};

// Task-bar progress of the main window. The desktop offers no task-bar list object
// here, so the view unit keeps none and both calls do nothing.
void SetTaskbarProgressState(int State);
void SetTaskbarProgressValue(std::uint64_t Completed, std::uint64_t Total);

// "n bytes" below 10240 bytes, else the whole KiB with thousands separators and " KB".
std::string SizeText(std::int64_t Size);
// The item time as the list shows it: the system's short date, two blanks, the short time.
std::string ListDateTimeText(TDateTime Value);

class TZipListModel;
class TfrmBaseZip;

// The list of a view: columns with a clickable header, rows of one height laid out by
// arithmetic (no record per row), whole rows selected. Keys move as in a details list:
// Home and End go to the first and last row, Left and Right scroll sideways.
class TZipListView : public QTableView {
public:
    TZipListView(TfrmBaseZip& View, QWidget* Parent);
    // Typing finds the next row any of whose shown columns starts with what was typed.
    void keyboardSearch(const QString& Search) override;

protected:
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    void startDrag(Qt::DropActions) override;
    void changeEvent(QEvent* Event) override;

private:
    // The height of a row with an icon and a line of text in the list's font and style.
    void UpdateRowHeight();

    TfrmBaseZip& FView;
    QElapsedTimer FTyping;
    QString FBuffer;
};

class TfrmBaseZip : public TfrmBaseForm {
    Q_OBJECT

public:
    // A free window, or embedded in HostPanel (see TfrmBaseForm).
    explicit TfrmBaseZip(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);
    ~TfrmBaseZip() override;

    // --- Virtual operations, in slot order --------------------------------------------

    // The open archive's stream (for checksums); null when the view has none.
    virtual TStream* GetArchiveStream() = 0;
    // Fills Item for item Index (0-based, archive order).
    virtual void GetItem(int Index, TArchiveItem& Item) = 0;
    // The archive holds "setup.exe" or "install.exe".
    virtual bool HasInstaller() = 0;
    // Items, directory entries included.
    virtual int GetItemCount() = 0;
    virtual void ShowStatusBar();
    // The folder for the view's temporary files.
    virtual void SetTempDir(const std::string& Folder) = 0;
    // The password for the following extractions.
    virtual void SetPassword(const std::string& Password) = 0;
    // The modal archive-properties dialog of the open archive.
    virtual void ShowProperties() = 0;
    // Raises an exception when the file cannot be opened in this view.
    virtual void OpenArchive(const std::string& FileName) = 0;
    // With ClearView also forgets the file name, clears the list and the status bar.
    virtual void CloseArchive(bool ClearView) = 0;
    virtual void ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                              bool CreateDirs) = 0;
    // List holds stored names (Path + FileName).
    virtual void ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir,
                                 bool Recurse, bool CreateDirs) = 0;
    virtual void ExtractAll(const std::string& TargetDir, bool CreateDirs) = 0;
    // The items at these places (GetItem's indices), extracted as ExtractFileList
    // extracts their stored names; a view whose engine reaches items by their places
    // (ZIP) does so, and of two entries of one name only the chosen one is reached.
    virtual void ExtractItemIndexList(const std::vector<int>& ItemIndices, const std::string& TargetDir,
                                      bool CreateDirs);
    // Dropping files onto the view is off while the view drags items out.
    virtual void SuspendDropTarget() = 0;
    virtual void ResumeDropTarget() = 0;

    // --- Fields the main window reads and writes --------------------------------------

    bool CancelRequested = false;
    // How the last ExtractAll ended, for what is done with the files afterwards (a
    // scan, an install): Stopped when it was cancelled or aborted; Failed names the
    // entries passed over or written damaged; Incomplete when entries failed that the
    // engine does not name.
    struct TExtractionEnd {
        bool Stopped = false;
        bool Incomplete = false;
        std::vector<std::string> Failed;
        bool Whole() const { return !Stopped && !Incomplete && Failed.empty(); }
    };
    TExtractionEnd LastExtraction;
    bool AudioPlaying = false;
    std::int64_t FileCount = 0;     // listed items that are not folders
    std::int64_t SelectedCount = 0; // selected list items

    // --- Controls ---------------------------------------------------------------------

    TZipListView* ZipView = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QStatusBar* StatusBar = nullptr;

    // --- Operations the main window calls ---------------------------------------------

    void SetViewKind(TArchiveViewKind Kind) { FViewKind = Kind; }
    TArchiveViewKind ViewKind() const { return FViewKind; }
    const std::string& ArchiveFileName() const { return FArchiveFileName; }

    // Rebuilds the list from the archive under the hourglass.
    void RefreshList();
    void ClearList();
    // Panel 0 "0 files, 0 bytes"; panel 1 the count, " File " or " Files ", the total in KB.
    void UpdateStatusTotals();
    void ClearStatusBar();
    void HideStatusBar();
    // Panel 2 takes the place of panels 0 and 1 for per-file texts, and gives it back.
    void ShowOperationPanel();
    void HideOperationPanel();
    void SetOperationText(const std::string& Text);
    // The progress bar from the start of an operation to its end: while it is shown,
    // clearing the status bar (a new archive made, the totals brought up to date) leaves
    // it where it is.
    void ShowProgress();
    void HideProgress();
    bool ProgressShown() const { return FProgressActive; }
    // Truncated percentage; repaints and lets pending events run, so that Cancel and
    // repainting stay alive during long operations on the GUI thread. Engines report
    // per entry and per chunk, far more often than anyone can watch: a new value is
    // shown at once after ShowProgress, at 100 % and when it goes back, otherwise at
    // most every ProgressIntervalMs (the latest value then).
    void SetProgress(double Percent);
    static constexpr int ProgressIntervalMs = 200;
    // Asks Question (Yes/No) when Cancel was pressed: true on Yes; No clears the press
    // and the operation goes on.
    bool ConfirmCancel(std::string_view Question);
    void SetBusyCursor();
    void SetNormalCursor();

    // Each shown column takes its stored width; one that still has its default width
    // is widened to ColumnContentWidth when that is more.
    virtual void ApplyColumnSettings();
    void ApplyTreeOptions();
    void ApplyColors();

    // -1 for none (archive order).
    int GetSortColumn() const { return FSortColumn; }
    TSortDirection GetSortDirection() const { return FSortDirection; }
    // Columns -1 to 5; the current one toggles its direction, another starts ascending.
    // Columns above 5 change nothing.
    void SortByColumn(int Column);
    // Sorts by Column (-1 to 5) in Direction, whatever the list was sorted by before.
    void SetSort(int Column, TSortDirection Direction);

    void SelectAll();
    void UnselectAll();
    void InvertSelection();
    // The record of a node: a node is an item's index in archive order, GetNodeCount of
    // them as the list was last built (directory entries included). Made from the
    // directory at each call; raises for a node outside the list.
    TItemRec GetNodeData(int Node);
    int GetNodeCount() const { return FNodeCount; }
    // Selected nodes, in selection order.
    std::vector<int> SelectedNodes() const;
    // The node of the list's focused row; -1 when no row has the focus.
    int FocusedNode() const;
    // Shows a node's new name after its item was renamed in the archive (the list reads
    // names from the directory).
    void SetNodeName(int Node, const std::string& Name);
    // Nodes in display order (the rows of the list).
    const std::vector<int>& DisplayOrder() const { return FOrder; }

    void EnableContextMenu();
    void DisableContextMenu();
    bool ContextMenuEnabled() const { return FContextMenuEnabled; }

    // Opens the file with the desktop's program for its type; without one offers the
    // internal viewer.
    bool OpenFileWithAssociation(const std::string& FileName);
    static bool IsPlayableAudioItem(const TArchiveItem& Item);

    // The archive file itself, closed meanwhile and opened again where it then is. A
    // copy or move replaces NewName only once the whole file is there, and a move that
    // fails leaves no copy behind (except one it had to name otherwise: MovedTo says
    // where). On failure FileError gives the system's error.
    bool CopyArchiveTo(const std::string& NewName);
    bool MoveArchiveTo(const std::string& NewName);
    bool DeleteArchiveFile();
    bool RenameArchiveFile(const std::string& NewName);
    // What the archive's name stands for now against the file the list was read from:
    // that file unchanged, that file changed in place, another file (one written beside
    // it and renamed over it), or nothing. Unknown while no list was read from a file.
    enum class TArchiveOnDisk { Unknown, Unchanged, ChangedInPlace, Replaced, Gone };
    virtual TArchiveOnDisk ArchiveOnDisk();
    // Where an extraction with folders puts item Index below its target folder, its
    // parts "/"-separated: the stored name made safe by the rule the view's extraction
    // follows, so that what opens, views or drags the copy names the file that was
    // written. Without folders the file lands under the last part. Empty when the name
    // leaves nothing to write.
    virtual std::string ItemPlace(int Index);
    int FileError() const { return FFileError; }
    // Where a move that failed at its last step left the archive; empty otherwise.
    const std::string& MovedTo() const { return FMovedTo; }

    // Prints the list on the printer the user chooses in the desktop's print dialog, or
    // into a PDF file; raises when the chosen printer cannot take it. StillAsRead (when
    // given) is asked once the printer is chosen: false prints nothing.
    void PrintList(const std::string& ArchiveName, const std::function<bool()>& StillAsRead = {});
    // The report itself, on any paged device (the chosen printer in PrintList).
    void PrintListTo(QPagedPaintDevice& Device, const std::string& ArchiveName);

    // The width that shows the longest values of a column in full in the list's font:
    // dates of every month, sizes up to 9,999,999,999 bytes, every method name; 0 for
    // the columns of names, types and paths.
    int ColumnContentWidth(int Column) const;

    // The image-list index of an extension's icon (-1 without one), cached per view.
    int GetFileTypeIconIndex(const std::string& Ext);
    QIcon ImageListIcon(int Index) const;

    // --- Event handlers -----------------------------------------------------------------

    virtual std::string ZipViewGetText(int Node, int Column);
    // The list's column titles.
    virtual std::string ZipViewColumnTitle(int Column) const;
    int ZipViewGetImageIndex(int Node, int Column);
    // Three-way comparison of two nodes by a column (-1 archive order); the sort breaks
    // ties by archive order, so no two nodes are ever equal to it.
    int ZipViewCompareNodes(int NodeA, int NodeB, int Column);
    void ZipViewHeaderClick(int Column);
    virtual void ZipViewColumnResize(int Column, int NewWidth);
    virtual void ZipViewChange();
    // Extracts the one selected item to the private temporary folder and opens it.
    virtual void ZipViewDblClick();
    void ZipViewStartDrag();
    void ZipViewPopupMenu(const QPoint& Pos);
    // The popup's entries: the main window's popup commands in their groups.
    void FillPopupMenu(QMenu& Menu);
    // Every entry enabled only with a selection; Delete and Rename only in ZIP views.
    void PopupMenuPopup(QMenu& Menu);

    // The drag-out data: a private folder, empty until the drop asks for the data, and
    // one entry per top-level name of the selected items. Null while BusyFlag is set,
    // when nothing is selected or when the folder cannot be made.
    std::unique_ptr<QMimeData> CreateDragOutData();
    // Extracts the selected items into Folder just before the drop completes.
    void DMTextSourceBeforeDrop(const std::string& Folder, const std::vector<int>& Nodes);
    const std::vector<std::string>& DragOutFolders() const { return FDragOutFolders; }

    // The report's data pipeline.
    static std::string ppJITPipelineGetDataSetName();
    std::string ppJITPipelineGetFieldValue(int RecordIndex, const std::string& FieldName);
    std::string ppJITPipelineGetFieldAsString(int RecordIndex, const std::string& FieldName) {
        return ppJITPipelineGetFieldValue(RecordIndex, FieldName);
    }
    // Resets the print cursor to record 0 and the first row.
    void ResetPrintCursor();

    // Texts of the status panels 0 to 2, and whether each is shown.
    std::string StatusPanelText(int Panel) const;
    bool StatusPanelVisible(int Panel) const;
    int StatusPanelWidth(int Panel) const;

    // Totals over the listed items.
    std::int64_t TotalUnpacked() const { return FTotalUnpacked; }
    std::int64_t TotalPacked() const { return FTotalPacked; }

protected:
    // Extraction of a drag-out by item index; the base extracts through
    // ExtractItemIndexList, the 7-Zip view through the library's own indices.
    virtual void ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder);
    void SetArchiveFileName(const std::string& FileName) { FArchiveFileName = FileName; }
    // The file a name stands for, taken before its list is read (what was read is then
    // that file or a later one, never an earlier one), and kept while the list is shown.
    struct TListedFile {
        bool Known = false;
        std::uint64_t Device = 0, Inode = 0;
        std::int64_t Size = 0, MTimeSec = 0, MTimeNsec = 0;
    };
    static TListedFile ListedFileOf(const std::string& FileName);
    // Also forgets the other volumes of a set.
    void SetListedFile(const TListedFile& File) {
        FListedFile = File;
        FListedVolumes.clear();
    }
    // The files of the set of volumes the list was read from, taken once it is read:
    // each must stay as it was (there or not there) for the list to stand. The named
    // file among them is left to the record of SetListedFile.
    void SetListedVolumes(const std::vector<std::string>& Names);
    // The same, of volumes recorded as the listing reached them.
    void SetListedVolumes(std::vector<std::pair<std::string, TListedFile>> Volumes);
    void SetStatusPanelText(int Panel, const std::string& Text);
    // The folder a double-clicked item is extracted to and where drag-out folders are
    // made: private to this process.
    static std::string ViewTempFolder();

    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend class TZipListModel;
    void FormCreate();
    void FormDestroy();
    void SortList();
    // The record of an item already read from the directory.
    TItemRec ItemRecord(int Node, TArchiveItem& Item);
    std::string NextDragOutFolder() const;

    TZipListModel* FModel = nullptr; // owned by this form as a Qt child
    QLabel* FPanels[3] = {nullptr, nullptr, nullptr};
    QWidget* FProgressPanel = nullptr;
    int FSavedPanelWidths[2] = {140, 150};

    int FNodeCount = 0;
    std::vector<int> FOrder; // the nodes that are rows, in display order
    std::int64_t FTotalUnpacked = 0;
    std::int64_t FTotalPacked = 0;
    int FSortColumn = -1;
    TSortDirection FSortDirection = sdAscending;
    TArchiveViewKind FViewKind = avkZip;
    std::string FArchiveFileName;
    TListedFile FListedFile;
    std::vector<std::pair<std::string, TListedFile>> FListedVolumes;
    int FFileError = 0;
    std::string FMovedTo;
    bool FContextMenuEnabled = false;
    bool FApplyingColumns = false;
    int FCursorDepth = 0;
    QElapsedTimer FProgressShown; // since the progress bar was last brought up to date
    bool FProgressActive = false; // between ShowProgress and HideProgress

    // Icon cache: extension -> image-list index, with the type name of each.
    std::map<std::string, int> FExtensionIndex;
    std::vector<std::string> FExtensions;
    std::deque<std::string> FTypeNames; // items' type names point into it
    std::vector<QIcon> FImageList;

    std::vector<std::string> FDragOutFolders;

    int FPrintRecord = 0;
    std::size_t FPrintRow = 0;
};

// Shows the internal text and hex viewer for FileName; false when it is not shown.
bool ShowInternalViewer(const std::string& FileName);

} // namespace vesk
