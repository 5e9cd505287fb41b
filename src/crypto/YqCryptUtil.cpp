#include "YqCryptUtil.h"

#include "rtl/CodePage.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace vesk {

void EncryptionMethodToAlgId(TEncryptionMethod Method, std::uint32_t& AlgId, std::uint16_t& BlockSize,
                             std::uint16_t& KeyBits, bool ZipRecordIds) {
    const std::uint32_t rc2 = ZipRecordIds ? ZIP_ALG_RC2 : CALG_RC2;
    auto set = [&](std::uint32_t id, std::uint16_t bits, std::uint16_t block) {
        AlgId = id;
        KeyBits = bits;
        BlockSize = block;
    };
    switch (Method) {
    case emPKTraditional:
        BlockSize = 8;
        break;
    case emAES_256:
        set(CALG_AES_256, 256, 16);
        break;
    case emAES_192:
        set(CALG_AES_192, 192, 16);
        break;
    case emAES_128:
        set(CALG_AES_128, 128, 16);
        break;
    case emDES3_168:
        set(CALG_3DES, 168, 8);
        break;
    case emDES3_112:
        set(CALG_3DES_112, 112, 8);
        break;
    case emDES_56:
        set(CALG_DES, 56, 8);
        break;
    case emRC2_128:
        set(rc2, 128, 8);
        break;
    case emRC2_64:
        set(rc2, 64, 8);
        break;
    case emRC2_40:
        set(rc2, 40, 8);
        break;
    case emRC4_128:
        set(CALG_RC4, 128, 0);
        break;
    case emRC4_64:
        set(CALG_RC4, 64, 0);
        break;
    case emRC4_40:
        set(CALG_RC4, 40, 0);
        break;
    default:
        // Not a method: only the block size, as for the traditional cipher.
        BlockSize = 8;
        break;
    }
}

TEncryptionMethod AlgIdToEncryptionMethod(std::uint32_t AlgId, std::uint16_t KeyBits) {
    switch (AlgId) {
    case CALG_AES_256:
        return emAES_256;
    case CALG_AES_192:
        return emAES_192;
    case CALG_AES_128:
        return emAES_128;
    case CALG_3DES:
        return emDES3_168;
    case CALG_3DES_112:
        return emDES3_112;
    case CALG_DES:
        return emDES_56;
    case CALG_RC2:
    case ZIP_ALG_RC2:
        return KeyBits == 128 ? emRC2_128 : KeyBits == 64 ? emRC2_64 : emRC2_40;
    case CALG_RC4:
        return KeyBits == 128 ? emRC4_128 : KeyBits == 64 ? emRC4_64 : emRC4_40;
    default:
        return emPKTraditional;
    }
}

std::uint16_t CryptAlgBlockSize(std::uint32_t AlgId) {
    return AlgId == CALG_AES_128 || AlgId == CALG_AES_192 || AlgId == CALG_AES_256 ? 16 : 8;
}

std::int32_t CryptHashBits(std::uint32_t HashAlgId) {
    switch (HashAlgId) {
    case CALG_MD5:
        return 128;
    case CALG_SHA1:
        return 160;
    case CALG_SHA_256:
        return 256;
    case CALG_SHA_384:
        return 384;
    case CALG_SHA_512:
        return 512;
    default:
        return -1;
    }
}

bool IsAsciiText(const std::string& Text) {
    return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) <= 127; });
}

std::string PasswordToBytes(const std::string& Password) {
    // A conversion to a single-byte code page would key every character it lacks as "?",
    // and different passwords would open the same archive.
    return Password;
}

TPasswordForms::TPasswordForms(const std::string& Password, bool LowBytes) {
    FForms.push_back(Password);
    if (IsAsciiText(Password)) {
        return; // every form is the same
    }
    const auto add = [this](std::string Form) {
        if (std::find(FForms.begin(), FForms.end(), Form) == FForms.end()) {
            FForms.push_back(std::move(Form));
        } else {
            OPENSSL_cleanse(Form.data(), Form.size());
        }
    };
    if (LowBytes) {
        std::u16string units = Utf8ToUtf16(Password);
        std::string low(units.size(), '\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            low[i] = static_cast<char>(units[i] & 0xFF);
        }
        OPENSSL_cleanse(units.data(), units.size() * sizeof(char16_t));
        add(std::move(low));
    }
    add(Utf8ToSingleByte(Password, TSingleByteCodePage::cp1252));
}

TPasswordForms::~TPasswordForms() {
    for (std::string& f : FForms) {
        OPENSSL_cleanse(f.data(), f.size());
    }
}

void WipeByteString(std::string& Bytes) {
    OPENSSL_cleanse(Bytes.data(), Bytes.size());
    Bytes.clear();
}

void TrimAtNull(std::string& Text) {
    const auto pos = Text.find('\0');
    if (pos != std::string::npos) {
        Text.resize(pos);
    }
}

void ReverseBytes(void* Buffer, std::int32_t High) {
    if (High > 0) {
        auto* b = static_cast<std::uint8_t*>(Buffer);
        std::reverse(b, b + High + 1);
    }
}

void ReverseBuffer(void* Buffer, std::size_t Count) {
    auto* b = static_cast<std::uint8_t*>(Buffer);
    std::reverse(b, b + Count);
}

bool GenRandomBytes(void* Buffer, std::size_t Count) {
    auto* b = static_cast<unsigned char*>(Buffer);
    while (Count > 0) {
        const std::size_t n = std::min<std::size_t>(Count, INT_MAX);
        if (RAND_bytes(b, static_cast<int>(n)) != 1) {
            return false;
        }
        b += n;
        Count -= n;
    }
    return true;
}

bool RandomBuffer(void* Buffer, std::size_t Count) {
    return GenRandomBytes(Buffer, Count);
}

void Sha1Buffer(std::uint8_t* Digest, const void* Buffer, std::size_t Count) {
    TQEC_sha1 h;
    h.Init();
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    // Update takes 32-bit counts.
    while (Count > 0) {
        const std::size_t n = std::min<std::size_t>(Count, 0x40000000);
        h.Update(p, static_cast<std::uint32_t>(n));
        p += n;
        Count -= n;
    }
    h.Final(Digest);
}

// --- TMultiHash ------------------------------------------------------------------------

TMultiHash::TMultiHash(bool MD5, bool SHA1, bool SHA256, bool SHA384, bool SHA512) {
    auto start = [](auto& slot, bool chosen) {
        if (chosen) {
            slot = std::make_unique<typename std::decay_t<decltype(slot)>::element_type>();
            slot->Init();
        }
    };
    start(FMD5, MD5);
    start(FSHA1, SHA1);
    start(FSHA256, SHA256);
    start(FSHA384, SHA384);
    start(FSHA512, SHA512);
}

TMultiHash::~TMultiHash() = default;

void TMultiHash::Update(const void* Buffer, std::uint32_t Count) {
    TQEC_hash* const hashes[] = {FMD5.get(), FSHA1.get(), FSHA256.get(), FSHA384.get(), FSHA512.get()};
    for (TQEC_hash* h : hashes) {
        if (h != nullptr) {
            h->Update(Buffer, Count);
        }
    }
}

void TMultiHash::Final(void* MD5Out, void* SHA1Out, void* SHA256Out, void* SHA384Out, void* SHA512Out) {
    TQEC_hash* const hashes[] = {FMD5.get(), FSHA1.get(), FSHA256.get(), FSHA384.get(), FSHA512.get()};
    void* const outs[] = {MD5Out, SHA1Out, SHA256Out, SHA384Out, SHA512Out};
    for (int i = 0; i < 5; ++i) {
        if (hashes[i] != nullptr && outs[i] != nullptr) {
            hashes[i]->Final(outs[i]);
        }
    }
}

} // namespace vesk
