/*
 * Loads the 7-Zip library from an absolute path, binds its eight exports and accepts it only after
 * three checks run in order. CheckLayout asks for the interface type before any object exists,
 * CheckHandlers looks for the expected handler, and ProbeArchive has the tar handler open, list
 * and extract a small archive built here. The probe's stream and callback objects are TComObjects
 * whose faces carry static tables of captureless lambdas; each lambda finds its object through
 * TComThunks::Self and calls a member. The rest of the file turns the library's BSTRs and
 * PROPVARIANTs into our values and converts text among UTF-8, UTF-16 and UTF-32.
 */
#include "SevenZipLibrary.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <string_view>
#include <vector>

namespace vesk::sevenzip {

namespace {

// The handler whose class id and name the load check compares, and the one the probe
// archive is opened with.
constexpr std::uint8_t SevenZipClassByte = 0x07;
// SevenZipProbeArchive builds a tar layout, so this class byte must select a handler that reads
// that layout.
constexpr std::uint8_t TarClassByte = 0xEE;
// ProbeArchive compares the item's kpidPath with ProbeName, and its size and extracted bytes with
// ProbeData (4 bytes).
constexpr std::string_view ProbeName = "vesk-probe.txt";
constexpr std::string_view ProbeData = "vesk";

// --- The probe's objects ----------------------------------------------------------------

class TProbeInStream final : public TComObject {
public:
    // Both faces point back to this object, so Th::Self reaches it from whichever face the library
    // calls through.
    explicit TProbeInStream(std::string Data) : FData(std::move(Data)) {
        FIn.lpVtbl = &InVtbl;
        FIn.Owner = this;
        FSize.lpVtbl = &SizeVtbl;
        FSize.Owner = this;
    }
    // No reference is added here; the caller's TComRef keeps the object alive while the library
    // uses the face.
    IInStream* AsInStream() { return reinterpret_cast<IInStream*>(&FIn); }

private:
    using Th = TComThunks<TProbeInStream>;
    // The sequential stream, the seekable stream and IUnknown share FIn because IInStreamVtbl
    // extends the sequential table; size queries get FSize. QueryInterface adds the reference.
    void* FindInterface(const GUID& Iid) noexcept override {
        if (Iid == IID_IUnknown || Iid == IID_ISequentialInStream || Iid == IID_IInStream) {
            return &FIn;
        }
        return Iid == IID_IStreamGetSize ? &FSize : nullptr;
    }
    // Copies at most Size bytes from FPos. At or past the end it reports 0 bytes with S_OK, which
    // ends the stream. Example: 2048 bytes, FPos 2046, Size 10 gives n = 2.
    HRESULT Read(void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
        const std::size_t n = FPos < FData.size() ? std::min<std::size_t>(Size, FData.size() - FPos) : 0;
        std::memcpy(Data, FData.data() + FPos, n);
        FPos += n;
        if (Processed != nullptr) {
            *Processed = static_cast<std::uint32_t>(n);
        }
        return S_OK;
    }
    // Origin 0 counts from the start, 1 from FPos and 2 from the end; any other origin fails.
    // Example: Offset -512 from the end of 2048 bytes gives 1536. A target past the end is
    // accepted, and Read then gives nothing.
    HRESULT Seek(std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept {
        std::int64_t base = 0;
        if (Origin == 1) {
            base = static_cast<std::int64_t>(FPos);
        } else if (Origin == 2) {
            base = static_cast<std::int64_t>(FData.size());
        } else if (Origin != 0) {
            return E_FAIL;
        }
        // A negative target is refused before it could wrap around in the size_t cast.
        if (base + Offset < 0) {
            return E_FAIL;
        }
        FPos = static_cast<std::size_t>(base + Offset);
        if (NewPosition != nullptr) {
            *NewPosition = FPos;
        }
        return S_OK;
    }
    static const IInStreamVtbl InVtbl;
    static const IStreamGetSizeVtbl SizeVtbl;
    TComFace<IInStreamVtbl> FIn;
    TComFace<IStreamGetSizeVtbl> FSize;
    std::string FData;
    std::size_t FPos = 0;
};

// The entries are in slot order: the three IUnknown entries, then Read, then Seek.
const IInStreamVtbl TProbeInStream::InVtbl = {
    {Th::Unknown,
     [](void* This, void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
         return Th::Self(This)->Read(Data, Size, Processed);
     }},
    [](void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept {
        return Th::Self(This)->Seek(Offset, Origin, NewPosition);
    }};
// The size is the whole data length, whatever the current position.
const IStreamGetSizeVtbl TProbeInStream::SizeVtbl = {Th::Unknown,
                                                     [](void* This, std::uint64_t* Size) noexcept {
                                                         *Size = Th::Self(This)->FData.size();
                                                         return S_OK;
                                                     }};

// Collects everything the library writes for the probe's item into Data, which ProbeArchive
// compares with ProbeData.
class TProbeOutStream final : public TComObject {
public:
    TProbeOutStream() {
        FOut.lpVtbl = &OutVtbl;
        FOut.Owner = this;
    }
    ISequentialOutStream* AsOutStream() { return reinterpret_cast<ISequentialOutStream*>(&FOut); }
    std::string Data;

private:
    using Th = TComThunks<TProbeOutStream>;
    void* FindInterface(const GUID& Iid) noexcept override {
        return Iid == IID_IUnknown || Iid == IID_ISequentialOutStream ? &FOut : nullptr;
    }
    static const ISequentialOutStreamVtbl OutVtbl;
    TComFace<ISequentialOutStreamVtbl> FOut;
};

// An allocation failure in append is turned into E_OUTOFMEMORY, so no exception leaves this
// noexcept entry into the library.
const ISequentialOutStreamVtbl TProbeOutStream::OutVtbl = {
    Th::Unknown, [](void* This, const void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept {
        try {
            Th::Self(This)->Data.append(static_cast<const char*>(Data), Size);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        if (Processed != nullptr) {
            *Processed = Size;
        }
        return S_OK;
    }};

// Both progress calls answer S_OK, so opening is never cancelled.
class TProbeOpenCallback final : public TComObject {
public:
    TProbeOpenCallback() {
        FFace.lpVtbl = &Vtbl;
        FFace.Owner = this;
    }
    IArchiveOpenCallback* AsCallback() { return reinterpret_cast<IArchiveOpenCallback*>(&FFace); }

private:
    using Th = TComThunks<TProbeOpenCallback>;
    void* FindInterface(const GUID& Iid) noexcept override {
        return Iid == IID_IUnknown || Iid == IID_IArchiveOpenCallback ? &FFace : nullptr;
    }
    static const IArchiveOpenCallbackVtbl Vtbl;
    TComFace<IArchiveOpenCallbackVtbl> FFace;
};

const IArchiveOpenCallbackVtbl TProbeOpenCallback::Vtbl = {
    Th::Unknown, [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; },
    [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; }};

// Records what the library reports while it extracts the probe.
class TProbeExtractCallback final : public TComObject {
public:
    TProbeExtractCallback() {
        FFace.lpVtbl = &Vtbl;
        FFace.Owner = this;
    }
    IArchiveExtractCallback* AsCallback() { return reinterpret_cast<IArchiveExtractCallback*>(&FFace); }

    // Output keeps the last stream handed out so Data can be read after Extract. Streams counts
    // the streams handed out, and LastResult stays -1 until SetOperationResult is called.
    TComRef<TProbeOutStream> Output;
    std::int32_t LastResult = -1;
    int Streams = 0;

private:
    using Th = TComThunks<TProbeExtractCallback>;
    void* FindInterface(const GUID& Iid) noexcept override {
        return Iid == IID_IUnknown || Iid == IID_IProgress || Iid == IID_IArchiveExtractCallback ? &FFace
                                                                                                 : nullptr;
    }
    // Only item 0 in extract mode gets a stream; other items and the test or skip modes get null
    // with S_OK, so nothing is written for them.
    HRESULT GetStream(std::uint32_t Index, void** Out, std::int32_t AskMode) noexcept {
        *Out = nullptr;
        if (Index != 0 || AskMode != kAskExtract) {
            return S_OK;
        }
        ++Streams;
        try {
            Output = MakeComObject<TProbeOutStream>();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // This extra reference goes to the library through Out, and the library releases it;
        // Output keeps its own.
        Output->AddRef();
        *Out = Output->AsOutStream();
        return S_OK;
    }
    static const IArchiveExtractCallbackVtbl Vtbl;
    TComFace<IArchiveExtractCallbackVtbl> FFace;
};

// The slots are IProgress's SetTotal and SetCompleted, then GetStream, PrepareOperation and
// SetOperationResult, whose result is recorded.
const IArchiveExtractCallbackVtbl TProbeExtractCallback::Vtbl = {
    {Th::Unknown, [](void*, std::uint64_t) noexcept { return S_OK; },
     [](void*, const std::uint64_t*) noexcept { return S_OK; }},
    [](void* This, std::uint32_t Index, void** Out, std::int32_t AskMode) noexcept {
        return Th::Self(This)->GetStream(Index, Out, AskMode);
    },
    [](void*, std::int32_t) noexcept { return S_OK; },
    [](void* This, std::int32_t Result) noexcept {
        Th::Self(This)->LastResult = Result;
        return S_OK;
    }};

// Writes Width-1 zero-padded octal digits plus snprintf's terminating NUL. Example: Width 8 and
// 0644 give "0000644" and a NUL.
void Octal(char* Field, std::size_t Width, std::uint64_t Value) {
    std::snprintf(Field, Width, "%0*llo", static_cast<int>(Width - 1),
                  static_cast<unsigned long long>(Value));
}

// The reason is set only when the caller asked for one.
void Fail(std::string* Out, const std::string& Reason) {
    if (Out != nullptr) {
        *Out = Reason;
    }
}

} // namespace

// A 2048-byte tar: one 512-byte ustar header, the data in the next block, and zero blocks after
// it. The fields sit at the standard offsets: mode 100, uid 108, gid 116, size 124, mtime 136,
// checksum 148, type flag 156, magic 257.
std::string SevenZipProbeArchive() {
    std::string tar(2048, '\0');
    char* h = tar.data();
    std::memcpy(h, ProbeName.data(), ProbeName.size());
    Octal(h + 100, 8, 0644);
    Octal(h + 108, 8, 0);
    Octal(h + 116, 8, 0);
    Octal(h + 124, 12, ProbeData.size());
    // A fixed time keeps the probe's bytes the same on every call.
    Octal(h + 136, 12, 1700000000);
    h[156] = '0';
    // The six bytes are "ustar" with its NUL, and the version "00" follows it.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum field counts as eight spaces while the header is summed.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) {
        sum += static_cast<unsigned char>(h[i]);
    }
    // Six octal digits, then the NUL that snprintf writes; the eighth byte keeps its space. The
    // largest sum, 512 × 255 = 130560, is octal 377000 and fits.
    std::snprintf(h + 148, 8, "%06o", sum);
    std::memcpy(h + 512, ProbeData.data(), ProbeData.size());
    return tar;
}

// The function pointers bound by Load point into this handle and are unusable once it is closed.
TSevenZipLibrary::~TSevenZipLibrary() {
    if (FHandle != nullptr) {
        ::dlclose(FHandle);
    }
}

// Once FReady is set, later calls do nothing. A handle opened by an earlier failed call is reused,
// not opened again.
bool TSevenZipLibrary::Load(const std::string& FileName, std::string* Reason) {
    if (FReady) {
        return true;
    }
    FFileName = FileName;
    // Only an absolute path is taken, so dlopen neither searches its library directories nor
    // resolves the name against the working directory.
    if (FileName.empty() || FileName.front() != '/') {
        Fail(Reason, "not an absolute path: " + FileName);
        return false;
    }
    if (FHandle == nullptr) {
        // RTLD_NOW resolves every symbol now, so an unresolved dependency fails here; RTLD_LOCAL
        // keeps the library's symbols out of the global scope.
        FHandle = ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) {
            const char* why = ::dlerror();
            Fail(Reason, why != nullptr ? why : "cannot load " + FileName);
            return false;
        }
    }
    const auto bind = [this](const char* Name) { return ::dlsym(FHandle, Name); };
    FCreateObject = reinterpret_cast<TCreateObject>(bind("CreateObject"));
    FGetNumberOfFormats = reinterpret_cast<TGetNumberOfFormats>(bind("GetNumberOfFormats"));
    FGetHandlerProperty2 = reinterpret_cast<TGetHandlerProperty2>(bind("GetHandlerProperty2"));
    FGetModuleProp = reinterpret_cast<TGetModuleProp>(bind("GetModuleProp"));
    FSysAllocString = reinterpret_cast<TSysAllocString>(bind("SysAllocString"));
    FSysFreeString = reinterpret_cast<TSysFreeString>(bind("SysFreeString"));
    FSysStringByteLen = reinterpret_cast<TSysStringByteLen>(bind("SysStringByteLen"));
    FVariantClear = reinterpret_cast<TVariantClear>(bind("VariantClear"));
    // Each of the eight exports must be present; the first missing one names the failure.
    const std::pair<const void*, const char*> exports[] = {
        {reinterpret_cast<const void*>(FCreateObject), "CreateObject"},
        {reinterpret_cast<const void*>(FGetNumberOfFormats), "GetNumberOfFormats"},
        {reinterpret_cast<const void*>(FGetHandlerProperty2), "GetHandlerProperty2"},
        {reinterpret_cast<const void*>(FGetModuleProp), "GetModuleProp"},
        {reinterpret_cast<const void*>(FSysAllocString), "SysAllocString"},
        {reinterpret_cast<const void*>(FSysFreeString), "SysFreeString"},
        {reinterpret_cast<const void*>(FSysStringByteLen), "SysStringByteLen"},
        {reinterpret_cast<const void*>(FVariantClear), "VariantClear"}};
    for (const auto& [address, name] : exports) {
        if (address == nullptr) {
            Fail(Reason, std::string("the library does not export ") + name);
            return false;
        }
    }
    std::string why;
    // CheckLayout calls only GetModuleProp, before any object is made; CheckHandlers then reads
    // handler properties.
    if (!CheckLayout(why) || !CheckHandlers(why)) {
        Fail(Reason, why);
        return false;
    }
    // The probe calls through the interfaces, so it needs CreateObject answering.
    FReady = true;
    if (!ProbeArchive(why)) {
        // Clearing FReady again keeps CreateObject refusing after a failed probe.
        FReady = false;
        Fail(Reason, why);
        return false;
    }
    return true;
}

bool TSevenZipLibrary::CheckLayout(std::string& Reason) {
    // Before any object is made: a library whose IUnknown has a virtual destructor has two
    // more slots in every table than we declare.
    PROPVARIANT v{};
    // The interface type must come back as VT_UI4 with the value 0; the version is kept in
    // FVersion.
    if (FGetModuleProp(kModuleInterfaceType, &v) != S_OK || v.vt != VT_UI4) {
        Reason = "the library does not report its interface type";
        return false;
    }
    if (v.ulVal != 0) {
        Reason = "the library's interfaces have a virtual destructor";
        return false;
    }
    v = PROPVARIANT{};
    if (FGetModuleProp(kModuleVersion, &v) != S_OK || v.vt != VT_UI4) {
        Reason = "the library does not report its version";
        return false;
    }
    FVersion = v.ulVal;
    return true;
}

bool TSevenZipLibrary::CheckHandlers(std::string& Reason) {
    std::uint32_t count = 0;
    // A count of 0, or one above 1000, is refused before the loop runs.
    if (FGetNumberOfFormats(&count) != S_OK || count == 0 || count > 1000) {
        Reason = "the library lists no archive formats";
        return false;
    }
    const GUID wanted = SevenZipHandlerClassId(SevenZipClassByte);
    for (std::uint32_t i = 0; i < count; ++i) {
        PROPVARIANT name{};
        PROPVARIANT cls{};
        // Both variants are cleared whether or not they matched, before the loop returns or goes
        // on.
        const bool ok = FGetHandlerProperty2(i, kHandlerName, &name) == S_OK &&
                        FGetHandlerProperty2(i, kHandlerClassId, &cls) == S_OK;
        bool match = false;
        if (ok && name.vt == VT_BSTR && cls.vt == VT_BSTR && name.bstrVal != nullptr &&
            cls.bstrVal != nullptr && FSysStringByteLen(cls.bstrVal) == sizeof(GUID)) {
            GUID id;
            // The bytes are copied into a GUID and compared with memcmp through operator==.
            std::memcpy(&id, cls.bstrVal, sizeof id);
            match = id == wanted && WideToUtf8(name.bstrVal) == "7z";
        }
        FVariantClear(&name);
        FVariantClear(&cls);
        if (match) {
            return true;
        }
    }
    Reason = "the library's handler table does not read as expected";
    return false;
}

// Reason is set first, so every early return carries it; it is cleared only on success.
bool TSevenZipLibrary::ProbeArchive(std::string& Reason) {
    Reason = "the library does not read a test archive as expected";
    TComPtr<IInArchive> archive;
    const GUID tar = SevenZipHandlerClassId(TarClassByte);
    // CreateObject returns E_FAIL unless FReady is set, which is why Load sets FReady before
    // calling this.
    if (CreateObject(tar, IID_IInArchive, archive.Receive()) != S_OK || !archive) {
        return false;
    }
    TComRef<TProbeInStream> in;
    TComRef<TProbeOpenCallback> openCallback;
    TComRef<TProbeExtractCallback> extract;
    try {
        in = MakeComObject<TProbeInStream>(SevenZipProbeArchive());
        openCallback = MakeComObject<TProbeOpenCallback>();
        extract = MakeComObject<TProbeExtractCallback>();
    } catch (...) {
        return false;
    }
    // The probe archive starts at offset 0, well within this limit on where the handler looks for
    // a start.
    const std::uint64_t maxCheck = 1 << 20;
    if (archive->Open(in->AsInStream(), &maxCheck, openCallback->AsCallback()) != S_OK) {
        return false;
    }
    bool ok = true;
    std::uint32_t items = 0;
    ok = archive->GetNumberOfItems(&items) == S_OK && items == 1;
    if (ok) {
        TPropVariant path(*this);
        TPropVariant size(*this);
        TPropVariant folder(*this);
        // The single item must have the path ProbeName, a size of 4 and no directory flag.
        ok = archive->GetProperty(0, kpidPath, &path) == S_OK && path.Value().vt == VT_BSTR &&
             path.AsString() == ProbeName && archive->GetProperty(0, kpidSize, &size) == S_OK &&
             size.AsUInt64() == ProbeData.size() && archive->GetProperty(0, kpidIsDir, &folder) == S_OK &&
             !folder.AsBool();
    }
    if (ok) {
        TPropVariant physical(*this);
        ok = archive->GetArchiveProperty(kpidPhySize, &physical) == S_OK && physical.AsUInt64() > 0;
    }
    if (ok) {
        // Null indices with the count 0xFFFFFFFF ask for every item, and TestMode 0 extracts.
        // Exactly one stream must be asked for, the result must be OK and the bytes must equal
        // ProbeData.
        ok = archive->Extract(nullptr, 0xFFFFFFFF, 0, extract->AsCallback()) == S_OK &&
             extract->Streams == 1 && extract->LastResult == kOpResultOK && extract->Output &&
             extract->Output->Data == ProbeData;
    }
    // Close runs after every successful Open; the TComRefs and the TComPtr release the probe
    // objects when they go out of scope.
    archive->Close();
    if (ok) {
        Reason.clear();
    }
    return ok;
}

// Out is cleared first, so a refused call leaves it null.
HRESULT TSevenZipLibrary::CreateObject(const GUID& ClassId, const GUID& Iid, void** Out) const {
    *Out = nullptr;
    if (!FReady) {
        return E_FAIL;
    }
    return FCreateObject(&ClassId, &Iid, Out);
}

// VariantClear frees any BSTR the variant holds; the memset then leaves vt as VT_EMPTY, so calling
// this again only zeroes the variant.
void TSevenZipLibrary::ClearVariant(PROPVARIANT& Value) const {
    if (Value.vt != VT_EMPTY && FVariantClear != nullptr) {
        FVariantClear(&Value);
    }
    std::memset(&Value, 0, sizeof Value);
}

BSTR TSevenZipLibrary::AllocString(const std::u32string& Text) const {
    if (FSysAllocString == nullptr) {
        return nullptr;
    }
    // The library's strings are UTF-16 units, one to a wchar_t: a character beyond the
    // Basic Multilingual Plane goes as its surrogate pair.
    std::wstring w;
    w.reserve(Text.size() + 1);
    for (const char32_t c : Text) {
        // Example: U+1F600 less 0x10000 is 0xF600. Its high ten bits, 0x3D, give 0xD83D and its
        // low ten bits, 0x200, give 0xDE00. Values above 0x10FFFF are stored unchanged.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            w += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            w += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            w += static_cast<wchar_t>(c);
        }
    }
    BSTR result = FSysAllocString(w.c_str());
    // The local copy is zeroed once the library holds its own.
    std::fill(w.begin(), w.end(), L'\0');
    return result;
}

// Both the UTF-32 copy here and the UTF-16 copy in AllocString are zeroed after the BSTR is made.
BSTR TSevenZipLibrary::AllocPassword(const std::string& Text) const {
    std::u32string wide = Utf8ToWide(Text);
    BSTR result = AllocString(wide);
    std::fill(wide.begin(), wide.end(), U'\0');
    return result;
}

void TSevenZipLibrary::FreeString(BSTR Text) const {
    if (Text != nullptr && FSysFreeString != nullptr) {
        FSysFreeString(Text);
    }
}

// --- Property values --------------------------------------------------------------------

std::string TPropVariant::AsString() const {
    // Non-BSTR values and null strings give an empty string.
    return FValue.vt == VT_BSTR && FValue.bstrVal != nullptr ? WideToUtf8(FValue.bstrVal) : std::string();
}

std::string TPropVariant::AsStoredName() const {
    return FValue.vt == VT_BSTR && FValue.bstrVal != nullptr ? WideToStoredName(FValue.bstrVal)
                                                             : std::string();
}

// Signed types are sign-extended, so VT_I1 holding -1 gives 0xFFFFFFFFFFFFFFFF. VT_BOOL, VT_BSTR,
// VT_FILETIME and VT_EMPTY give 0.
std::uint64_t TPropVariant::AsUInt64() const {
    switch (FValue.vt) {
    case VT_UI1:
        return FValue.bVal;
    case VT_UI2:
        return FValue.uiVal;
    case VT_UI4:
    case VT_UINT:
        return FValue.ulVal;
    case VT_UI8:
        return FValue.uhVal;
    case VT_I1:
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(FValue.cVal));
    case VT_I2:
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(FValue.iVal));
    case VT_I4:
    case VT_INT:
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(FValue.lVal));
    case VT_I8:
        return static_cast<std::uint64_t>(FValue.hVal);
    default:
        return 0;
    }
}

// A VARIANT_BOOL is true for any non-zero value; any other type is true when AsUInt64 is non-zero.
bool TPropVariant::AsBool() const {
    if (FValue.vt == VT_BOOL) {
        return FValue.boolVal != 0;
    }
    return AsUInt64() != 0;
}

bool TPropVariant::AsFileTime(std::uint64_t& Ticks, std::uint32_t* Nanoseconds) const {
    // The library marks a time kept to the nanosecond with this precision in the first
    // reserved field and puts the nanoseconds beyond the ticks in the second.
    constexpr std::uint16_t PrecisionNanoseconds = 16 + 9;
    if (FValue.vt != VT_FILETIME) {
        return false;
    }
    // The high and low halves are joined into one 64-bit count. The nanoseconds are kept only
    // under the precision mark and below 100; otherwise they are 0.
    Ticks = static_cast<std::uint64_t>(FValue.filetime.dwHighDateTime) << 32 | FValue.filetime.dwLowDateTime;
    if (Nanoseconds != nullptr) {
        *Nanoseconds =
            FValue.wReserved1 == PrecisionNanoseconds && FValue.wReserved2 < 100 ? FValue.wReserved2 : 0;
    }
    return true;
}

// --- Text -------------------------------------------------------------------------------

std::string WideToUtf8(const wchar_t* Text) {
    // Decodes UTF-32 code units, joining UTF-16 surrogate pairs the library may store, and encodes
    // each character as 1 to 4 UTF-8 bytes.
    std::string out;
    if (Text == nullptr) {
        return out;
    }
    for (const wchar_t* p = Text; *p != 0; ++p) {
        auto c = static_cast<std::uint32_t>(*p);
        // While *p is not zero, p[1] is at most the terminator.
        const auto next = static_cast<std::uint32_t>(p[1]);
        // Example: 0xD83D 0xDE00 join to U+1F600, which is written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            // A surrogate pair: the library's UTF-16 form of one character.
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++p;
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Units from U+EF80 to U+EFFF each become the single byte c - 0xEF00 (0x80 to 0xFF), so U+EF81
// gives byte 0x81. The runs between them go through WideToUtf8, so the result need not be valid
// UTF-8.
std::string WideToStoredName(const wchar_t* Text) {
    std::string out;
    if (Text == nullptr) {
        return out;
    }
    const wchar_t* run = Text;
    // The run is copied into a wstring so that WideToUtf8 gets a terminated string.
    const auto flush = [&](const wchar_t* End) {
        const std::wstring part(run, End);
        out += WideToUtf8(part.c_str());
    };
    const wchar_t* p = Text;
    for (; *p != 0; ++p) {
        const auto c = static_cast<std::uint32_t>(*p);
        if (c >= 0xEF80 && c <= 0xEFFF) {
            flush(p);
            out += static_cast<char>(c - 0xEF00);
            run = p + 1;
        }
    }
    // Converts the run after the last such unit, or the whole text when there is none.
    flush(p);
    return out;
}

// An invalid sequence gives one U+FFFD and advances a single byte, so the bytes after it are tried
// again as new starts.
std::u32string Utf8ToWide(const std::string& Text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t n = Text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        std::size_t len = 0;
        char32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        }
        // A sequence cut off by the end of the text fails here.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        // Least rejects overlong forms. Example: C0 80 decodes to 0, which is below 0x80, so it
        // gives U+FFFD; the lone 80 that follows gives another.
        static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < Least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += len;
    }
    return out;
}

// Joins surrogate pairs; a lone surrogate becomes U+FFFD. The i + 1 bound keeps a high surrogate
// at the end from reading past the text.
std::u32string Utf16ToWide(const std::u16string& Text) {
    std::u32string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char16_t u = Text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (Text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += U'\uFFFD';
        } else {
            out += u;
        }
    }
    return out;
}

} // namespace vesk::sevenzip
