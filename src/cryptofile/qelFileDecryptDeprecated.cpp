#include "qelFileDecryptDeprecated.h"

#include "LbCipher.h"
#include "VkZLib.h"
#include "VkcFileSupport.h"
#include "YqCryptUtil.h"
#include "qeCompress.h"
#include "qelCRC32.h"
#include "qelCryptoMessages.h"
#include "qelDeriveKeys.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace vesk {

namespace {

constexpr std::int32_t InflateCallLimit = 1 << 20;

[[noreturn]] void RaiseCorrupt() {
    throw EReadError(crypto_msg::VkcInvalidOrCorrupt);
}

void ReadExactly(TStream& Stream, void* Buffer, std::int64_t Count) {
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) {
        RaiseCorrupt();
    }
}

double GetDouble(const std::uint8_t* P) {
    const std::uint64_t u = GetLE64(P);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The data cipher of a method, keyed from the password; null for methods this form
// did not encrypt with (3DES-168 and anything unknown).
std::unique_ptr<TLbBlockCipher> DataCipher(std::uint8_t Method, const std::string& Password) {
    TLbCipherKind kind;
    std::size_t keyLen;
    switch (Method) {
    case emAES_256:
        kind = TLbCipherKind::Rijndael;
        keyLen = 32;
        break;
    case emAES_192:
        kind = TLbCipherKind::Rijndael;
        keyLen = 24;
        break;
    case emAES_128:
        kind = TLbCipherKind::Rijndael;
        keyLen = 16;
        break;
    case emDES3_112:
        kind = TLbCipherKind::TripleDes2; // K1 = bytes 0 to 7, K2 = bytes 8 to 15
        keyLen = 16;
        break;
    case emDES_56:
        kind = TLbCipherKind::Des;
        keyLen = 8;
        break;
    default:
        return nullptr;
    }
    std::uint32_t algId = 0;
    std::uint16_t blockSize = 0, keyBits = 0;
    EncryptionMethodToAlgId(static_cast<TEncryptionMethod>(Method), algId, blockSize, keyBits, true);
    vkc::TKeyBuffer key;
    std::string bytes = PasswordToBytes(Password);
    DeriveSessionKey(algId, bytes, key.Bytes, static_cast<std::uint16_t>(keyBits / 8));
    WipeByteString(bytes);
    return std::make_unique<TLbBlockCipher>(kind, key.Bytes, keyLen);
}

} // namespace

std::int32_t ReadFileHeaderV1(TStream& Stream, TFileEncryptHeaderV1& Header) {
    std::uint8_t fixed[52];
    ReadExactly(Stream, fixed, sizeof fixed);
    std::memcpy(Header.Magic, fixed, 6);
    Header.Version = GetLE16(fixed + 6);
    Header.Unused = GetLE32(fixed + 8);
    Header.Method = fixed[12];
    Header.Compressed = fixed[13];
    Header.Size = static_cast<std::int64_t>(GetLE64(fixed + 14));
    Header.Attributes = GetLE32(fixed + 22);
    Header.Created = GetDouble(fixed + 26);
    Header.Written = GetDouble(fixed + 34);
    Header.Accessed = GetDouble(fixed + 42);
    Header.NameLength = GetLE16(fixed + 50);
    std::vector<std::uint8_t> name(Header.NameLength);
    ReadExactly(Stream, name.data(), Header.NameLength);
    Header.Name.clear();
    for (std::size_t i = 0; i + 1 < name.size(); i += 2) {
        Header.Name.push_back(static_cast<char16_t>(GetLE16(name.data() + i)));
    }
    std::uint8_t tail[136];
    ReadExactly(Stream, tail, sizeof tail);
    Header.Crc = GetLE32(tail);
    std::memcpy(Header.CheckBlock, tail + 4, 128);
    Header.CheckCrc = GetLE32(tail + 132);
    return static_cast<std::int32_t>(VkcLegacyFixedSize + Header.NameLength);
}

std::string LegacyOutputName(const TFileEncryptHeaderV1& Header) {
    std::string name = Utf16ToUtf8(Header.Name);
    TrimAtNull(name);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        return {};
    }
    return name;
}

TVkcResult DecryptLegacyVkcFile(const std::string& FileName, const std::string& Password, bool Overwrite,
                                std::uint8_t& Status, const TVkcProgressProc& Progress,
                                const TVkcOptions& Options) {
    Status = 0;
    TVkcResult result;
    vkc::TVkcInputFile in(FileName);
    const std::int64_t length = in.Opened().st_size;
    TFileEncryptHeaderV1 header;
    ReadFileHeaderV1(in, header);

    // The password's UTF-8 bytes, then the code page 1252 form such files were keyed with:
    // the one whose check key opens the check block keys the data.
    const TPasswordForms forms(Password, false);
    const std::string* keyedWith = nullptr;
    for (const std::string& form : forms) {
        vkc::TKeyBuffer checkKey;
        vkc::CheckKeyOf(form, checkKey);
        TLbBlockCipher check(TLbCipherKind::Rijndael, checkKey.Bytes, 32);
        std::uint8_t block[sizeof header.CheckBlock];
        check.DecryptBlocks(header.CheckBlock, block, 8);
        const std::uint32_t crc = ~Crc32UpdateRaw(0xFFFFFFFFu, block, 128);
        OPENSSL_cleanse(block, sizeof block);
        if (crc == header.CheckCrc) {
            keyedWith = &form;
            break;
        }
    }
    OPENSSL_cleanse(header.CheckBlock, sizeof header.CheckBlock);
    if (keyedWith == nullptr) {
        Status = 1;
        return result;
    }
    std::unique_ptr<TLbBlockCipher> cipher = DataCipher(header.Method, *keyedWith);

    const std::string name = LegacyOutputName(header);
    if (name.empty()) {
        Status = 2; // a name that would not stay in the folder is a damaged header
        return result;
    }
    const std::string outName = ExtractFilePath(FileName) + name;
    const bool existed = vkc::PathEntryExists(outName);
    if (existed && vkc::SameFile(outName, FileName)) {
        throw Exception(crypto_msg::VkcSameName);
    }
    if (existed && !vkc::MayReplace(outName, Overwrite, Options)) {
        result.Outcome = TVkcOutcome::Declined;
        return result;
    }

    // The ".vkc" file carries the permission bits of the file that was encrypted.
    vkc::TVkcOutputFile out(outName, in.Opened().st_mode);
    const std::int64_t maxPlain = std::max<std::int64_t>(header.Size, 0);
    std::int64_t written = 0;
    bool tooLong = false, damaged = false, cancelled = false;
    // Gives out plain bytes, never more than the header's size; false once past it.
    auto deliver = [&](const std::uint8_t* Data, std::int64_t Count) {
        const std::int64_t n = std::min(Count, std::max<std::int64_t>(maxPlain - written, 0));
        out.WriteBuffer(Data, n);
        written += n;
        if (Count > n) {
            tooLong = true;
            return false;
        }
        return true;
    };
    auto progress = [&]() {
        if (Progress) {
            bool cancel = false;
            Progress(cancel, in.Position(), length);
            cancelled = cancel;
        }
        return !cancelled;
    };

    if (cipher) {
        const std::int64_t block = cipher->BlockSize();
        const std::int64_t blocks = (length - in.Position()) / block; // a partial block at the end is ignored
        std::uint8_t chain[16];
        ReadExactly(in, chain, block); // the IV
        if (blocks < 2) {
            RaiseCorrupt(); // no data block after the IV
        }
        std::unique_ptr<TDecompressor> inflater;
        if (header.Compressed != 0) {
            inflater = std::make_unique<TDecompressor>(false);
            inflater->SetOutputLimit(InflateCallLimit);
        }
        // Inflates a piece of the stream and gives out what it yields.
        auto inflate = [&](const std::uint8_t* Data, std::int64_t Count, bool Final) {
            try {
                TCodecBuffer plain;
                std::int32_t plainLen = 0;
                inflater->Decompress(Data, static_cast<std::int32_t>(Count), plain, plainLen, Final);
                bool more = deliver(plain.Data(), plainLen);
                while (more && inflater->OutputPending()) {
                    inflater->Decompress(nullptr, 0, plain, plainLen, Final);
                    more = deliver(plain.Data(), plainLen);
                }
                return more;
            } catch (const EZLibError&) {
                damaged = true;
                return false;
            }
        };

        // Every block but the IV and the last, in chunks of whole blocks.
        std::vector<std::uint8_t> buffer(VkcChunkSize);
        std::int64_t middle = blocks - 2;
        bool more = true;
        while (more && middle > 0) {
            const std::int64_t n = std::min<std::int64_t>(middle, VkcChunkSize / block);
            ReadExactly(in, buffer.data(), n * block);
            cipher->DecryptCBC(chain, buffer.data(), static_cast<std::size_t>(n));
            more = inflater ? inflate(buffer.data(), n * block, false) : deliver(buffer.data(), n * block);
            middle -= n;
            more = more && progress();
        }
        if (more) {
            std::uint8_t last[16];
            ReadExactly(in, last, block);
            cipher->DecryptCBC(chain, last, 1);
            if (inflater) {
                inflate(last, block, true);
            } else if (last[block - 1] < block) {
                deliver(last, last[block - 1]);
            }
            // A count beyond the block marks a damaged file: nothing of the block is
            // data, and the size check reports it.
            progress();
        }
        OPENSSL_cleanse(buffer.data(), buffer.size());
    }

    if (cancelled) {
        out.Discard();
        result.Outcome = TVkcOutcome::Cancelled;
        return result;
    }
    if (tooLong || written != header.Size) {
        Status = 3;
    } else {
        out.SetPosition(0);
        if (Crc32Stream(out) != header.Crc) {
            Status = 2;
        }
    }
    if (damaged && !tooLong) {
        Status = 2;
    }
    out.Stamp(header.Written, header.Accessed, header.Attributes);
    if (Status != 0 && existed) {
        // A damaged result never takes the place of a file the user already has.
        out.Discard();
        return result;
    }
    out.Commit();
    result.Outcome = TVkcOutcome::Written;
    if (Status == 0 && Options.DeleteSource) {
        vkc::DeleteSourceOf(in, result);
    }
    return result;
}

} // namespace vesk
