// The component bases of every hash and cipher: TQEC_hash (message digests),
// TQEC_cipher (keyed ciphers) and TQEC_blockcipher (block ciphers with five chaining
// modes), their exceptions, and XorBuffer. All key, block and digest sizes are in bits;
// buffer lengths are in bytes.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

class EQEC_hash : public Exception {
    using Exception::Exception;
};
class EQEC_cipher : public Exception {
    using Exception::Exception;
};
class EQEC_blockcipher : public EQEC_cipher {
    using EQEC_cipher::EQEC_cipher;
};

// Target[i] ^= Source[i] for every i below Size.
void XorBuffer(void* Target, const void* Source, std::uint32_t Size);

class TQEC_hash : public TComponent {
public:
    // Each class wipes its own running state when it is destroyed.
    ~TQEC_hash() override = default;

    // Class-level answers (the same for every object of a class).
    virtual std::int32_t AlgorithmId() const { return -1; }
    virtual std::string AlgorithmName() const { return {}; }
    virtual std::int32_t DigestBits() const { return -1; }
    virtual bool SelfTest() const { return false; }

    virtual void Init() {}
    // Writes DigestBits/8 bytes, then wipes.
    virtual void Final(void* Digest) { (void)Digest; }
    virtual void Wipe() {}
    virtual void Update(const void* Buffer, std::uint32_t Size) {
        (void)Buffer;
        (void)Size;
    }

    // The string's bytes, no terminator.
    void UpdateString(const std::string& S);
    bool Initialized() const { return FInitialized; }

    // Published read-only properties; the setters accept and ignore a value.
    std::int32_t Id() const { return AlgorithmId(); }
    void SetId(std::int32_t) {}
    std::string Algorithm() const { return AlgorithmName(); }
    void SetAlgorithm(const std::string&) {}
    std::int32_t HashSize() const { return DigestBits(); }
    void SetHashSize(std::int32_t) {}

protected:
    bool FInitialized = false;
};

// A hash class reference: asks the class-level questions and makes new objects.
class TQEC_hashclass {
public:
    template <class T> static TQEC_hashclass Of() {
        return TQEC_hashclass(+[]() -> std::unique_ptr<TQEC_hash> { return std::make_unique<T>(); });
    }
    std::unique_ptr<TQEC_hash> Create() const { return FCreate(); }
    std::int32_t AlgorithmId() const { return Create()->AlgorithmId(); }
    std::string AlgorithmName() const { return Create()->AlgorithmName(); }
    std::int32_t DigestBits() const { return Create()->DigestBits(); }
    bool SelfTest() const { return Create()->SelfTest(); }

private:
    using TFactory = std::unique_ptr<TQEC_hash> (*)();
    explicit TQEC_hashclass(TFactory Create) : FCreate(Create) {}
    TFactory FCreate;
};

class TQEC_cipher : public TComponent {
public:
    ~TQEC_cipher() override = default;

    virtual std::int32_t AlgorithmId() const { return -1; }
    virtual std::string AlgorithmName() const { return {}; }
    virtual std::int32_t MaxKeyBits() const { return -1; }
    virtual bool SelfTest() const { return false; }

    // Wipes a keyed cipher, then checks the key size: 0, not a multiple of 4 or above
    // MaxKeyBits (compared unsigned) raises EQEC_cipher "Invalid key size"; otherwise
    // the cipher is marked keyed. Descendants run their key schedule after this. IV
    // points at one block or is null.
    virtual void Init(const void* Key, std::uint32_t SizeBits, const void* IV);
    virtual void Wipe() { FInitialized = false; }
    virtual void Reset() {}
    // Out may be In.
    virtual void Encrypt(const void* In, void* Out, std::uint32_t Size) {
        (void)In;
        (void)Out;
        (void)Size;
    }
    virtual void Decrypt(const void* In, void* Out, std::uint32_t Size) {
        (void)In;
        (void)Out;
        (void)Size;
    }
    // Base64 text over the cipher; the 8-bit forms work on bytes, the UTF-16 forms on
    // the text's UTF-16LE bytes.
    virtual std::string EncryptString(const std::string& S);
    virtual std::string DecryptString(const std::string& S);
    virtual std::u16string EncryptString(const std::u16string& S);
    virtual std::u16string DecryptString(const std::u16string& S);

    // Keys the cipher with the digest of Key: min(MaxKeyBits, DigestBits) bits and no
    // IV. Any failure raises EQEC_cipher "Unable to allocate sufficient memory for hash
    // digest".
    void InitWithHash(const std::string& Key, const TQEC_hashclass& HashClass);

    bool Initialized() const { return FInitialized; }

    std::int32_t Id() const { return AlgorithmId(); }
    void SetId(std::int32_t) {}
    std::string Algorithm() const { return AlgorithmName(); }
    void SetAlgorithm(const std::string&) {}
    std::int32_t MaxKeySize() const { return MaxKeyBits(); }
    void SetMaxKeySize(std::int32_t) {}

protected:
    // Shared by the string operations: Op runs over the bytes in place.
    template <class TOp> std::string EncryptStringWith(const std::string& S, TOp Op);
    template <class TOp> std::string DecryptStringWith(const std::string& S, TOp Op);
    template <class TOp> std::u16string EncryptWideWith(const std::u16string& S, TOp Op);
    template <class TOp> std::u16string DecryptWideWith(const std::u16string& S, TOp Op);

    bool FInitialized = false;
};

// Numbers are stored and compared.
enum TQEC_ciphermode : std::uint8_t { cmCBC = 0, cmCFB8bit = 1, cmCFBblock = 2, cmOFB = 3, cmCTR = 4 };

class TQEC_blockcipher : public TQEC_cipher {
public:
    TQEC_blockcipher() = default;

    // Dispatch on CipherMode; a value outside the enumeration does nothing.
    void Encrypt(const void* In, void* Out, std::uint32_t Size) override;
    void Decrypt(const void* In, void* Out, std::uint32_t Size) override;
    // Always CFB-8, whatever CipherMode says, so texts keep their length.
    std::string EncryptString(const std::string& S) override;
    std::string DecryptString(const std::string& S) override;
    std::u16string EncryptString(const std::u16string& S) override;
    std::u16string DecryptString(const std::u16string& S) override;

    virtual void KeySchedule(const void* Key, std::uint32_t SizeBits) {
        (void)Key;
        (void)SizeBits;
    }
    virtual std::int32_t BlockBits() const { return -1; }
    virtual void SetIV(const void* Value) { (void)Value; }
    // The current chaining value, not the stored IV.
    virtual void GetIV(void* Value) { (void)Value; }
    // One block; In and Out may be the same block.
    virtual void EncryptECB(const void* In, void* Out) {
        (void)In;
        (void)Out;
    }
    virtual void DecryptECB(const void* In, void* Out) {
        (void)In;
        (void)Out;
    }
    virtual void EncryptCBC(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void DecryptCBC(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void EncryptCFB8(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void DecryptCFB8(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void EncryptCFBBlock(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void DecryptCFBBlock(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void EncryptOFB(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void DecryptOFB(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void EncryptCTR(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }
    virtual void DecryptCTR(const void* In, void* Out, std::uint32_t Size) { Nothing(In, Out, Size); }

    TQEC_ciphermode CipherMode() const { return FCipherMode; }
    void SetCipherMode(TQEC_ciphermode Mode) { FCipherMode = Mode; }
    std::int32_t BlockSize() const { return BlockBits(); }
    void SetBlockSize(std::int32_t) {}

private:
    static void Nothing(const void*, void*, std::uint32_t) {}
    TQEC_ciphermode FCipherMode = cmCBC;
};

} // namespace vesk

namespace vesk::qec_detail {
// Known-answer check shared by the hash self tests: Init, UpdateString, Final.
bool DigestMatches(TQEC_hash& Hash, const std::string& Message, const char* ExpectedHex);
} // namespace vesk::qec_detail
