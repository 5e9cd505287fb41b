// The outside 7-Zip library, loaded at run time by its full path and checked before the
// program relies on it: that it exports what we call, that its IUnknown has the layout we
// declare (no virtual destructor), that its handler table answers with 16-byte class ids
// in BSTRs, and that a tiny archive made here opens, lists and extracts through our
// interface declarations. A library that fails any check is refused.
#pragma once

#include "SevenZipCom.h"

#include <cstdint>
#include <string>

namespace vesk::sevenzip {

class TSevenZipLibrary {
public:
    TSevenZipLibrary() = default;
    TSevenZipLibrary(const TSevenZipLibrary&) = delete;
    TSevenZipLibrary& operator=(const TSevenZipLibrary&) = delete;
    ~TSevenZipLibrary();

    // Loads the module at FileName, which must be an absolute path (nothing is looked up
    // on the search path), binds its exports and runs the checks. False, with the reason
    // in Reason, when the file cannot be loaded, an export is missing or a check fails.
    // The module stays loaded even when it was refused, as long as this object lives.
    bool Load(const std::string& FileName, std::string* Reason = nullptr);
    // The module could be loaded (whether or not it passed the checks).
    bool ModuleLoaded() const { return FHandle != nullptr; }
    // Loaded and accepted.
    bool Ready() const { return FReady; }
    const std::string& FileName() const { return FFileName; }
    // Major version in the high 16 bits, minor in the low ones.
    std::uint32_t Version() const { return FVersion; }

    // CreateObject of the library; E_FAIL when it is not ready.
    HRESULT CreateObject(const GUID& ClassId, const GUID& Iid, void** Out) const;
    // Frees what a property holds and empties it.
    void ClearVariant(PROPVARIANT& Value) const;
    // A BSTR the library may free, in its UTF-16 units; null when out of memory.
    BSTR AllocString(const std::u32string& Text) const;
    // A password (UTF-8) as a BSTR the library frees; the copies made on the way are
    // zeroed. Null when out of memory.
    BSTR AllocPassword(const std::string& Text) const;
    void FreeString(BSTR Text) const;

private:
    using TCreateObject = HRESULT (*)(const GUID*, const GUID*, void**);
    using TGetNumberOfFormats = HRESULT (*)(std::uint32_t*);
    using TGetHandlerProperty2 = HRESULT (*)(std::uint32_t, PROPID, PROPVARIANT*);
    using TGetModuleProp = HRESULT (*)(PROPID, PROPVARIANT*);
    using TSysAllocString = BSTR (*)(const wchar_t*);
    using TSysFreeString = void (*)(BSTR);
    using TSysStringByteLen = std::uint32_t (*)(BSTR);
    using TVariantClear = HRESULT (*)(PROPVARIANT*);

    bool CheckLayout(std::string& Reason);
    bool CheckHandlers(std::string& Reason);
    bool ProbeArchive(std::string& Reason);

    void* FHandle = nullptr;
    bool FReady = false;
    std::string FFileName;
    std::uint32_t FVersion = 0;
    TCreateObject FCreateObject = nullptr;
    TGetNumberOfFormats FGetNumberOfFormats = nullptr;
    TGetHandlerProperty2 FGetHandlerProperty2 = nullptr;
    TGetModuleProp FGetModuleProp = nullptr;
    TSysAllocString FSysAllocString = nullptr;
    TSysFreeString FSysFreeString = nullptr;
    TSysStringByteLen FSysStringByteLen = nullptr;
    TVariantClear FVariantClear = nullptr;
};

// A property value that frees itself through the library that filled it.
class TPropVariant {
public:
    explicit TPropVariant(const TSevenZipLibrary& Library) : FLibrary(Library) {
        std::memset(&FValue, 0, sizeof FValue);
    }
    TPropVariant(const TPropVariant&) = delete;
    TPropVariant& operator=(const TPropVariant&) = delete;
    ~TPropVariant() { Clear(); }

    void Clear() { FLibrary.ClearVariant(FValue); }
    PROPVARIANT* operator&() { return &FValue; }
    const PROPVARIANT& Value() const { return FValue; }
    bool Empty() const { return FValue.vt == VT_EMPTY; }

    // Text as UTF-8 (empty when the value is no text).
    std::string AsString() const;
    // A stored name or link target as its bytes (see WideToStoredName).
    std::string AsStoredName() const;
    // Any integer kind as an unsigned 64-bit number (0 when none).
    std::uint64_t AsUInt64() const;
    bool AsBool() const;
    // True with the time when the value is a FILETIME. Nanoseconds, when given, receives
    // the nanoseconds beyond the 100-nanosecond steps of Ticks (0 to 99) where the format
    // keeps them, else 0.
    bool AsFileTime(std::uint64_t& Ticks, std::uint32_t* Nanoseconds = nullptr) const;

private:
    const TSevenZipLibrary& FLibrary;
    PROPVARIANT FValue;
};

// Text of the library (a BSTR, NUL-terminated: UTF-16 units, one to a wchar_t, or whole
// characters) as UTF-8; a surrogate pair is its one character, and anything else that is
// no Unicode scalar value becomes U+FFFD.
std::string WideToUtf8(const wchar_t* Text);
// A stored name of the library as the bytes it was stored as. The library gives each byte
// of a name that is no UTF-8 as the character U+EF00 + byte (U+EF80 to U+EFFF); on this
// platform a file name is bytes, so those characters become the bytes again and the
// file gets the name the archive holds. Everything else is as WideToUtf8 gives it.
std::string WideToStoredName(const wchar_t* Text);
// UTF-8 (or UTF-16) text as the library's characters; bytes that are no UTF-8 become U+FFFD.
std::u32string Utf8ToWide(const std::string& Text);
std::u32string Utf16ToWide(const std::u16string& Text);

// The tiny tar archive of the load check: one file "vesk-probe.txt" holding "vesk".
std::string SevenZipProbeArchive();

} // namespace vesk::sevenzip
