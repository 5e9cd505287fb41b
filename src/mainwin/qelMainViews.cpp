// The main window's four archive views: making them, choosing the view of a file and
// bringing its panel to the front, what the window asks of the ZIP and 7-Zip views,
// and the commands that act on the view on show: selection, sort, normal and audio
// view, tool bar and status bar, Preferences and printing the list.

#include "qelArchiveViews.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMainDM.h"
#include "qelMainInternal.h"
#include "qelPreferences.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelZipAudioForm.h"
#include "qelZipForm.h"
#include "rtl/ZipKind.h"

#include <QAction>
#include <QStackedWidget>
#include <QToolBar>

namespace vesk {

namespace {

std::string LowerExtension(const std::string& FileName) {
    return FromQt(ToQt(ExtractFileExt(FileName)).toLower());
}

} // namespace

// --- Making the views -------------------------------------------------------------------

void TfrmMain::CreateViews() {
    // The ZIP view first: without it the program cannot work at all.
    if (!ZipForm) {
        try {
            ZipForm = CreateArchiveView(TViewSlot::Zip, ZipClientPanel);
        } catch (const std::exception&) {
            ZipForm.reset();
        }
        if (!ZipForm) {
            TMessageRequest r;
            r.Text = std::string(SZipFormInitFailed);
            r.Caption = ApplicationTitle;
            DesktopServices().MessageBox(r);
            FTerminateRequested = true;
            if (QCoreApplication::instance() != nullptr) {
                QCoreApplication::exit(0);
            }
            return;
        }
        ZipForm->SetTempDir(ProgramOptions.TempDir);
        ZipForm->setAcceptDrops(true); // only the ZIP view takes files dropped from the desktop
        ZipForm->show();
    }
    if (!AudioZipForm) {
        AudioZipForm = CreateArchiveView(TViewSlot::AudioZip, ZipAudioClientPanel);
        AudioZipForm->setAcceptDrops(false);
        AudioZipForm->show();
    }
    if (!ArchiveForm) {
        ArchiveForm = CreateArchiveView(TViewSlot::Archive, ArcClientPanel);
        ArchiveForm->setAcceptDrops(false);
        ArchiveForm->show();
    }
    if (!SevenZipForm) {
        SevenZipForm = CreateArchiveView(TViewSlot::SevenZip, SevenZipClientPanel);
        SevenZipForm->show();
    }
}

TfrmBaseZip* TfrmMain::ViewOrZipForm() const {
    return CurrentView != nullptr ? CurrentView : ZipForm.get();
}

void TfrmMain::BringToFront(QWidget* Panel) {
    ClientArea->setCurrentWidget(Panel);
}

void TfrmMain::AddTempFile(const std::string& FileName) {
    TempFiles.push_back(FileName);
}

// --- The view of a file -----------------------------------------------------------------

void TfrmMain::SelectArchiveView(const std::string& FileName) {
    CloseCurrentArchive();
    const bool audioZip = LowerExtension(FileName) == SAudioZipExtension;
    if (ZipForm && ZipViewIsZipFile(*ZipForm, FileName)) {
        if (audioZip && !ForceNormalView && AudioZipForm) {
            ViewKind = avkAudioZip;
            ZipViewStopAudio(*AudioZipForm);
            CurrentView = AudioZipForm.get();
            CurrentView->SetViewKind(avkAudioZip);
            BringToFront(ZipAudioClientPanel);
            mnuOptionsNormalView->setEnabled(true);
            mnuOptionsAudioView->setEnabled(false);
        } else {
            ViewKind = avkZip;
            ZipViewStopAudio(*ZipForm);
            CurrentView = ZipForm.get();
            CurrentView->SetViewKind(avkZip);
            BringToFront(ZipClientPanel);
            mnuOptionsNormalView->setEnabled(false);
            if (audioZip) {
                mnuOptionsAudioView->setEnabled(true);
            }
            ForceNormalView = false;
        }
        // Both views play through the audio view's one player.
        if (auto* audio = dynamic_cast<TfrmAudioZip*>(AudioZipForm.get()); audio != nullptr) {
            if (TfrmZip* zip = AsZipView(ZipForm.get())) {
                zip->ZipArchive().Player = &audio->Player();
            }
        }
        return;
    }
    // A ZIP archive cut into numbered pieces is read by the 7-Zip view, laid end to end:
    // the ZIP view's engine reads no such set.
    if (SevenZipForm &&
        (DetectZipKind(FileName).Kind == TZipKind::NumberedSet || SevenZipViewIsSupportedFormat(FileName))) {
        ViewKind = avkSevenZip;
        CurrentView = SevenZipForm.get();
        CurrentView->SetViewKind(avkSevenZip);
        BringToFront(SevenZipClientPanel);
        return;
    }
    // RAR, the outside library's formats and whatever nothing recognises: that view
    // decides whether it can open the file.
    ViewKind = avkOther;
    CurrentView = ArchiveForm.get();
    if (CurrentView != nullptr) {
        CurrentView->SetViewKind(avkOther);
    }
    BringToFront(ArcClientPanel);
}

bool TfrmMain::ZipViewIsSelfExtractor() {
    TfrmZip* zip = AsZipView(CurrentView);
    return zip != nullptr && zip->IsSelfExtractor();
}

bool TfrmMain::ZipViewIsSpanned() {
    TfrmZip* zip = AsZipView(CurrentView);
    return zip != nullptr && zip->IsSpanned();
}

void TfrmMain::ZipViewStopAudio(TfrmBaseZip& View) {
    if (TfrmZip* zip = AsZipView(&View)) {
        zip->StopAudio();
    }
}

void TfrmMain::ZipViewApplyFileOptions(TfrmBaseZip& View, bool OEMFileNames, bool ExtractCorrupted) {
    if (TfrmZip* zip = AsZipView(&View)) {
        zip->SetOEMFileNames(OEMFileNames);
        zip->SetExtractCorruptedFiles(ExtractCorrupted);
    }
}

bool TfrmMain::ZipViewIsZipFile(TfrmBaseZip& View, const std::string& FileName) {
    TfrmZip* zip = AsZipView(&View);
    return zip != nullptr && zip->IsZipFile(FileName);
}

bool TfrmMain::SevenZipViewIsSupportedFormat(const std::string& FileName) {
    return SevenZipIsSupportedFormat(FileName);
}

// --- Commands on the view ---------------------------------------------------------------

std::uint32_t TfrmMain::GetSelectedCount() const {
    return CurrentView != nullptr ? static_cast<std::uint32_t>(CurrentView->SelectedCount & 0xFFFFFFFF) : 0;
}

void TfrmMain::mnuEditSelectAllClick() {
    if (CurrentView != nullptr) {
        CurrentView->SelectAll();
    }
}

void TfrmMain::mnuEditDeselectAllClick() {
    if (CurrentView != nullptr) {
        CurrentView->UnselectAll();
    }
}

void TfrmMain::mnuEditInvertSelectionClick() {
    if (CurrentView != nullptr) {
        CurrentView->InvertSelection();
    }
}

void TfrmMain::CheckSortItem(QAction* Item) {
    for (QAction* a : FSortItems) {
        a->setChecked(a == Item);
    }
}

void TfrmMain::mnuSortColumnClick(QAction* Item) {
    CheckSortItem(Item);
    if (CurrentView != nullptr) {
        CurrentView->SortByColumn(Item->data().toInt());
    }
}

void TfrmMain::mnuOptionsSortClick() {
    if (CurrentView == nullptr) {
        return;
    }
    const int column = CurrentView->GetSortColumn();
    for (QAction* a : FSortItems) {
        if (a->data().toInt() == column) {
            CheckSortItem(a);
            return;
        }
    }
}

void TfrmMain::mnuOptionsNormalViewClick() {
    if (ArchiveFileName.empty()) {
        return;
    }
    ForceNormalView = true;
    const std::string file = ArchiveFileName;
    OpenArchiveFile(file);
    mnuOptionsAudioView->setEnabled(true);
    mnuOptionsNormalView->setEnabled(false);
}

void TfrmMain::mnuOptionsAudioViewClick() {
    if (ArchiveFileName.empty()) {
        return;
    }
    ForceNormalView = false;
    const std::string file = ArchiveFileName;
    OpenArchiveFile(file);
    mnuOptionsAudioView->setEnabled(false);
    mnuOptionsNormalView->setEnabled(true);
}

void TfrmMain::mnuOptionsToolBarClick() {
    MainToolBar->setVisible(mnuOptionsToolBar->isChecked());
}

void TfrmMain::mnuOptionsStatusBarClick() {
    if (TfrmBaseZip* view = ViewOrZipForm()) {
        if (mnuOptionsStatusBar->isChecked()) {
            view->ShowStatusBar();
        } else {
            view->HideStatusBar();
        }
    }
}

void TfrmMain::ApplyViewOptions() {
    TfrmBaseZip* target = ViewOrZipForm();
    if (target != nullptr) {
        target->ApplyTreeOptions();
        target->ApplyColumnSettings();
        target->ApplyColors();
        target->SetTempDir(ProgramOptions.TempDir);
        if (target == ZipForm.get() || ViewKind == avkZip || ViewKind == avkAudioZip) {
            ZipViewApplyFileOptions(*target, ProgramOptions.UseOEMConversion,
                                    ProgramOptions.ExtractCorruptFiles);
        }
    }
    ApplyBarStyle();
}

void TfrmMain::mnuOptionsPreferencesClick() {
    {
        TModalBracket bracket(*this);
        TfrmPreferences preferences(this);
        if (preferences.exec() == mrOk) {
            SaveOptionsAndReport(ProgramOptions);
            ApplyViewOptions();
        }
    }
    if (CurrentView != nullptr) {
        CurrentView->RefreshList();
    }
}

void TfrmMain::mnuPrintClick() {
    // The list printed under the archive's name must be that of the file.
    if (CurrentView == nullptr || !ConfirmStopAudio() || !ArchiveStillAsRead()) {
        return;
    }
    try {
        CurrentView->PrintList(ArchiveFileName, [this] { return ArchiveStillAsRead(); });
    } catch (const std::exception&) {
        // Printing errors are not reported.
    }
}

} // namespace vesk
