// The 7-Zip bridge's name and time routines and its open callback. The input and output
// streams are in qel7ZipStreams.cpp, the extract callback in qel7ZipExtractCallback.cpp
// and where its items land in qel7ZipExtractSafety.cpp: together the unit had grown past
// what one reads through to find one of them.
#include "qel7ZipTypes.h"

#include "qel7ZipTypesInternal.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

using namespace sevenzip;
using namespace sevenzipdetail;

namespace {

// Milliseconds per day; it splits a millisecond count into TDateTime's whole days and fraction.
constexpr std::int64_t MSecsPerDay = 86400000;
constexpr std::int64_t DaysFrom1601To1899 = 109205; // 1601-01-01 to 1899-12-30

} // namespace

// Undoes a reading in which each original byte became one character: 0xC2 and 0xC3 lead bytes
// carry characters 0x80 to 0xFF. C3 A9 read that way arrives as C3 83 C2 A9 and comes back as C3
// A9.
std::string SevenZipNameFromBytes(const std::string& Name) {
    // Back to one byte per character; a character above 0xFF means the format did
    // decode the name.
    std::string bytes;
    bool high = false;
    for (std::size_t i = 0; i < Name.size();) {
        const auto b = static_cast<unsigned char>(Name[i]);
        if (b < 0x80) {
            bytes += Name[i++];
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < Name.size()) {
            bytes += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(Name[i + 1]) & 0x3F));
            high = true;
            i += 2;
        } else {
            // Any other lead byte means a character above 0xFF, so the name stays as given.
            return Name;
        }
    }
    // A name of plain ASCII needs no change.
    if (!high) {
        return Name;
    }
    // Only bytes that form UTF-8 are taken for it.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the sequence length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
        // Anything else, such as a stray continuation byte, rejects the result.
        const std::size_t n = b < 0x80           ? 1
                              : (b >> 5) == 0x6  ? 2
                              : (b >> 4) == 0xE  ? 3
                              : (b >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > bytes.size()) {
            return Name;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return Name;
            }
        }
        i += n;
    }
    return bytes;
}

// Counts above the signed 64-bit maximum give 0. By the divisions below, 10,000 ticks make a
// millisecond.
TDateTime SevenZipFileTimeToLocal(std::uint64_t Ticks) {
    if (Ticks > 0x7FFFFFFFFFFFFFFFull) {
        return 0;
    }
    // To the millisecond, then by the time zone's offset at that instant.
    const std::uint64_t utcTicks = Ticks / 10000 * 10000;
    const std::time_t seconds = static_cast<std::time_t>(utcTicks / TicksPerSecond) - UnixEpochSeconds;
    std::tm local{};
    // localtime_r gives the zone offset in force at that instant, so daylight time follows the
    // date itself.
    if (::localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    const std::int64_t shifted =
        static_cast<std::int64_t>(utcTicks) +
        static_cast<std::int64_t>(local.tm_gmtoff) * static_cast<std::int64_t>(TicksPerSecond);
    if (shifted < 0) {
        return 0;
    }
    const std::int64_t msecs = shifted / 10000;
    // Day 0 is 30 December 1899: a count of 109205 days and a half gives 0.5.
    const std::int64_t days = msecs / MSecsPerDay - DaysFrom1601To1899;
    const double fraction = static_cast<double>(msecs % MSecsPerDay) / static_cast<double>(MSecsPerDay);
    // Before 30 December 1899 the whole part is negative and the fraction counts forward.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// Reports the file's modification time as ticks. An empty name or a failed stat returns false and
// leaves Ticks unchanged.
bool SevenZipFileAge(const std::string& FileName, std::uint64_t& Ticks) {
    struct stat st {};
    if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0) {
        return false;
    }
    Ticks = TicksOf(st.st_mtim);
    return true;
}

// Erases the first occurrence of the extension's text from the file name: 'data.tar.gz' gives
// 'data.tar'.
std::string SevenZipNamelessItemName(const std::string& ArchiveFileName) {
    std::string name = ExtractFileName(ArchiveFileName);
    const std::string ext = ExtractFileExt(name);
    if (!ext.empty()) {
        const std::size_t at = name.find(ext);
        if (at != std::string::npos) {
            name.erase(at, ext.size());
        }
    }
    return name;
}

// --- TMyArchiveOpenCallback -------------------------------------------------------------

const IArchiveOpenCallbackVtbl TMyArchiveOpenCallback::CallbackVtbl = {
    Th::Unknown, [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; },
    [](void*, const std::uint64_t*, const std::uint64_t*) noexcept { return S_OK; }};
const ICryptoGetTextPasswordVtbl TMyArchiveOpenCallback::PasswordVtbl = {
    Th::Unknown,
    [](void* This, BSTR* Password) noexcept { return Th::Self(This)->CryptoGetTextPassword(Password); }};

// This face is handed out only after OfferVolumes has named a file; see FindInterface.
const IArchiveOpenVolumeCallbackVtbl TMyArchiveOpenCallback::VolumeVtbl = {
    Th::Unknown,
    [](void* This, PROPID PropId, PROPVARIANT* Value) noexcept {
        return Th::Self(This)->GetVolumeProperty(PropId, Value);
    },
    [](void* This, const wchar_t* Name, void** InStream) noexcept {
        return Th::Self(This)->GetVolumeStream(Name, InStream);
    }};

// Each face points back to this object. An empty AskPassword makes password requests answer
// S_FALSE.
TMyArchiveOpenCallback::TMyArchiveOpenCallback(const TSevenZipLibrary& Library,
                                               std::function<TPasswordAnswer(std::string&)> AskPassword)
    : FLibrary(Library), FAskPassword(std::move(AskPassword)) {
    FCallback.lpVtbl = &CallbackVtbl;
    FCallback.Owner = this;
    FPasswordFace.lpVtbl = &PasswordVtbl;
    FPasswordFace.Owner = this;
    FVolumeFace.lpVtbl = &VolumeVtbl;
    FVolumeFace.Owner = this;
}

void* TMyArchiveOpenCallback::FindInterface(const GUID& Iid) noexcept {
    if (Iid == IID_IUnknown || Iid == IID_IArchiveOpenCallback) {
        return &FCallback;
    }
    if (Iid == IID_IArchiveOpenVolumeCallback) {
        // Until OfferVolumes names a file, the volume IID yields null.
        return FVolumesOf.empty() ? nullptr : &FVolumeFace;
    }
    return Iid == IID_ICryptoGetTextPassword ? &FPasswordFace : nullptr;
}

// Also forgets the paths recorded as unreached for the previous name.
void TMyArchiveOpenCallback::OfferVolumes(const std::string& FileName) {
    FVolumesOf = FileName;
    FUnreached.clear();
}

// Answers only kpidName, with the opened file's name without its folder. Every other property
// comes back zeroed, which is VT_EMPTY.
HRESULT TMyArchiveOpenCallback::GetVolumeProperty(PROPID PropId, PROPVARIANT* Value) {
    if (Value == nullptr) {
        return E_INVALIDARG;
    }
    std::memset(Value, 0, sizeof *Value);
    if (PropId != kpidName || FVolumesOf.empty()) {
        return S_OK;
    }
    try {
        Value->bstrVal = FLibrary.AllocString(Utf8ToWide(ExtractFileName(FVolumesOf)));
        if (Value->bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
        Value->vt = VT_BSTR;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

namespace {

// True only for an existing regular file; stat follows symbolic links.
bool RegularFileAt(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Every volume it cannot give gets S_FALSE, not an error. Each path tried and missed is kept once
// in FUnreached.
HRESULT TMyArchiveOpenCallback::GetVolumeStream(const wchar_t* Name, void** InStream) {
    if (InStream == nullptr) {
        return E_INVALIDARG;
    }
    *InStream = nullptr;
    if (Name == nullptr || FVolumesOf.empty()) {
        return S_FALSE;
    }
    try {
        const std::string asked = WideToUtf8(Name);
        // Only files beside the one opened: a name that reaches elsewhere is none of its
        // volumes.
        if (asked.empty() || asked == "." || asked == ".." || asked.find('/') != std::string::npos) {
            return S_FALSE;
        }
        // The handler builds a volume's name from the one it was given, as text: the
        // name's own bytes are kept, only the extension it asked for changes.
        const std::string folder = ExtractFilePath(FVolumesOf);
        const std::string own = ExtractFileName(FVolumesOf);
        const std::string ownStem = own.substr(0, own.size() - ExtractFileExt(own).size());
        const std::string askedExt = ExtractFileExt(asked);
        const std::string askedStem = asked.substr(0, asked.size() - askedExt.size());
        // The asked stem is compared with the own stem after a round trip through wide characters.
        // On a match, the own stem's bytes are used with the asked extension.
        const std::u32string wide = Utf8ToWide(ownStem);
        const std::wstring shown(wide.begin(), wide.end());
        std::string path =
            FileIgnoringCase(folder + (askedStem == WideToUtf8(shown.c_str()) ? ownStem + askedExt : asked));
        // The handler asks for name.z01, name.z02 ...; a set may name its volumes
        // name_001.zip, name_002.zip ... instead (the last one name.zip either way).
        if (askedStem == WideToUtf8(shown.c_str()) && !RegularFileAt(path)) {
            // Asked 'name.z03' with no such file gives digits '03'. If 'name_003.zip' exists
            // beside 'name.zip', it is used; atoi drops the leading zeros before the three-digit
            // padding.
            const std::string digits = askedExt.size() > 2 ? askedExt.substr(2) : std::string();
            if (digits.size() >= 2 && digits.size() <= 6 && (askedExt[1] == 'z' || askedExt[1] == 'Z') &&
                digits.find_first_not_of("0123456789") == std::string::npos) {
                char number[16];
                std::snprintf(number, sizeof number, "_%03d", std::atoi(digits.c_str()));
                const std::string named = FileIgnoringCase(folder + ownStem + number + ExtractFileExt(own));
                if (RegularFileAt(named)) {
                    path = named;
                }
            }
        }
        // Records the path once and answers S_FALSE, for a missing file and for one that fails to
        // open.
        const auto unreached = [this, &path] {
            if (std::find(FUnreached.begin(), FUnreached.end(), path) == FUnreached.end()) {
                FUnreached.push_back(path);
            }
            return S_FALSE;
        };
        if (!RegularFileAt(path)) {
            return unreached();
        }
        TComRef<TInStream> stream;
        try {
            stream = MakeComObject<TInStream>(path, false);
        } catch (...) {
            return unreached();
        }
        // An extra reference is taken for the pointer handed out through InStream.
        stream->AddRef();
        *InStream = stream->AsInStream();
        return S_OK;
    } catch (...) {
        return S_FALSE;
    }
}

TMyArchiveOpenCallback::~TMyArchiveOpenCallback() {
    // The password is wiped when the callback is destroyed.
    WipePassword();
}

void TMyArchiveOpenCallback::WipePassword() {
    WipeString(FPassword);
}

HRESULT TMyArchiveOpenCallback::CryptoGetTextPassword(BSTR* Password) {
    if (Password == nullptr) {
        return E_INVALIDARG;
    }
    *Password = nullptr;
    // The request is recorded even when nobody is asked.
    FPasswordAsked = true;
    if (!FAskPassword) {
        // Detection asks nobody: that the library asked is the answer.
        return S_FALSE;
    }
    try {
        // The old password is wiped before the new answer is written into the same string, and
        // again if the answer is not Ok. A refused or cancelled prompt leaves no text behind.
        WipePassword();
        FLastAnswer = FAskPassword(FPassword);
        if (FLastAnswer != TPasswordAnswer::Ok) {
            WipePassword();
            return E_ABORT;
        }
        *Password = FLibrary.AllocPassword(FPassword);
        // A null allocation from the library gives E_OUTOFMEMORY.
        return *Password != nullptr ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        // An exception while asking counts as a cancel.
        FLastAnswer = TPasswordAnswer::Cancel;
        return E_ABORT;
    }
}

} // namespace vesk
