// Dragging items out of the archive views' base: a private folder per drag, named on
// the drag's data before anything is extracted, and the extraction of the selected
// items into it when the drop target first asks for the data.
#include "qelBaseZipFrm.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMainServices.h"
#include "rtl/SysUtils.h"

#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace vesk {

void TZipListView::startDrag(Qt::DropActions) {
    Guarded([this] { FView.ZipViewStartDrag(); });
}

namespace {

// The data of a drag-out: the entries of the private folder, whose items are extracted
// the first time the drop target asks for the data.
class TDragOutMimeData : public QMimeData {
public:
    TDragOutMimeData(TfrmBaseZip& View, std::string Folder, std::vector<int> Nodes, QList<QUrl> Entries)
        : FView(&View), FFolder(std::move(Folder)), FNodes(std::move(Nodes)), FEntries(std::move(Entries)) {}

    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString& Type) const override { return Type == QStringLiteral("text/uri-list"); }

protected:
    QVariant retrieveData(const QString& Type, QMetaType) const override {
        if (Type != QStringLiteral("text/uri-list")) {
            return {};
        }
        if (!FExtracted) {
            FExtracted = true;
            if (FView != nullptr) {
                Guarded([this] { FView->DMTextSourceBeforeDrop(FFolder, FNodes); });
            }
        }
        QByteArray list;
        for (const QUrl& u : FEntries) {
            list += u.toEncoded() + "\r\n";
        }
        return list;
    }

private:
    QPointer<TfrmBaseZip> FView;
    std::string FFolder;
    std::vector<int> FNodes;
    QList<QUrl> FEntries;
    mutable bool FExtracted = false;
};

} // namespace

// --- Dragging items out ---------------------------------------------------------------

std::string TfrmBaseZip::NextDragOutFolder() const {
    const std::string base = ViewTempFolder() + "VKS";
    std::string name = base + ".TMP";
    for (int n = 1; FileExists(name); ++n) {
        name = base + "F" + std::to_string(n) + ".TMP";
    }
    return name;
}

std::unique_ptr<QMimeData> TfrmBaseZip::CreateDragOutData() {
    if (BusyFlag != 0) {
        return nullptr;
    }
    const std::vector<int> nodes = SelectedNodes();
    if (nodes.empty()) {
        return nullptr;
    }
    // What is dropped must come from the archive the list shows.
    if (TMainWindowServices* main = MainWindowServices(); main != nullptr && !main->ArchiveStillAsRead()) {
        return nullptr;
    }
    const std::string folder = NextDragOutFolder();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        std::filesystem::remove_all(folder, ec);
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return nullptr;
    }
    if (std::find(FDragOutFolders.begin(), FDragOutFolders.end(), folder) == FDragOutFolders.end()) {
        FDragOutFolders.push_back(folder);
    }
    // One entry per name the extraction makes at the top of the folder.
    QList<QUrl> entries;
    std::set<std::string> seen;
    for (int node : nodes) {
        const std::string place = ItemPlace(GetNodeData(node).ItemIndex);
        const std::string top = place.substr(0, place.find('/'));
        if (!top.empty() && seen.insert(top).second) {
            entries << LocalUrlOfPath(folder + "/" + top);
        }
    }
    return std::make_unique<TDragOutMimeData>(*this, folder, nodes, entries);
}

void TfrmBaseZip::ZipViewStartDrag() {
    std::unique_ptr<QMimeData> data = CreateDragOutData();
    if (!data) {
        return;
    }
    SuspendDropTarget();
    try {
        auto* drag = new QDrag(ZipView); // owned by the list until the drag ends
        drag->setMimeData(data.release());
        drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    } catch (...) {
        ResumeDropTarget();
        throw;
    }
    ResumeDropTarget();
}

void TfrmBaseZip::DMTextSourceBeforeDrop(const std::string& Folder, const std::vector<int>& Nodes) {
    QWidget* front = MainWindowServices() != nullptr ? MainWindowServices()->MainWindow() : window();
    if (front != nullptr) {
        front->raise();
        front->activateWindow();
    }
    struct TRestore {
        TfrmBaseZip& View;
        ~TRestore() {
            View.SetNormalCursor();
            View.HideProgress();
            BusyFlag = 0;
        }
    } restore{*this};
    BusyFlag = 1;
    SetBusyCursor();
    ShowProgress();
    std::vector<int> indices;
    for (int node : Nodes) {
        indices.push_back(GetNodeData(node).ItemIndex);
    }
    ExtractItemsForDrag(indices, Folder);
}

void TfrmBaseZip::ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder) {
    ExtractItemIndexList(ItemIndices, Folder, true);
}

void TfrmBaseZip::ExtractItemIndexList(const std::vector<int>& ItemIndices, const std::string& TargetDir,
                                       bool CreateDirs) {
    std::vector<std::string> names;
    for (int index : ItemIndices) {
        TArchiveItem item;
        GetItem(index, item);
        names.push_back(item.Path + item.FileName);
    }
    ExtractFileList(names, TargetDir, true, CreateDirs);
}

} // namespace vesk
