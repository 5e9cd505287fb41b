// The binary interface of the outside 7-Zip library on this platform, declared from the
// library's published interface definitions: result codes, GUIDs, PROPVARIANT and BSTR
// as its Linux build lays them out, and the COM-style interfaces in their slot order.
//
// The interfaces are declared as C structures with explicit tables of function pointers
// rather than as C++ classes with virtual functions. The layout is the one the library's
// C++ compiler gives its classes (a pointer to the table first; `this` passed as the
// first argument), but calls through our declarations never pretend that the library's
// objects are objects of our classes, which the undefined-behaviour sanitizer would
// rightly object to. The library builds its IUnknown without a virtual destructor
// (interface type 0); a library built the other way is refused at load.
//
// Objects of ours that the library calls (streams, callbacks) derive from TComObject and
// show the library one TComFace per interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vesk::sevenzip {

using HRESULT = std::int32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
// Text the library allocates and frees: wchar_t (UTF-32 here) after a 32-bit byte length.
using BSTR = wchar_t*;
static_assert(sizeof(wchar_t) == 4, "the library's BSTR holds 32-bit characters on this platform");

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr bool Failed(HRESULT R) {
    return R < 0;
}

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline bool operator==(const GUID& A, const GUID& B) {
    return std::memcmp(&A, &B, sizeof(GUID)) == 0;
}
static_assert(sizeof(GUID) == 16);

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The library's interface ids: {23170F69-40C1-278A-0000-00gg00ss0000}, group and sub id.
constexpr GUID SevenZipIid(std::uint8_t Group, std::uint8_t Sub) {
    return {0x23170F69, 0x40C1, 0x278A, {0, 0, 0, Group, 0, Sub, 0, 0}};
}
inline constexpr GUID IID_IProgress = SevenZipIid(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = SevenZipIid(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = SevenZipIid(0x03, 0x02);
inline constexpr GUID IID_IInStream = SevenZipIid(0x03, 0x03);
inline constexpr GUID IID_IOutStream = SevenZipIid(0x03, 0x04);
inline constexpr GUID IID_IStreamGetSize = SevenZipIid(0x03, 0x06);
inline constexpr GUID IID_ICryptoGetTextPassword = SevenZipIid(0x05, 0x10);
inline constexpr GUID IID_IArchiveOpenCallback = SevenZipIid(0x06, 0x10);
inline constexpr GUID IID_IArchiveOpenVolumeCallback = SevenZipIid(0x06, 0x30);
inline constexpr GUID IID_IArchiveExtractCallback = SevenZipIid(0x06, 0x20);
inline constexpr GUID IID_IInArchive = SevenZipIid(0x06, 0x60);
inline constexpr GUID IID_ISetProperties = SevenZipIid(0x06, 0x03);

// A format handler's class id: {23170F69-40C1-278A-1000-000110cc0000}.
constexpr GUID SevenZipHandlerClassId(std::uint8_t ClassByte) {
    return {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, ClassByte, 0x00, 0x00}};
}

struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_FILETIME = 64
};

struct PROPVARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int64_t hVal;
        std::uint64_t uhVal;
        VARIANT_BOOL boolVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);

// Item and archive properties the bridge reads.
enum : PROPID {
    kpidPath = 3,
    kpidName = 4,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidSplitBefore = 16,
    kpidSplitAfter = 17,
    kpidCRC = 19,
    kpidType = 20,
    kpidMethod = 22,
    kpidComment = 28,
    kpidPosition = 29,
    kpidPhySize = 44,
    kpidChecksum = 46,
    kpidCharacts = 47,
    kpidPosixAttrib = 53,
    kpidSymLink = 54,
    kpidError = 55,
    kpidErrorFlags = 71,
    kpidHardLink = 90,
    kpidINode = 91,
    kpidCopyLink = 95
};

// Handler properties of GetHandlerProperty2 and module properties of GetModuleProp.
enum : PROPID { kHandlerName = 0, kHandlerClassId = 1 };
enum : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };

// Results of IArchiveExtractCallback::SetOperationResult and its ask modes.
enum : std::int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : std::int32_t {
    kOpResultOK = 0,
    kOpResultUnsupportedMethod = 1,
    kOpResultDataError = 2,
    kOpResultCRCError = 3,
    kOpResultWrongPassword = 9
};
// Bits of the archive property kpidErrorFlags: what the handler found wrong with the
// archive as a whole while it read its headers.
enum : std::uint32_t {
    kArcErrorIsNotArc = 1u << 0,
    kArcErrorHeaders = 1u << 1,
    kArcErrorEncryptedHeaders = 1u << 2,
    kArcErrorUnavailableStart = 1u << 3,
    kArcErrorUnconfirmedStart = 1u << 4,
    kArcErrorUnexpectedEnd = 1u << 5,
    kArcErrorDataAfterEnd = 1u << 6,
    kArcErrorUnsupportedMethod = 1u << 7,
    kArcErrorUnsupportedFeature = 1u << 8,
    kArcErrorData = 1u << 9,
    kArcErrorCrc = 1u << 10
};

// --- Interface tables, in slot order ----------------------------------------------------

struct IUnknownVtbl {
    HRESULT (*QueryInterface)(void* This, const GUID* Iid, void** Out) noexcept;
    std::uint32_t (*AddRef)(void* This) noexcept;
    std::uint32_t (*Release)(void* This) noexcept;
};
struct ISequentialInStreamVtbl : IUnknownVtbl {
    HRESULT (*Read)(void* This, void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept;
};
struct IInStreamVtbl : ISequentialInStreamVtbl {
    HRESULT(*Seek)
    (void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept;
};
struct IStreamGetSizeVtbl : IUnknownVtbl {
    HRESULT (*GetSize)(void* This, std::uint64_t* Size) noexcept;
};
struct ISequentialOutStreamVtbl : IUnknownVtbl {
    HRESULT (*Write)(void* This, const void* Data, std::uint32_t Size, std::uint32_t* Processed) noexcept;
};
struct IOutStreamVtbl : ISequentialOutStreamVtbl {
    HRESULT(*Seek)
    (void* This, std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition) noexcept;
    HRESULT (*SetSize)(void* This, std::uint64_t NewSize) noexcept;
};
struct IProgressVtbl : IUnknownVtbl {
    HRESULT (*SetTotal)(void* This, std::uint64_t Total) noexcept;
    HRESULT (*SetCompleted)(void* This, const std::uint64_t* Completed) noexcept;
};
struct IArchiveOpenCallbackVtbl : IUnknownVtbl {
    HRESULT (*SetTotal)(void* This, const std::uint64_t* Files, const std::uint64_t* Bytes) noexcept;
    HRESULT (*SetCompleted)(void* This, const std::uint64_t* Files, const std::uint64_t* Bytes) noexcept;
};
// Asked by a handler that reads a set of volumes itself (a split ZIP archive): the name
// of the file opened, and a stream over another file of its folder.
struct IArchiveOpenVolumeCallbackVtbl : IUnknownVtbl {
    HRESULT (*GetProperty)(void* This, PROPID PropId, PROPVARIANT* Value) noexcept;
    HRESULT (*GetStream)(void* This, const wchar_t* Name, void** InStream) noexcept;
};
struct IArchiveExtractCallbackVtbl : IProgressVtbl {
    HRESULT (*GetStream)(void* This, std::uint32_t Index, void** OutStream, std::int32_t AskMode) noexcept;
    HRESULT (*PrepareOperation)(void* This, std::int32_t AskMode) noexcept;
    HRESULT (*SetOperationResult)(void* This, std::int32_t Result) noexcept;
};
struct ICryptoGetTextPasswordVtbl : IUnknownVtbl {
    HRESULT (*CryptoGetTextPassword)(void* This, BSTR* Password) noexcept;
};
struct IInArchiveVtbl : IUnknownVtbl {
    HRESULT(*Open)
    (void* This, void* Stream, const std::uint64_t* MaxCheckStartPosition, void* OpenCallback) noexcept;
    HRESULT (*Close)(void* This) noexcept;
    HRESULT (*GetNumberOfItems)(void* This, std::uint32_t* NumItems) noexcept;
    HRESULT (*GetProperty)(void* This, std::uint32_t Index, PROPID PropId, PROPVARIANT* Value) noexcept;
    HRESULT(*Extract)
    (void* This, const std::uint32_t* Indices, std::uint32_t NumItems, std::int32_t TestMode,
     void* ExtractCallback) noexcept;
    HRESULT (*GetArchiveProperty)(void* This, PROPID PropId, PROPVARIANT* Value) noexcept;
    HRESULT (*GetNumberOfProperties)(void* This, std::uint32_t* NumProps) noexcept;
    HRESULT(*GetPropertyInfo)
    (void* This, std::uint32_t Index, BSTR* Name, PROPID* PropId, VARTYPE* VarType) noexcept;
    HRESULT (*GetNumberOfArchiveProperties)(void* This, std::uint32_t* NumProps) noexcept;
    HRESULT(*GetArchivePropertyInfo)
    (void* This, std::uint32_t Index, BSTR* Name, PROPID* PropId, VARTYPE* VarType) noexcept;
};
struct ISetPropertiesVtbl : IUnknownVtbl {
    HRESULT(*SetProperties)
    (void* This, const wchar_t* const* Names, const PROPVARIANT* Values, std::uint32_t NumProps) noexcept;
};
static_assert(sizeof(IInStreamVtbl) == 5 * sizeof(void*));
static_assert(sizeof(IOutStreamVtbl) == 6 * sizeof(void*));
static_assert(sizeof(IArchiveExtractCallbackVtbl) == 8 * sizeof(void*));
static_assert(sizeof(IInArchiveVtbl) == 13 * sizeof(void*));

// --- Interfaces: a pointer to the table first -------------------------------------------

template <class TVtbl> struct TComInterface {
    const TVtbl* lpVtbl;
    std::uint32_t AddRef() noexcept { return lpVtbl->AddRef(this); }
    std::uint32_t Release() noexcept { return lpVtbl->Release(this); }
    HRESULT QueryInterface(const GUID& Iid, void** Out) noexcept {
        return lpVtbl->QueryInterface(this, &Iid, Out);
    }
};

struct IUnknown : TComInterface<IUnknownVtbl> {};
struct ISequentialInStream : TComInterface<ISequentialInStreamVtbl> {};
struct IInStream : TComInterface<IInStreamVtbl> {};
struct IStreamGetSize : TComInterface<IStreamGetSizeVtbl> {};
struct ISequentialOutStream : TComInterface<ISequentialOutStreamVtbl> {};
struct IOutStream : TComInterface<IOutStreamVtbl> {};
struct IArchiveOpenCallback : TComInterface<IArchiveOpenCallbackVtbl> {};
struct IArchiveExtractCallback : TComInterface<IArchiveExtractCallbackVtbl> {};
struct ICryptoGetTextPassword : TComInterface<ICryptoGetTextPasswordVtbl> {};
struct ISetProperties : TComInterface<ISetPropertiesVtbl> {
    HRESULT SetProperties(const wchar_t* const* Names, const PROPVARIANT* Values,
                          std::uint32_t Count) noexcept {
        return lpVtbl->SetProperties(this, Names, Values, Count);
    }
};

struct IInArchive : TComInterface<IInArchiveVtbl> {
    HRESULT Open(IInStream* Stream, const std::uint64_t* MaxCheckStartPosition,
                 IArchiveOpenCallback* Callback) noexcept {
        return lpVtbl->Open(this, Stream, MaxCheckStartPosition, Callback);
    }
    HRESULT Close() noexcept { return lpVtbl->Close(this); }
    HRESULT GetNumberOfItems(std::uint32_t* Count) noexcept { return lpVtbl->GetNumberOfItems(this, Count); }
    HRESULT GetProperty(std::uint32_t Index, PROPID Id, PROPVARIANT* Value) noexcept {
        return lpVtbl->GetProperty(this, Index, Id, Value);
    }
    HRESULT Extract(const std::uint32_t* Indices, std::uint32_t Count, std::int32_t TestMode,
                    IArchiveExtractCallback* Callback) noexcept {
        return lpVtbl->Extract(this, Indices, Count, TestMode, Callback);
    }
    HRESULT GetArchiveProperty(PROPID Id, PROPVARIANT* Value) noexcept {
        return lpVtbl->GetArchiveProperty(this, Id, Value);
    }
};

// Holds one reference to an interface of the library (or of ours) and releases it.
template <class I> class TComPtr {
public:
    TComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit TComPtr(I* Adopted) : FPtr(Adopted) {}
    TComPtr(const TComPtr& Other) : FPtr(Other.FPtr) {
        if (FPtr != nullptr) {
            FPtr->AddRef();
        }
    }
    TComPtr(TComPtr&& Other) noexcept : FPtr(std::exchange(Other.FPtr, nullptr)) {}
    TComPtr& operator=(TComPtr Other) noexcept {
        std::swap(FPtr, Other.FPtr);
        return *this;
    }
    ~TComPtr() { Reset(); }

    void Reset() noexcept {
        if (I* p = std::exchange(FPtr, nullptr)) {
            p->Release();
        }
    }
    // Where a call that gives out a new reference puts it; drops the current one first.
    void** Receive() noexcept {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }
    I* Get() const noexcept { return FPtr; }
    I* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
    I* FPtr = nullptr;
};

// --- Objects of ours that the library calls ---------------------------------------------

// Reference counted across threads (the library may call progress from threads of its
// own); freed with its last reference. Objects start with no reference: the first
// holder takes one.
class TComObject {
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;
    virtual ~TComObject() = default;

    std::uint32_t AddRef() noexcept { return FRefCount.fetch_add(1) + 1; }
    std::uint32_t Release() noexcept {
        const std::uint32_t left = FRefCount.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT QueryInterface(const GUID& Iid, void** Out) noexcept {
        void* face = FindInterface(Iid);
        *Out = face;
        if (face == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

protected:
    // The face that answers Iid; null when the object does not speak it.
    virtual void* FindInterface(const GUID& Iid) noexcept = 0;

private:
    std::atomic<std::uint32_t> FRefCount{0};
};

// What the library holds for one interface of an object of ours: the table first, then
// the object it belongs to.
template <class TVtbl> struct TComFace {
    const TVtbl* lpVtbl;
    TComObject* Owner;
};

// The entries every table of an object of class T starts with, and the way back from a
// face to its object.
template <class T> struct TComThunks {
    static T* Self(void* This) noexcept {
        return static_cast<T*>(static_cast<TComFace<IUnknownVtbl>*>(This)->Owner);
    }
    static HRESULT QueryInterface(void* This, const GUID* Iid, void** Out) noexcept {
        if (Out == nullptr || Iid == nullptr) {
            return E_INVALIDARG;
        }
        return Self(This)->QueryInterface(*Iid, Out);
    }
    static std::uint32_t AddRef(void* This) noexcept { return Self(This)->AddRef(); }
    static std::uint32_t Release(void* This) noexcept { return Self(This)->Release(); }
    static constexpr IUnknownVtbl Unknown = {&QueryInterface, &AddRef, &Release};
};

// Holds one reference to an object of ours.
template <class T> class TComRef {
public:
    TComRef() = default;
    explicit TComRef(T* Object) : FPtr(Object) {
        if (FPtr != nullptr) {
            FPtr->AddRef();
        }
    }
    TComRef(const TComRef& Other) : TComRef(Other.FPtr) {}
    TComRef(TComRef&& Other) noexcept : FPtr(std::exchange(Other.FPtr, nullptr)) {}
    TComRef& operator=(TComRef Other) noexcept {
        std::swap(FPtr, Other.FPtr);
        return *this;
    }
    ~TComRef() { Reset(); }
    void Reset() noexcept {
        if (T* p = std::exchange(FPtr, nullptr)) {
            p->Release();
        }
    }
    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    T& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

template <class T, class... A> TComRef<T> MakeComObject(A&&... Args) {
    return TComRef<T>(new T(std::forward<A>(Args)...));
}

} // namespace vesk::sevenzip
