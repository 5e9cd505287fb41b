// Encryption and decryption of WinZip AES entries (method 99, extra field 0x9901): PBKDF2-HMAC-SHA1
// key derivation with 1000 iterations, AES in counter mode with a little-endian
// counter that starts at 1, and HMAC-SHA1 over the ciphertext whose first 10 bytes are
// the authentication code.
#pragma once

#include "EvpSupport.h"

#include <cstdint>
#include <string>

namespace vesk {

// HMAC-SHA1 (RFC 2104) with a 64-byte block.
class THmacSha1 {
public:
    void Start(const std::uint8_t* Key, std::size_t KeyLen);
    void Feed(const void* Data, std::size_t Len);
    // The 20-byte MAC; Start again before reuse.
    void Finish(std::uint8_t* Mac);
    // HMAC of one message with the key of the last Start, leaving the running MAC alone.
    void OneShot(const void* Data, std::size_t Len, std::uint8_t* Mac);
    // Back to the state right after the last Start: nothing fed.
    void Restart();

private:
    evp::MdCtxPtr FInnerStart, FOuterStart, FInner, FScratch;
};

// The state of one entry.
struct TWinZipAesContext {
    std::uint8_t Nonce[16] = {};     // counter block; only bytes 0 to 7 change
    std::uint8_t Keystream[16] = {}; // encrypted counter block in use
    evp::CipherCtxPtr Cipher;        // AES encryption key schedule
    THmacSha1 Mac;
    std::uint32_t Position = 16; // next unused key-stream byte
    std::uint32_t PasswordLength = 0;
    std::uint32_t Mode = 0;

    TWinZipAesContext() = default;
    TWinZipAesContext(const TWinZipAesContext&) = delete;
    TWinZipAesContext& operator=(const TWinZipAesContext&) = delete;
    ~TWinZipAesContext();
};

constexpr int WinZipAesBadMode = -101;
constexpr std::uint32_t WinZipAesVerifierLength = 2;
constexpr std::uint32_t WinZipAesCodeLength = 10;

// Salt length of a mode (1 to 3): 8, 12 or 16 bytes; 0 for another mode.
std::uint32_t WinZipAesSaltLength(int Mode);

// 0 on success with the context ready and Verifier holding the 2 bytes to compare;
// -101 for a mode outside 1 to 3 (Verifier untouched). A password of any length.
// Salt holds WinZipAesSaltLength(Mode) bytes.
int WinZipAesInit(int Mode, const std::uint8_t* Password, std::uint32_t PasswordLength,
                  const std::uint8_t* Salt, std::uint8_t* Verifier, TWinZipAesContext& Context);
// The 2-byte verifier WinZipAesInit gives, computed alone: one block of the derivation,
// a quarter to half of its cost. 0, or -101 for a mode outside 1 to 3.
int WinZipAesVerifierOf(int Mode, const std::uint8_t* Password, std::uint32_t PasswordLength,
                        const std::uint8_t* Salt, std::uint8_t* Verifier);
// WinZipAesInit with the first byte form of Password (TPasswordForms, UTF-8 first) whose
// verifier is the stored Verifier: 0 with the context ready for that form; 1 when no form
// matches; otherwise the error of the first form WinZipAesInit refused. With Form, the
// forms before *Form are passed over and *Form becomes the index of the form taken: a
// wrong form passes the 2-byte verifier once in 65536, so a reader whose data fails
// its code with one form goes on with the next.
int WinZipAesOpen(int Mode, const std::string& Password, const std::uint8_t* Salt,
                  const std::uint8_t* Verifier, TWinZipAesContext& Context, std::size_t* Form = nullptr);
// The authentication code of ciphertext checked before any of it is decrypted, on a
// context that has decrypted nothing yet: Feed takes the entry's data in any chunk sizes,
// Matches compares its code with the stored 10 bytes and leaves the context as
// WinZipAesOpen left it, ready to decrypt the same data.
void WinZipAesCheckFeed(TWinZipAesContext& Context, const std::uint8_t* Data, std::size_t Length);
bool WinZipAesCheckMatches(TWinZipAesContext& Context, const std::uint8_t* StoredCode);
// Decrypts Length bytes in place without authenticating them: only for data whose code
// WinZipAesCheckMatches accepted; any chunk sizes.
void WinZipAesDecryptChecked(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length);
// Authenticates, then decrypts Length bytes in place; any chunk sizes.
void WinZipAesDecrypt(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length);
// Encrypts Length bytes in place, then authenticates them; any chunk sizes.
void WinZipAesEncrypt(TWinZipAesContext& Context, std::uint8_t* Data, std::uint32_t Length);
// Writes the 10-byte authentication code of all data decrypted or encrypted; returns 10.
int WinZipAesFinish(TWinZipAesContext& Context, std::uint8_t* Code);

} // namespace vesk
