// Reading an entry's data: across the volumes of a split or spanned set, and through
// its cipher. The unpacking of an entry, its password check and its decoders all read
// through here; its own unit, so that none of them reaches into another for it.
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

namespace unpacking {

// Room for Size bytes whose old contents do not matter: a block that grows is not
// copied to its new place.
void Prepare(TCodecBuffer& B, std::size_t Size) {
    if (Size > B.Capacity()) {
        B.Free();
    }
    B.Resize(Size);
}

} // namespace unpacking

std::int64_t TZipArchiverVesk::ReadWithVolumes(void* Buffer, std::int64_t Count, TStream*& Stream) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const std::int64_t n = Stream->Read(p + done, Count - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (FSpanningMode == smNone || FCurrentVolume.Number() < 0 || FCurrentVolume.IsLast()) {
            break;
        }
        TZAVolumeNumberInfo next = FCurrentVolume;
        next.SetLastNumber(LastVolumeNumber());
        next.SetNumber(FCurrentVolume.Number() + 1);
        if (next.Number() == next.LastNumber()) {
            next.SetLast(true);
        }
        OpenVolume(next);
        Stream = FArchiveStream.get();
        Stream->SetPosition(0);
    }
    return done;
}

std::int64_t TZipArchiverVesk::TVolumeReader::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    TStream& volume = *FOwner.FArchiveStream;
    if (Origin == soEnd) {
        return volume.Seek(Offset, Origin);
    }
    const std::int64_t at = volume.Position();
    const std::int64_t to = Origin == soBeginning ? Offset : at + Offset;
    if (to <= at || to <= volume.Size()) {
        return volume.Seek(to, soBeginning);
    }
    // Passed over by reading: the bytes beyond this volume lie in the next ones.
    std::uint8_t buffer[4096];
    for (std::int64_t left = to - at; left > 0;) {
        const std::int64_t n = Read(buffer, std::min<std::int64_t>(left, sizeof buffer));
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    return FOwner.FArchiveStream->Position();
}

std::size_t TZipArchiverVesk::DecryptChunk(TUnpackState& S, std::uint8_t* Data, std::size_t Length, bool Final) {
    if (!S.Encrypted) {
        return Length;
    }
    if (EntryEncryption == 1) {
        std::int32_t n = static_cast<std::int32_t>(Length);
        try {
            StrongDecryptChunk(*S.Pk, Data, n, Final);
        } catch (const EReadError&) {
            S.Damaged = true;
            n = 0;
        }
        if (Final) {
            ResetStrongContext(*S.Pk);
        }
        return static_cast<std::size_t>(n);
    }
    if (EntryEncryption == 2) {
        WinZipAesDecrypt(*S.AesContext, Data, static_cast<std::uint32_t>(Length));
        if (Final) {
            std::uint8_t code[WinZipAesCodeLength], stored[WinZipAesCodeLength];
            WinZipAesFinish(*S.AesContext, code);
            TStream* s = S.Archive;
            if (ReadWithVolumes(stored, sizeof stored, s) != sizeof stored ||
                std::memcmp(code, stored, sizeof code) != 0) {
                S.Archive = s;
                throw EZAException(76);
            }
            S.Archive = s;
        }
    } else {
        ZipCryptoDecryptBuffer(Data, Length, S.Keys);
    }
    return Length;
}

std::int64_t TZipArchiverVesk::ReadStrongPlain(TUnpackState& S, std::uint8_t* Buffer, std::int64_t Count) {
    // As much as asked for, across the blocks decrypted ahead: a reader such as WavPack's
    // takes a short read for the end of its data.
    std::int64_t done = 0;
    while (done < Count) {
        if (S.PlainPos >= S.Plain.size()) {
            // 64 KiB is a whole number of blocks of every cipher.
            if (S.Consumed >= S.CompSize) {
                break;
            }
            const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(65536, S.CompSize - S.Consumed));
            S.Plain.resize(static_cast<std::size_t>(n));
            S.PlainPos = 0;
            if (ReadWithVolumes(S.Plain.data(), n, S.Archive) != n) {
                S.Plain.clear();
                break;
            }
            S.Consumed += static_cast<std::uint64_t>(n);
            FRunBytesDone += n;
            S.Plain.resize(DecryptChunk(S, S.Plain.data(), S.Plain.size(), S.Consumed >= S.CompSize));
            continue;
        }
        const std::size_t take =
            std::min<std::size_t>(static_cast<std::size_t>(Count - done), S.Plain.size() - S.PlainPos);
        std::memcpy(Buffer + done, S.Plain.data() + S.PlainPos, take);
        S.PlainPos += take;
        done += static_cast<std::int64_t>(take);
    }
    return done;
}

} // namespace vesk
