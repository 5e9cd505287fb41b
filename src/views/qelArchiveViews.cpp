/*
 * Makes the main window's archive views through one replaceable factory, kept in a function-local
 * static, and falls back to the built-in views while that factory is empty. It also holds the
 * placeholder view that stands where an engine is absent. CreateArchiveView reads the factory at
 * each call, so a factory put in place by SetArchiveViewFactory applies to the next view made.
 */
#include "qelArchiveViews.h"

#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelArchiveForm.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelViewStrings.h"
#include "qelZipAudioForm.h"
#include "qelZipForm.h"

#include <algorithm>
#include <array>

namespace vesk {

namespace {

std::unique_ptr<TfrmBaseZip> BuiltInView(TViewSlot Slot, QWidget* HostPanel) {
    std::unique_ptr<TfrmBaseZip> view;
    if (Slot == TViewSlot::Zip) {
        view = std::make_unique<TfrmZip>(nullptr, HostPanel);
    } else if (Slot == TViewSlot::AudioZip) {
        view = std::make_unique<TfrmAudioZip>(nullptr, HostPanel);
    } else if (Slot == TViewSlot::Archive) {
        view = std::make_unique<TfrmArchive>(nullptr, HostPanel);
    } else if (Slot == TViewSlot::SevenZip) {
        view = std::make_unique<Tfrm7Zip>(nullptr, HostPanel);
    } else {
        view = std::make_unique<TfrmPendingView>(nullptr, HostPanel);
    }
    // Names follows TViewSlot's order (Zip 0 to SevenZip 3), so a slot's underlying value picks
    // its object name: SevenZip gives "frm7Zip".
    static constexpr const char* Names[] = {"frmZip", "frmAudioZip", "frmArchive", "frm7Zip"};
    view->setObjectName(QString::fromLatin1(Names[static_cast<int>(Slot)]));
    return view;
}

TArchiveViewFactory& Factory() {
    static TArchiveViewFactory factory;
    return factory;
}

} // namespace

std::unique_ptr<TfrmBaseZip> CreateArchiveView(TViewSlot Slot, QWidget* HostPanel) {
    const TArchiveViewFactory& f = Factory();
    return f ? f(Slot, HostPanel) : BuiltInView(Slot, HostPanel);
}

TArchiveViewFactory SetArchiveViewFactory(TArchiveViewFactory NewFactory) {
    // The moved-from static is overwritten on the next line, so the previous factory is handed
    // back, and an empty NewFactory makes CreateArchiveView use the built-in views again.
    TArchiveViewFactory previous = std::move(Factory());
    Factory() = std::move(NewFactory);
    return previous;
}

bool SevenZipIsSupportedFormat(const std::string& FileName) {
    return Tfrm7Zip::IsSupportedFormat(FileName);
}

TfrmPendingView::TfrmPendingView(QWidget* Owner, QWidget* HostPanel) : TfrmBaseZip(Owner, HostPanel) {}

void TfrmPendingView::GetItem(int Index, TArchiveItem& /*Item*/) {
    throw Exception(Format("List index out of bounds (%d)", {std::int64_t{Index}}));
}

void TfrmPendingView::ShowProperties() {
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    r.Text = std::string(SViewNotAvailable);
    r.Caption = std::string(SProductName);
    r.Icon = TMsgIcon::Information;
    DesktopServices().MessageBox(r);
}

void TfrmPendingView::OpenArchive(const std::string& /*FileName*/) {
    throw Exception(std::string(SViewNotAvailable));
}

void TfrmPendingView::CloseArchive(bool ClearView) {
    if (ClearView) {
        SetArchiveFileName({});
        ClearList();
        ClearStatusBar();
    }
}

void TfrmPendingView::SuspendDropTarget() {
    // Keeps whether drops were accepted, so that ResumeDropTarget brings back that state rather
    // than turning drops on.
    FAcceptedDrops = acceptDrops();
    setAcceptDrops(false);
}

void TfrmPendingView::ResumeDropTarget() {
    setAcceptDrops(FAcceptedDrops);
}

} // namespace vesk
