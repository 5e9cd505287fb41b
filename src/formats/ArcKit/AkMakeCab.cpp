/*
 * The component side of the CAB maker: the browser base copies its settings into the archive it
 * owns and wraps the archive's events so that handlers receive the component as Sender, while the
 * cab browser and the maker add the cabinet-only settings. Each setter stores its value in the
 * component first and passes it on only while an archive is open, so values set before FileName
 * reach the archive later through AttachArchive. Setting FileName finishes the current cabinet
 * through DetachArchive before a new archive is created, attached and prepared, and OnChange fires
 * afterwards.
 */
#include "AkMakeCab.h"

namespace vesk {

// --- TAkBaseBrowser -------------------------------------------------------------------

TAkBaseBrowser::TAkBaseBrowser() = default;

TAkBaseBrowser::~TAkBaseBrowser() = default;

// Goes through the subclass's SetFileName, which finishes the cabinet; skipping an empty name
// keeps OnChange from firing when nothing is open.
void TAkBaseBrowser::CloseArchive() {
    if (!FFileName.empty()) {
        SetFileName(std::string());
    }
}

void TAkBaseBrowser::SetTempDirectory(const std::string& Folder) {
    FTempDirectory = Folder;
    if (FArchive) {
        FArchive->TempDirectory = Folder;
    }
}

// The archive may adjust the folder it is given, so the component keeps the value read back from
// it; with no archive open the folder is stored as given.
void TAkBaseBrowser::SetBaseDirectory(const std::string& Folder) {
    if (FArchive) {
        FArchive->SetBaseDirectory(Folder);
        FBaseDirectory = FArchive->BaseDirectory();
    } else {
        FBaseDirectory = Folder;
    }
}

// A negative value is kept in the component as given but reaches the archive as 0.
void TAkBaseBrowser::SetSpanningThreshold(std::int32_t Value) {
    FSpanningThreshold = Value;
    if (FArchive) {
        FArchive->SetSpanningThreshold(Value > 0 ? Value : 0);
    }
}

std::int32_t TAkBaseBrowser::GetCount() const {
    return FArchive ? FArchive->Count() : 0;
}

TAkArchiveItem* TAkBaseBrowser::Items(std::int32_t Index) const {
    return FArchive ? FArchive->ItemList().Get(Index) : nullptr;
}

// Meters are reset and settings copied before the relays are installed. Each relay sets Abort to
// false or Confirm to true before calling the user's handler, so a missing handler means go on or
// confirm.
void TAkBaseBrowser::AttachArchive() {
    TAkArchive& a = *FArchive;
    if (ItemProgressMeter != nullptr) {
        ItemProgressMeter->Reset();
    }
    if (ArchiveProgressMeter != nullptr) {
        ArchiveProgressMeter->Reset();
    }
    a.SetSpanningThreshold(FSpanningThreshold > 0 ? FSpanningThreshold : 0);
    a.TempDirectory = FTempDirectory;
    a.SetBaseDirectory(FBaseDirectory);
    FBaseDirectory = a.BaseDirectory();
    a.OnArchiveProgress = [this](TAkObject&, std::uint8_t Progress, bool& Abort) {
        Abort = false;
        if (ArchiveProgressMeter != nullptr) {
            ArchiveProgressMeter->DoProgress(Progress);
        }
        if (OnArchiveProgress) {
            OnArchiveProgress(*this, Progress, Abort);
        }
    };
    a.OnArchiveItemProgress = [this](TAkObject&, TAkArchiveItem* Item, std::uint8_t Progress, bool& Abort) {
        Abort = false;
        if (ItemProgressMeter != nullptr) {
            ItemProgressMeter->DoProgress(Progress);
        }
        if (OnArchiveItemProgress) {
            OnArchiveItemProgress(*this, Item, Progress, Abort);
        }
    };
    a.OnConfirmProcessItem = [this](TAkObject&, TAkArchiveItem* Item, TAkProcessType ProcessType,
                                    bool& Confirm) {
        Confirm = true;
        // Each item's meter starts again from 0 when the archive asks to process it.
        if (ItemProgressMeter != nullptr) {
            ItemProgressMeter->Reset();
        }
        if (OnConfirmProcessItem) {
            OnConfirmProcessItem(*this, Item, ProcessType, Confirm);
        }
    };
    a.OnLoad = [this](TAkObject&) {
        if (OnLoad) {
            OnLoad(*this);
        }
    };
    a.OnProcessItemFailure = [this](TAkObject&, TAkArchiveItem* Item, TAkProcessType ProcessType,
                                    TAkErrorClass ErrorClass, std::int32_t ErrorCode) {
        if (OnProcessItemFailure) {
            OnProcessItemFailure(*this, Item, ProcessType, ErrorClass, ErrorCode);
        } else {
            // With no handler set, the failure goes to AkUnheardItemFailure.
            AkUnheardItemFailure(Item, ErrorCode);
        }
    };
    // Copied by value rather than relayed, so a handler set after attaching is not seen by this
    // archive, and its Sender is the archive, not the component.
    a.OnRequestImage = OnRequestImage;
}

void TAkBaseBrowser::DetachArchive() {
    // Moving the archive out first leaves FArchive null even when FinishCabinet throws; the
    // archive is destroyed at the end of this scope either way. Only a cabinet archive is finished
    // here.
    std::unique_ptr<TAkArchive> archive = std::move(FArchive);
    if (auto* cab = dynamic_cast<TAkCabArchive*>(archive.get())) {
        cab->FinishCabinet();
    }
}

void TAkBaseBrowser::DoChange() {
    if (OnChange) {
        OnChange(*this);
    }
}

// --- TAkCustomCabBrowser --------------------------------------------------------------

TAkCabArchive* TAkCustomCabBrowser::GetCabArchive() const {
    return dynamic_cast<TAkCabArchive*>(FArchive.get());
}

std::uint16_t TAkCustomCabBrowser::SetID() const {
    const TAkCabArchive* a = GetCabArchive();
    // Read from the archive, so the value is 0 while none is open, even after SetSetID stored one
    // in the component.
    return a != nullptr ? a->SetID : 0;
}

void TAkCustomCabBrowser::SetSetID(std::uint16_t Value) {
    FSetID = Value;
    if (TAkCabArchive* a = GetCabArchive()) {
        a->SetID = Value;
    }
}

// --- TAkCustomMakeCab -----------------------------------------------------------------

TAkCustomMakeCab::~TAkCustomMakeCab() {
    try {
        DetachArchive();
    } catch (...) {
        // Nobody is left to tell; the writer has removed what it could not finish.
    }
}

void TAkCustomMakeCab::SetFileName(const std::string& Name) {
    FFileName = Name;
    // The open cabinet is finished before the new archive replaces it.
    DetachArchive();
    if (!Name.empty()) {
        FArchive = std::make_unique<TAkCabArchive>(Name, 1);
        // Settings and relays are attached before Prepare, so they are in place for whatever
        // Prepare triggers. OnChange fires for an empty name too.
        AttachArchive();
        FArchive->Prepare();
    }
    DoChange();
}

void TAkCustomMakeCab::AttachArchive() {
    TAkBaseBrowser::AttachArchive();
    // Not null: SetFileName has just created a TAkCabArchive before calling this.
    TAkCabArchive& a = *GetCabArchive();
    a.SetID = FSetID;
    a.FolderThreshold = FFolderThreshold;
    a.CompressionType = FCompressionType;
    a.SetID = FSetID;
    a.StoreOptions = FStoreOptions;
    a.OnSave = [this](TAkObject&) {
        if (OnSave) {
            OnSave(*this);
        }
    };
}

void TAkCustomMakeCab::AddFiles(const std::string& FileMask, std::int32_t SearchAttr) {
    if (!FArchive) {
        throw EAkNoArchive();
    }
    // OnChange fires only after the mask has been added; without an archive the call throws before
    // anything changes.
    FArchive->AddFromMask(FileMask, SearchAttr);
    DoChange();
}

void TAkCustomMakeCab::SetCompressionType(TAkCabCompressionType Value) {
    FCompressionType = Value;
    if (TAkCabArchive* a = GetCabArchive()) {
        a->CompressionType = Value;
    }
}

void TAkCustomMakeCab::SetStoreOptions(TAkStoreOptions Value) {
    FStoreOptions = Value;
    if (FArchive) {
        FArchive->StoreOptions = Value;
    }
}

void TAkCustomMakeCab::SetFolderThreshold(std::int32_t Value) {
    FFolderThreshold = Value;
    if (TAkCabArchive* a = GetCabArchive()) {
        a->FolderThreshold = Value;
    }
}

std::int32_t TAkCustomMakeCab::CabSize() const {
    const TAkCabArchive* a = GetCabArchive();
    return a != nullptr ? a->CabinetSize : 0;
}

} // namespace vesk
