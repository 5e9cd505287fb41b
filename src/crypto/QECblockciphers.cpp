#include "QECblockciphers.h"

#include "EvpSupport.h"
#include "qelCryptoMessages.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Out := In xor Key over N bytes; Out may be In.
void XorInto(std::uint8_t* Out, const std::uint8_t* In, const std::uint8_t* Key, std::size_t N) {
    std::size_t i = 0;
    for (; i + 8 <= N; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, In + i, 8);
        std::memcpy(&b, Key + i, 8);
        a ^= b;
        std::memcpy(Out + i, &a, 8);
    }
    for (; i < N; ++i) {
        Out[i] = In[i] ^ Key[i];
    }
}

// Key-stream blocks made per library call in counter mode.
constexpr std::size_t CtrBatchBytes = 4096;

} // namespace

void AddToBigEndianCounter(std::uint8_t* Counter, unsigned B, std::uint64_t N) {
    std::uint64_t carry = N;
    for (int i = static_cast<int>(B) - 1; i >= 0 && carry != 0; --i) {
        const std::uint64_t sum = Counter[i] + (carry & 0xFF);
        Counter[i] = static_cast<std::uint8_t>(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
}

template <unsigned B> TQEC_blockcipherN<B>::TQEC_blockcipherN() {
    // A new object is in the wiped state.
    std::memset(FIV, 0xFF, B);
    std::memset(FChainValue, 0xFF, B);
}

template <unsigned B> TQEC_blockcipherN<B>::~TQEC_blockcipherN() {
    OPENSSL_cleanse(FIV, B);
    OPENSSL_cleanse(FChainValue, B);
}

template <unsigned B> void TQEC_blockcipherN<B>::CheckInitialized() const {
    if (!FInitialized) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
}

template <unsigned B>
void TQEC_blockcipherN<B>::Init(const void* Key, std::uint32_t SizeBits, const void* IV) {
    TQEC_cipher::Init(Key, SizeBits, IV);
    try {
        KeySchedule(Key, SizeBits);
        if (IV != nullptr) {
            std::memcpy(FIV, IV, B);
        } else {
            std::memset(FIV, 0, B);
            EncryptECB(FIV, FIV);
        }
        Reset();
    } catch (...) {
        // A key the schedule refused leaves the cipher unkeyed.
        Wipe();
        throw;
    }
}

template <unsigned B> void TQEC_blockcipherN<B>::Wipe() {
    std::memset(FIV, 0xFF, B);
    std::memset(FChainValue, 0xFF, B);
    TQEC_cipher::Wipe();
}

template <unsigned B> void TQEC_blockcipherN<B>::Reset() {
    CheckInitialized();
    std::memcpy(FChainValue, FIV, B);
}

template <unsigned B> void TQEC_blockcipherN<B>::SetIV(const void* Value) {
    CheckInitialized();
    std::memcpy(FIV, Value, B);
    Reset();
}

template <unsigned B> void TQEC_blockcipherN<B>::GetIV(void* Value) {
    CheckInitialized();
    std::memcpy(Value, FChainValue, B);
}

template <unsigned B>
void TQEC_blockcipherN<B>::Tail(const std::uint8_t* In, std::uint8_t* Out, std::size_t R) {
    if (R != 0) {
        EncryptECB(FChainValue, FChainValue);
        XorInto(Out, In, FChainValue, R);
    }
}

// --- CBC ----------------------------------------------------------------------------

template <unsigned B> void TQEC_blockcipherN<B>::EncryptCBC(const void* In, void* Out, std::uint32_t Size) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(In);
    auto* out = static_cast<std::uint8_t*>(Out);
    const std::size_t n = Size / B;
    if (n != 0) {
        evp::TEvpBlockEngine* e = BlockEngine();
        if (e != nullptr && e->RunMode(evp::TBlockMode::CbcEncrypt, FChainValue, in, out, n)) {
            std::memcpy(FChainValue, out + (n - 1) * B, B);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                XorBuffer(FChainValue, in + i * B, B);
                EncryptECB(FChainValue, FChainValue);
                std::memcpy(out + i * B, FChainValue, B);
            }
        }
    }
    // The tail is masked with E(CV), without padding, in both directions.
    Tail(in + n * B, out + n * B, Size % B);
}

template <unsigned B> void TQEC_blockcipherN<B>::DecryptCBC(const void* In, void* Out, std::uint32_t Size) {
    CheckInitialized();
    const auto* in = static_cast<const std::uint8_t*>(In);
    auto* out = static_cast<std::uint8_t*>(Out);
    const std::size_t n = Size / B;
    if (n != 0) {
        std::uint8_t last[B];
        std::memcpy(last, in + (n - 1) * B, B);
        evp::TEvpBlockEngine* e = BlockEngine();
        if (e == nullptr || !e->RunMode(evp::TBlockMode::CbcDecrypt, FChainValue, in, out, n)) {
            std::uint8_t t[B], p[B];
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(t, in + i * B, B);
                DecryptECB(t, p);
                XorInto(out + i * B, p, FChainValue, B);
                std::memcpy(FChainValue, t, B);
            }
            OPENSSL_cleanse(p, B);
        }
        std::memcpy(FChainValue, last, B);
    }
    Tail(in + n * B, out + n * B, Size % B);
}

// --- CFB, whole-block feedback -------------------------------------------------------

template <unsigned B>
void TQEC_blockcipherN<B>::CfbBlock(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size,
                                    bool Encrypting) {
    CheckInitialized();
    const std::size_t n = Size / B;
    if (n != 0) {
        std::uint8_t lastIn[B];
        std::memcpy(lastIn, In + (n - 1) * B, B);
        evp::TEvpBlockEngine* e = BlockEngine();
        const auto mode = Encrypting ? evp::TBlockMode::CfbEncrypt : evp::TBlockMode::CfbDecrypt;
        if (e != nullptr && e->RunMode(mode, FChainValue, In, Out, n)) {
            // The feedback register ends on the last ciphertext block.
            std::memcpy(FChainValue, Encrypting ? Out + (n - 1) * B : lastIn, B);
        } else {
            std::uint8_t t[B];
            for (std::size_t i = 0; i < n; ++i) {
                std::memcpy(t, In + i * B, B);
                EncryptECB(FChainValue, FChainValue);
                XorInto(Out + i * B, t, FChainValue, B);
                std::memcpy(FChainValue, Encrypting ? Out + i * B : t, B);
            }
        }
    }
    Tail(In + n * B, Out + n * B, Size % B);
}

template <unsigned B>
void TQEC_blockcipherN<B>::EncryptCFBBlock(const void* In, void* Out, std::uint32_t Size) {
    CfbBlock(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size, true);
}

template <unsigned B>
void TQEC_blockcipherN<B>::DecryptCFBBlock(const void* In, void* Out, std::uint32_t Size) {
    CfbBlock(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size, false);
}

// --- CFB, 8 bits ----------------------------------------------------------------------

template <unsigned B>
void TQEC_blockcipherN<B>::Cfb8(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size,
                                bool Encrypting) {
    CheckInitialized();
    std::uint8_t k[B];
    for (std::size_t i = 0; i < Size; ++i) {
        const std::uint8_t in = In[i];
        EncryptECB(FChainValue, k);
        const std::uint8_t out = in ^ k[0];
        Out[i] = out;
        std::memmove(FChainValue, FChainValue + 1, B - 1);
        FChainValue[B - 1] = Encrypting ? out : in;
    }
    OPENSSL_cleanse(k, B);
}

template <unsigned B> void TQEC_blockcipherN<B>::EncryptCFB8(const void* In, void* Out, std::uint32_t Size) {
    Cfb8(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size, true);
}

template <unsigned B> void TQEC_blockcipherN<B>::DecryptCFB8(const void* In, void* Out, std::uint32_t Size) {
    Cfb8(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size, false);
}

// --- OFB ------------------------------------------------------------------------------

template <unsigned B>
void TQEC_blockcipherN<B>::Ofb(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size) {
    CheckInitialized();
    const std::size_t n = Size / B;
    if (n != 0) {
        std::uint8_t lastIn[B];
        std::memcpy(lastIn, In + (n - 1) * B, B);
        evp::TEvpBlockEngine* e = BlockEngine();
        if (e != nullptr && e->RunMode(evp::TBlockMode::Ofb, FChainValue, In, Out, n)) {
            // The register ends on the last key-stream block.
            XorInto(FChainValue, Out + (n - 1) * B, lastIn, B);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                EncryptECB(FChainValue, FChainValue);
                XorInto(Out + i * B, In + i * B, FChainValue, B);
            }
        }
        OPENSSL_cleanse(lastIn, B);
    }
    Tail(In + n * B, Out + n * B, Size % B);
}

template <unsigned B> void TQEC_blockcipherN<B>::EncryptOFB(const void* In, void* Out, std::uint32_t Size) {
    Ofb(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size);
}

template <unsigned B> void TQEC_blockcipherN<B>::DecryptOFB(const void* In, void* Out, std::uint32_t Size) {
    Ofb(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size);
}

// --- CTR ------------------------------------------------------------------------------

template <unsigned B>
void TQEC_blockcipherN<B>::Ctr(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size) {
    CheckInitialized();
    std::size_t n = Size / B;
    const std::size_t r = Size % B;
    evp::TEvpBlockEngine* e = BlockEngine();
    if (n != 0 && e != nullptr && e->RunMode(evp::TBlockMode::Ctr, FChainValue, In, Out, n)) {
        AddToBigEndianCounter(FChainValue, B, n);
        In += n * B;
        Out += n * B;
        n = 0;
    }
    std::uint8_t ks[CtrBatchBytes];
    constexpr std::size_t batch = CtrBatchBytes / B;
    std::size_t used = 0;
    while (n != 0 || r != 0) {
        // Whole blocks in batches, then the tail as one more (partly used) block.
        const std::size_t blocks = n != 0 ? std::min(n, batch) : 1;
        used = std::max(used, blocks * B);
        for (std::size_t j = 0; j < blocks; ++j) {
            std::memcpy(ks + j * B, FChainValue, B);
            AddToBigEndianCounter(FChainValue, B, 1);
        }
        if (e != nullptr) {
            e->EncryptBlocks(ks, ks, blocks);
        } else {
            for (std::size_t j = 0; j < blocks; ++j) {
                EncryptECB(ks + j * B, ks + j * B);
            }
        }
        if (n == 0) {
            XorInto(Out, In, ks, r);
            break;
        }
        XorInto(Out, In, ks, blocks * B);
        In += blocks * B;
        Out += blocks * B;
        n -= blocks;
    }
    OPENSSL_cleanse(ks, used);
}

template <unsigned B> void TQEC_blockcipherN<B>::EncryptCTR(const void* In, void* Out, std::uint32_t Size) {
    Ctr(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size);
}

template <unsigned B> void TQEC_blockcipherN<B>::DecryptCTR(const void* In, void* Out, std::uint32_t Size) {
    Ctr(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size);
}

template class TQEC_blockcipherN<8>;
template class TQEC_blockcipherN<16>;

} // namespace vesk
