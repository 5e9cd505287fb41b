// Setting up the decryption of an entry being unpacked: the password check for
// traditional PKWARE, WinZip AES and strong encryption, the choice among AES key forms,
// and the trial decode that tells a wrong password from a right one. Split from the
// unpacking of an entry, which calls it before the data is decoded; the ciphers
// themselves run as the data is read (ZAUnpackRead.cpp).
#include "CodecMessages.h"
#include "JPEGDecLib.h"
#include "StreamSco.h"
#include "VkWavpackImpl.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAFilesBehind.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZAUnpackAhead.h"
#include "ZAUnpackState.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "dcl/DclLib.h"
#include "qeCompress.h"
#include "qeLZMA.h"
#include "qelAESCrypt.h"
#include "qelPKEncrypt.h"
#include "rtl/StopSignals.h"

#include <openssl/crypto.h>

#include <cmath>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vesk {

bool TZipArchiverVesk::SetUpStrongDecryption(TUnpackState& S) {
    TDirItem& e = S.Entry;
    TPKDecryptHeader header;
    std::uint32_t length = 0;
    try {
        length = ReadDecryptionHeader(*S.Archive, header, static_cast<std::int64_t>(S.CompSize));
    } catch (const Exception&) {
        // A header that cannot be read, or whose sizes contradict each other: damaged.
        return false;
    }
    S.CompSize -= std::min<std::uint64_t>(length, S.CompSize);
    // The cipher's data is whole blocks; anything else was cut or changed.
    const std::uint16_t block = header.AlgID == 0x6801 ? 1 : CryptAlgBlockSize(header.AlgID);
    if (!CreateCipherForAlgId(header.AlgID) || S.CompSize == 0 || S.CompSize % block != 0) {
        return false;
    }
    std::uint8_t iv[16];
    MakeStrongIV(e.Crc32, iv, static_cast<std::int64_t>(e.UncompressedSize()));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    S.Pk = std::make_unique<TPKContext>();
    if ((header.Flags & pkfCertificates) != 0) {
        if (InitStrongDecryption(givenIV, &FRecipients, header, UseMasterKey, Password(), *S.Pk)) {
            return true;
        }
        if ((header.Flags & 3) != 3) {
            throw EZAException(71);
        }
        for (;;) {
            if (!Password().empty() &&
                InitStrongDecryption(givenIV, &FRecipients, header, UseMasterKey, Password(), *S.Pk)) {
                return true;
            }
            if (AskPassword(e.Name)) {
                return false;
            }
        }
    }
    for (;;) {
        if (!Password().empty() && InitStrongDecryption(givenIV, nullptr, header, false, Password(), *S.Pk)) {
            return true;
        }
        if (AskPassword(e.Name)) {
            FCancelled = CancelOnSkip;
            return false;
        }
    }
}

namespace {

// Up to this much data, the code of the form that passed the verifier is checked first;
// above it, the verifiers of the other forms are computed first, and the data is read for
// its code only when one of them passes too. A verifier costs one block of the
// derivation, as much as reading and authenticating about 384 KiB, whatever the key
// length.
constexpr std::uint64_t AesCheckFirstLimit = 384u << 10;

// The data of the entry being set up, as the check reads it: Read reads on (across
// the volumes of a split set), Rewind goes back to where the data starts, and Going is
// told how much has been read and answers false once the user or a stop signal cancels.
struct TAesDataReader {
    std::function<std::int64_t(void*, std::int64_t)> Read;
    std::function<void()> Rewind;
    std::function<bool(std::uint64_t)> Going;
};

enum class TAesCheck { Authentic, Fails, Cancelled };

// Whether the CompSize bytes of WinZip AES data at the reader's start and the code behind
// them authenticate with Context, which stays ready to decrypt them; the reader is back
// at its start. Data cut short does not.
TAesCheck AesDataAuthentic(TAesDataReader& Reader, std::uint64_t CompSize, TWinZipAesContext& Context) {
    bool whole = true, matches = false;
    try {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(CompSize, 1u << 20)));
        for (std::uint64_t left = CompSize; whole && left > 0;) {
            if (!Reader.Going(CompSize - left)) {
                Context.Mac.Restart();
                Reader.Rewind();
                return TAesCheck::Cancelled;
            }
            const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(left, buffer.size()));
            whole = Reader.Read(buffer.data(), n) == n;
            WinZipAesCheckFeed(Context, buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        std::uint8_t code[WinZipAesCodeLength] = {};
        whole = whole && Reader.Read(code, sizeof code) == static_cast<std::int64_t>(sizeof code);
        matches = WinZipAesCheckMatches(Context, code);
    } catch (...) {
        Context.Mac.Restart();
        Reader.Rewind();
        throw;
    }
    Reader.Rewind();
    return whole && matches ? TAesCheck::Authentic : TAesCheck::Fails;
}

// Context holds the keys of form Form of Password, the first that passed the entry's
// verifier. A wrong form passes it once in 65536 and the data then fails at its code:
// when another form passes it too, the one whose code the stored data matches is taken,
// before anything is decoded. When none matches, Context stays, and the entry fails as
// damaged. False: the check was cancelled.
bool SettleAesForm(TAesDataReader& Reader, std::uint64_t CompSize, int Strength, const std::string& Password,
                   const std::uint8_t* Salt, const std::uint8_t* Verifier,
                   std::unique_ptr<TWinZipAesContext>& Context, std::size_t Form) {
    bool firstChecked = false;
    const auto checkFirst = [&](bool& Settled) {
        const TAesCheck c = AesDataAuthentic(Reader, CompSize, *Context);
        firstChecked = true;
        Settled = c == TAesCheck::Authentic;
        return c != TAesCheck::Cancelled;
    };
    bool settled = false;
    if (CompSize <= AesCheckFirstLimit) {
        if (!checkFirst(settled)) {
            return false;
        }
        if (settled) {
            return true;
        }
    }
    for (std::size_t next = Form + 1;; ++next) {
        auto other = std::make_unique<TWinZipAesContext>();
        if (WinZipAesOpen(Strength, Password, Salt, Verifier, *other, &next) != 0) {
            return true;
        }
        if (!firstChecked) {
            if (!checkFirst(settled)) {
                return false;
            }
            if (settled) {
                return true;
            }
        }
        const TAesCheck c = AesDataAuthentic(Reader, CompSize, *other);
        if (c == TAesCheck::Cancelled) {
            return false;
        }
        if (c == TAesCheck::Authentic) {
            Context = std::move(other);
            return true;
        }
    }
}

} // namespace

TZipArchiverVesk::TDataMark TZipArchiverVesk::MarkData(TStream& Archive) const {
    return TDataMark{FCurrentVolume, Archive.Position()};
}

void TZipArchiverVesk::BackToData(const TDataMark& Mark, TStream*& Archive) {
    // A read that went on into the next file of a split set has closed the one the data
    // starts in.
    if (FSpanningMode != smNone && !FCurrentVolume.SameVolume(Mark.Volume)) {
        TZAVolumeNumberInfo volume = Mark.Volume;
        OpenVolume(volume);
        // The volume reader follows the open volume; a plain stream is the new one.
        if (dynamic_cast<TVolumeReader*>(Archive) == nullptr) {
            Archive = FArchiveStream.get();
        }
    }
    Archive->SetPosition(Mark.Position);
}

bool TZipArchiverVesk::CheckGoesOn(const TUnpackState& S, std::uint64_t Done) {
    if (FProgressActive) {
        DoFileProgress(S.Entry.Name, S.Entry.Operation,
                       S.CompSize > 0 ? static_cast<double>(Done) / static_cast<double>(S.CompSize) * 100.0
                                      : 0.0,
                       ppProcess, FCancelled);
        if (!FCancelled) {
            DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
        }
    } else {
        FCancelled = FCancelled || StopSignalReceived() != 0;
    }
    return !FCancelled;
}

bool TZipArchiverVesk::SetUpDecryption(TUnpackState& S) {
    TDirItem& e = S.Entry;
    if (EntryEncryption == 1) {
        return SetUpStrongDecryption(S);
    }
    if (EntryEncryption == 2) {
        const std::uint32_t saltLength = WinZipAesSaltLength(S.Aes.Strength);
        std::uint8_t salt[16] = {}, verifier[2] = {};
        if (saltLength == 0 || ReadWithVolumes(salt, saltLength, S.Archive) != static_cast<std::int64_t>(saltLength) ||
            ReadWithVolumes(verifier, 2, S.Archive) != 2) {
            throw EZAException(75);
        }
        const std::uint64_t overhead = saltLength + 2 + WinZipAesCodeLength;
        S.CompSize = S.CompSize >= overhead ? S.CompSize - overhead : 0;
        // No password given yet is asked for first, not tried: an empty password matches the
        // two-byte verifier of one entry in 65536, which then fails as damaged.
        bool asked = false;
        for (;;) {
            if (asked || !Password().empty()) {
                S.AesContext = std::make_unique<TWinZipAesContext>();
                std::size_t form = 0;
                const int rc = WinZipAesOpen(S.Aes.Strength, Password(), salt, verifier, *S.AesContext, &form);
                if (rc == 0) {
                    // An ASCII password has one form, and nothing more is read. The data of
                    // a set on removable disks may go on on a disk that cannot be read
                    // again; the files of a split set can.
                    if (FSpanningMode != smSpanning && TPasswordForms(Password(), false).Count() > 1) {
                        const TDataMark mark = MarkData(*S.Archive);
                        TAesDataReader reader;
                        reader.Read = [&](void* Buffer, std::int64_t Count) {
                            return ReadWithVolumes(Buffer, Count, S.Archive);
                        };
                        reader.Rewind = [&] { BackToData(mark, S.Archive); };
                        reader.Going = [&](std::uint64_t Done) { return CheckGoesOn(S, Done); };
                        if (!SettleAesForm(reader, S.CompSize, S.Aes.Strength, Password(), salt, verifier,
                                           S.AesContext, form)) {
                            return false;
                        }
                    }
                    return true;
                }
                if (rc != 1) {
                    throw EZAException(75);
                }
            }
            asked = true;
            if (AskPassword(e.Name)) {
                FCancelled = CancelOnSkip;
                return false;
            }
        }
    }
    // Traditional encryption.
    S.CompSize = S.CompSize >= ZipCryptoHeaderSize ? S.CompSize - ZipCryptoHeaderSize : 0;
    const TDataMark dataStart = MarkData(*S.Archive);
    // No password given yet is asked for first, not tried: an empty password passes the
    // check byte of one entry in 256, which then fails as damaged. One typed empty is tried.
    bool asked = false;
    for (;;) {
        BackToData(dataStart, S.Archive);
        if (asked || !Password().empty()) {
            std::uint8_t header[ZipCryptoHeaderSize];
            S.Archive->ReadBuffer(header, sizeof header);
            std::vector<ZipCryptoCipher> keys = ZipCryptoHeaderKeys(Password(), header, e.Crc32, e.ModTime, e.Flags);
            // More than one form of the password passes the check: the first whose data
            // decodes to the entry's CRC is the entry's. None: the password is wrong. The
            // data is read again for that only where it can be: not on removable disks.
            bool found = keys.size() == 1 || (!keys.empty() && FSpanningMode == smSpanning);
            std::size_t chosen = 0;
            const TDataMark data = MarkData(*S.Archive);
            for (std::size_t i = 0; !found && i < keys.size(); ++i) {
                found = TrialDecode(S, keys[i]);
                chosen = i;
                BackToData(data, S.Archive);
                if (FCancelled) {
                    WipeZipCryptoKeys(keys);
                    return false;
                }
            }
            if (found) {
                S.Keys = keys[chosen];
            }
            WipeZipCryptoKeys(keys);
            if (found) {
                return true;
            }
        }
        asked = true;
        if (AskPassword(e.Name)) {
            FCancelled = CancelOnSkip;
            return false;
        }
    }
}

bool TZipArchiverVesk::TrialDecode(const TUnpackState& S, const ZipCryptoCipher& Keys) {
    TUnpackState t(S.Entry, S.Archive, nullptr);
    t.Encrypted = true;
    t.Aes = S.Aes;
    t.Method = S.Method;
    t.CompSize = S.CompSize;
    t.ExpectedSize = S.ExpectedSize;
    t.Keys = Keys;
    t.Trial = true;
    // The trial shows only as the entry's progress, where the user can stop it: no
    // digest, no bytes counted.
    std::unique_ptr<TMultiHash> hash = std::move(FItemHash);
    const std::int64_t done = FRunBytesDone;
    const std::int64_t position = FCurrentFilePosition;
    bool ok = false;
    try {
        ok = UnpackData(t);
    } catch (const Exception&) {
        ok = false; // the data fails to decode with these keys
    }
    FItemHash = std::move(hash);
    FRunBytesDone = done;
    FCurrentFilePosition = position;
    OPENSSL_cleanse(&t.Keys, sizeof t.Keys);
    return ok && !t.Overrun && !t.Damaged && t.Written == t.ExpectedSize && ~t.Crc == S.Entry.Crc32;
}

} // namespace vesk
