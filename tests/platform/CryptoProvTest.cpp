// Providers, key containers, session keys, blobs, RSA decryption and signing of the
// CryptoAPI stand-in, with the openssl tool as the other side of every blob.
#include "cryptoapi/CryptoProv.h"
#include "CertTestSupport.h"
#include "cryptoapi/CryptoApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace vesk;
using namespace vesk::test;

namespace {

TCertKit& Kit() {
    // One kit is shared by the whole file. The lambda runs only on the first call and makes a
    // self-signed user certificate with its key, then a password-protected PKCS #12 file from
    // them.
    static TCertKit kit;
    static const bool made = [] {
        kit.SelfSigned("user", "/CN=Key Owner");
        kit.Pfx("user", "pw");
        return true;
    }();
    (void)made;
    return kit;
}

// The openssl tool's RSA decryption (PKCS #1 v1.5) with the user's key.
Bytes OpenSslFilterPk(const Bytes& Cipher) {
    // Each call gets a fresh temporary directory, so its files stay apart from the fixture's Home.
    TTempDir dir;
    WriteFileBytes(dir / "in", Cipher);
    // openssl reads the input as big-endian; callers reverse the platform's little-endian bytes
    // before they call.
    RunOk({"openssl", "pkeyutl", "-decrypt", "-inkey", Kit().P("user.key"), "-in", dir / "in", "-out",
           dir / "out"});
    return ReadFileBytes(dir / "out");
}

std::uint32_t LE32(const Bytes& B, std::size_t At) {
    // Reads little-endian: bytes 01 00 01 00 give 1 + (1 << 16) = 65537. The top byte is widened
    // to 32 bits before the shift by 24, so a value of 0x80 or more does not shift into the sign
    // bit of an int.
    return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (static_cast<std::uint32_t>(B[At + 3]) << 24);
}

// The user's certificate's public key as the platform's blob.
Bytes PublicBlob() {
    // Opens the certificate as a store and decodes its subject public key into the platform's
    // public-key blob. EXPECT is used instead of ASSERT because gtest's ASSERT works only in
    // functions that return void.
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING, CERT_STORE_READONLY_FLAG,
                                 Kit().P("user.pem"));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    CERT_PUBLIC_KEY_INFO info;
    EXPECT_TRUE(CertGetSubjectPublicKeyInfo(c, info));
    std::uint32_t length = 0;
    // The first call passes a null buffer and only reports the size; the second fills a buffer of
    // exactly that size.
    EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.data(),
                                  static_cast<std::uint32_t>(info.PublicKey.size()), 0, nullptr, length));
    Bytes blob(length);
    EXPECT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.data(),
                                  static_cast<std::uint32_t>(info.PublicKey.size()), 0, blob.data(), length));
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    return blob;
}

// The user's key in memory, through its certificate, as the platform hands it out.
struct TMemoryKey {
    // Imports the PFX without persisting the key, takes its first certificate and asks for that
    // certificate's private key. Spec receives which pair the key serves as, and Key is that
    // pair's handle.
    TMemoryKey() {
        const Bytes pfx = ReadFileBytes(Kit().P("user.pfx"));
        CRYPT_DATA_BLOB data;
        data.cbData = static_cast<std::uint32_t>(pfx.size());
        data.pbData = pfx.data();
        Store = PFXImportCertStore(data, "pw", PKCS12_NO_PERSIST_KEY);
        Cert = CertEnumCertificatesInStore(Store, nullptr);
        // callerFree is not consulted; the destructor releases Prov in either case.
        bool callerFree = false;
        EXPECT_TRUE(CryptAcquireCertificatePrivateKey(Cert, 0, nullptr, Prov, Spec, callerFree));
        EXPECT_TRUE(CryptGetUserKey(Prov, Spec, Key));
    }
    // Releases in the reverse order of acquisition (key, provider, certificate, store), so
    // TearDown's live counts reach zero.
    ~TMemoryKey() {
        CryptDestroyKey(Key);
        CryptReleaseContext(Prov, 0);
        CertFreeCertificateContext(Cert);
        CertCloseStore(Store, 0);
    }
    HCERTSTORE Store = nullptr;
    PCCERT_CONTEXT Cert = nullptr;
    HCRYPTPROV Prov = 0;
    HCRYPTKEY Key = 0;
    std::uint32_t Spec = 0;
};

class CryptoProv : public ::testing::Test {
protected:
    void SetUp() override { (void)Kit(); }
    void TearDown() override {
        // Clears any restriction a test set on provider types. Tests after the restricting one
        // acquire PROV_RSA_AES again and rely on this.
        SetAvailableProviderTypes({});
        EXPECT_EQ(CryptLiveHandleCount(), 0u) << "a provider, key or hash was left open";
        EXPECT_EQ(CertLiveObjectCount(), 0u);
    }
    // A new object for each test. Dir holds scratch files, and Folder() holds the containers under
    // Keys/<name> and protect.key.
    TCryptoHome Home;
};

TEST_F(CryptoProv, ProviderTypesAndNamesAreTheOnesOffered) {
    std::vector<std::uint32_t> types;
    std::uint32_t type = 0;
    std::string name;
    // The index counts up until the call fails, and that final failure must be ERROR_NO_MORE_ITEMS
    // and not another error.
    for (std::uint32_t i = 0; CryptEnumProviderTypesW(i, 0, type, name); ++i) {
        types.push_back(type);
    }
    EXPECT_EQ(GetLastCryptoError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{PROV_RSA_FULL, PROV_RSA_AES}));

    HCRYPTPROV prov = 0;
    // An unknown provider name and an unknown type fail with different codes.
    EXPECT_FALSE(CryptAcquireContextW(prov, "", "Nobody's Provider", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastCryptoError(), NTE_KEYSET_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextW(prov, "", "", 99, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastCryptoError(), NTE_PROV_TYPE_NOT_DEF);

    // The full RSA provider has no AES and no SHA-2.
    ASSERT_TRUE(CryptAcquireContextW(prov, "", MS_ENHANCED_PROV, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY key = 0;
    // 3DES succeeds below with the same provider, so only the algorithm is refused here.
    EXPECT_FALSE(CryptGenKey(prov, CALG_AES_256, CRYPT_EXPORTABLE, key));
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_ALGID);
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, hash));
    EXPECT_TRUE(CryptGenKey(prov, CALG_3DES, CRYPT_EXPORTABLE, key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    // Limiting the offer to one type removes the other type from enumeration and from acquisition.
    SetAvailableProviderTypes({PROV_RSA_FULL});
    types.clear();
    for (std::uint32_t i = 0; CryptEnumProviderTypesW(i, 0, type, name); ++i) {
        types.push_back(type);
    }
    EXPECT_EQ(types, std::vector<std::uint32_t>{PROV_RSA_FULL});
    EXPECT_FALSE(CryptAcquireContextW(prov, "", "", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastCryptoError(), NTE_PROV_TYPE_NOT_DEF);
}

TEST_F(CryptoProv, AContainerIsMadeOnceAndKeepsItsPairs) {
    HCRYPTPROV prov = 0;
    // Without CRYPT_NEWKEYSET an absent container is not created.
    EXPECT_FALSE(CryptAcquireContextW(prov, "TestSet", "", PROV_RSA_AES, 0));
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CryptAcquireContextW(prov, "TestSet", "", PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTPROV second = 0;
    EXPECT_FALSE(CryptAcquireContextW(second, "TestSet", "", PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastCryptoError(), NTE_EXISTS);
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_KEYEXCHANGE, key));
    EXPECT_EQ(GetLastCryptoError(), NTE_NO_KEY);
    // The key size sits in the upper 16 bits of the flags: 1024u << 16 asks for 1024 bits, and
    // 100u << 16 asks for 100, which is refused.
    EXPECT_FALSE(CryptGenKey(prov, AT_KEYEXCHANGE, 100u << 16, key)) << "no such key size";
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_FLAGS);
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16, key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    // Another provider of the other type opens the same container and finds the pair:
    // a session key wrapped under it comes back whole.
    ASSERT_TRUE(CryptAcquireContextW(prov, "TestSet", MS_ENHANCED_PROV, PROV_RSA_FULL, 0));
    HCRYPTKEY exchange = 0, session = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, exchange));
    // CRYPT_NO_SALT keeps the whole 3DES key in the blob.
    ASSERT_TRUE(CryptGenKey(prov, CALG_3DES, CRYPT_EXPORTABLE | CRYPT_NO_SALT, session));
    std::uint32_t length = 0;
    ASSERT_TRUE(CryptExportKey(session, exchange, SIMPLEBLOB, 0, nullptr, length));
    // A 12-byte header followed by the wrapped key, which is one 1024-bit RSA block of 128 bytes.
    EXPECT_EQ(length, 12u + 128u);
    Bytes blob(length);
    ASSERT_TRUE(CryptExportKey(session, exchange, SIMPLEBLOB, 0, blob.data(), length));
    Bytes wrapped(blob.begin() + 12, blob.end());
    std::uint32_t plainLength = static_cast<std::uint32_t>(wrapped.size());
    // Decrypts in place with the exchange key; plainLength shrinks from 128 to the 24 bytes of the
    // 3DES key.
    ASSERT_TRUE(CryptDecrypt(exchange, 0, true, 0, wrapped.data(), plainLength));
    EXPECT_EQ(plainLength, 24u);
    // openssl decrypts the same blob with the stored key and the protection key.
    Bytes reversed(blob.begin() + 12, blob.end());
    // The blob stores the wrapped key little-endian, and openssl wants big-endian.
    std::reverse(reversed.begin(), reversed.end());
    WriteFileBytes(Home.Dir / "wrapped.bin", reversed);
    // The container keeps its exchange key as a file encrypted under the passphrase in
    // protect.key, so openssl can use it directly.
    RunOk({"openssl", "pkeyutl", "-decrypt", "-inkey", Home.Folder() + "/Keys/TestSet/exchange.key",
           "-passin", "file:" + Home.Folder() + "/protect.key", "-in", Home.Dir / "wrapped.bin", "-out",
           Home.Dir / "plain.bin"});
    // After CryptDecrypt only the first 24 bytes of wrapped hold the key.
    EXPECT_EQ(ReadFileBytes(Home.Dir / "plain.bin"), Bytes(wrapped.begin(), wrapped.begin() + 24));
    for (HCRYPTKEY k : {exchange, session}) {
        CryptDestroyKey(k);
    }
    CryptReleaseContext(prov, 0);
}

TEST_F(CryptoProv, SessionKeysHaveTheirAlgorithmsSizeAndWrapForAnyRsaKey) {
    const Bytes pub = PublicBlob();
    struct TCase {
        ALG_ID Alg;
        std::uint32_t Flags;
        std::size_t Bytes;
    };
    // Bytes is the key length that openssl recovers. RC2 with 40u << 16 is 40 bits, so 5 bytes;
    // RC4 with 64u << 16 is 8 bytes; the other cases use their default lengths.
    const TCase cases[] = {
        {CALG_DES, 0, 8},         {CALG_3DES_112, 0, 16}, {CALG_3DES, 0, 24},       {CALG_RC2, 0, 16},
        {CALG_RC2, 40u << 16, 5}, {CALG_RC4, 0, 16},      {CALG_RC4, 64u << 16, 8}, {CALG_AES_128, 0, 16},
        {CALG_AES_192, 0, 24},    {CALG_AES_256, 0, 32},
    };
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(prov, "", "", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY rsa = 0;
    // The certificate's public key alone is enough to wrap session keys.
    ASSERT_TRUE(CryptImportKey(prov, pub.data(), static_cast<std::uint32_t>(pub.size()), 0, 0, rsa));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Alg);
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGenKey(prov, c.Alg, c.Flags | CRYPT_EXPORTABLE | CRYPT_NO_SALT, key));
        std::uint32_t length = 0;
        ASSERT_TRUE(CryptExportKey(key, rsa, SIMPLEBLOB, 0, nullptr, length));
        // One byte too small: the export fails with ERROR_MORE_DATA and writes the needed size
        // back into shortLength.
        Bytes blob(length - 1);
        std::uint32_t shortLength = length - 1;
        EXPECT_FALSE(CryptExportKey(key, rsa, SIMPLEBLOB, 0, blob.data(), shortLength));
        EXPECT_EQ(GetLastCryptoError(), ERROR_MORE_DATA);
        EXPECT_EQ(shortLength, length);
        blob.resize(length);
        ASSERT_TRUE(CryptExportKey(key, rsa, SIMPLEBLOB, 0, blob.data(), length));
        // Byte 0 is the blob type and byte 1 the version. Bytes 4..7 hold the session algorithm
        // and bytes 8..11 the wrapping algorithm; the wrapped key starts at byte 12.
        EXPECT_EQ(blob[0], SIMPLEBLOB);
        EXPECT_EQ(blob[1], 2);
        EXPECT_EQ(LE32(blob, 4), c.Alg);
        EXPECT_EQ(LE32(blob, 8), CALG_RSA_KEYX);
        Bytes cipher(blob.begin() + 12, blob.end());
        // Reversed to big-endian so that openssl can decrypt it with the user's private key.
        std::reverse(cipher.begin(), cipher.end());
        const Bytes plain = OpenSslFilterPk(cipher);
        EXPECT_EQ(plain.size(), c.Bytes);
        // For the DES family, every key byte must have an odd number of set bits.
        if (c.Alg == CALG_DES || c.Alg == CALG_3DES || c.Alg == CALG_3DES_112) {
            for (std::uint8_t b : plain) {
                EXPECT_EQ(__builtin_popcount(b) % 2, 1) << "DES keys have odd parity";
            }
        }
        CryptDestroyKey(key);
    }
    // A key made without CRYPT_EXPORTABLE stays inside.
    HCRYPTKEY kept = 0;
    ASSERT_TRUE(CryptGenKey(prov, CALG_AES_128, 0, kept));
    std::uint32_t length = 0;
    EXPECT_FALSE(CryptExportKey(kept, rsa, SIMPLEBLOB, 0, nullptr, length));
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_KEY_STATE);
    CryptDestroyKey(kept);
    // A second destroy of the same handle fails with NTE_BAD_KEY.
    EXPECT_FALSE(CryptDestroyKey(kept)) << "a destroyed handle is refused, not touched";
    EXPECT_EQ(GetLastCryptoError(), NTE_BAD_KEY);
    CryptDestroyKey(rsa);
    CryptReleaseContext(prov, 0);
}

TEST_F(CryptoProv, PublicKeyBlobsThatRunPastTheirDataAreRefused) {
    const Bytes good = PublicBlob();
    // An 8-byte header, then 12 bytes of magic, bit length and exponent, then a 128-byte modulus
    // for 1024 bits.
    ASSERT_EQ(good.size(), 20u + 128u);
    EXPECT_EQ(LE32(good, 8), RSA1_MAGIC);
    EXPECT_EQ(LE32(good, 12), 1024u);
    EXPECT_EQ(LE32(good, 16), 65537u);
    // Returns a copy of good with a 32-bit little-endian value written over the four bytes at At.
    auto with = [&good](std::size_t At, std::uint32_t Value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) {
            b[At + i] = static_cast<std::uint8_t>(Value >> (8 * i));
        }
        return b;
    };
    struct TCase {
        const char* What;
        Bytes Blob;
        std::uint32_t Error;
    };
    const TCase cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 20), NTE_BAD_LEN},
        {"modulus cut short", Bytes(good.begin(), good.end() - 1), NTE_BAD_LEN},
        {"bit length past the data", with(12, 2048), NTE_BAD_LEN},
        {"bit length over the limit", with(12, 16392), NTE_BAD_DATA},
        {"bit length of a huge number", with(12, 0xFFFFFFF8u), NTE_BAD_DATA},
        {"bit length not whole bytes", with(12, 1020), NTE_BAD_DATA},
        {"another magic", with(8, 0x32415352), NTE_BAD_DATA},
        {"no exponent", with(16, 0), NTE_BAD_DATA},
        {"another algorithm", with(4, 0x6603), NTE_BAD_ALGID},
        {"too short for a header", Bytes(good.begin(), good.begin() + 6), NTE_BAD_LEN},
    };
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(prov, "", "", PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        HCRYPTKEY key = 0;
        EXPECT_FALSE(
            CryptImportKey(prov, c.Blob.data(), static_cast<std::uint32_t>(c.Blob.size()), 0, 0, key));
        EXPECT_EQ(GetLastCryptoError(), c.Error);
        // A failed import leaves the key handle at 0.
        EXPECT_EQ(key, 0u);
    }
    // Decoding: trailing bytes after the key are no key.
    CERT_PUBLIC_KEY_INFO info;
    info.PublicKey = {0x30, 0x06, 0x02, 0x01, 0x0f, 0x02, 0x01, 0x03, 0x00};
    std::uint32_t length = 0;
    // The refusal already comes on the size query, made with a null buffer.
    EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.data(),
                                   static_cast<std::uint32_t>(info.PublicKey.size()), 0, nullptr, length));
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_BAD_ENCODE);
    CryptReleaseContext(prov, 0);
}

TEST_F(CryptoProv, RsaDecryptionTakesWhatOpensslEncryptsAndNothingElse) {
    TMemoryKey key;
    const Bytes secret = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    WriteFileBytes(Home.Dir / "secret.bin", secret);
    for (const bool oaep : {false, true}) {
        SCOPED_TRACE(oaep);
        // openssl encrypts with the certificate's public key and uses PKCS #1 v1.5 unless -pkeyopt
        // says otherwise.
        std::vector<std::string> argv = {"openssl", "pkeyutl",           "-encrypt", "-certin",
                                         "-inkey",  Kit().P("user.pem"), "-in",      Home.Dir / "secret.bin",
                                         "-out",    Home.Dir / "c.bin"};
        if (oaep) {
            argv.insert(argv.end(), {"-pkeyopt", "rsa_padding_mode:oaep"});
        }
        RunOk(argv);
        Bytes cipher = ReadFileBytes(Home.Dir / "c.bin");
        // Reversed to the platform's little-endian order. cipher keeps this form, and each later
        // attempt starts from a copy of it.
        std::reverse(cipher.begin(), cipher.end());
        Bytes data = cipher;
        auto length = static_cast<std::uint32_t>(data.size());
        // Final is true. length goes in as the cipher size and comes back as the plaintext size,
        // 14 here.
        ASSERT_TRUE(CryptDecrypt(key.Key, 0, true, oaep ? CRYPT_OAEP : 0, data.data(), length));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + length), secret);
        // The other padding, a changed byte, or another length is refused.
        data = cipher;
        length = static_cast<std::uint32_t>(data.size());
        // The copy is refreshed before each attempt because CryptDecrypt works in place.
        EXPECT_FALSE(CryptDecrypt(key.Key, 0, true, oaep ? 0 : CRYPT_OAEP, data.data(), length));
        EXPECT_EQ(GetLastCryptoError(), NTE_BAD_DATA);
        data = cipher;
        data[5] ^= 0x40;
        length = static_cast<std::uint32_t>(data.size());
        EXPECT_FALSE(CryptDecrypt(key.Key, 0, true, oaep ? CRYPT_OAEP : 0, data.data(), length));
        length = static_cast<std::uint32_t>(data.size() - 1);
        // A length one byte short of the cipher is refused with NTE_BAD_LEN.
        EXPECT_FALSE(CryptDecrypt(key.Key, 0, true, 0, data.data(), length));
        EXPECT_EQ(GetLastCryptoError(), NTE_BAD_LEN);
    }
}

TEST_F(CryptoProv, SignaturesOverAReadyDigestVerifyWithOpenssl) {
    TMemoryKey key;
    struct TCase {
        ALG_ID Alg;
        const char* Name;
        std::size_t Size;
    };
    for (const TCase& c :
         {TCase{CALG_MD5, "md5", 16}, TCase{CALG_SHA1, "sha1", 20}, TCase{CALG_SHA_256, "sha256", 32},
          TCase{CALG_SHA_384, "sha384", 48}, TCase{CALG_SHA_512, "sha512", 64}}) {
        SCOPED_TRACE(c.Name);
        Bytes digest(c.Size);
        // A fixed pattern, not a real hash: byte i is i * 13 + 7, so it starts 7, 20, 33. It is
        // signed as a ready digest.
        for (std::size_t i = 0; i < digest.size(); ++i) {
            digest[i] = static_cast<std::uint8_t>(i * 13 + 7);
        }
        HCRYPTHASH hash = 0;
        ASSERT_TRUE(CryptCreateHash(key.Prov, c.Alg, 0, 0, hash));
        // HP_HASHVAL supplies the digest directly and finishes the hash.
        ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0));
        EXPECT_FALSE(CryptHashData(hash, digest.data(), 1, 0)) << "a hash with its value set is finished";
        EXPECT_EQ(GetLastCryptoError(), NTE_BAD_HASH_STATE);
        std::uint32_t length = 0;
        // A size query first, then the signature into a buffer of that size.
        ASSERT_TRUE(CryptSignHashW(hash, key.Spec, nullptr, 0, nullptr, length));
        Bytes signature(length);
        ASSERT_TRUE(CryptSignHashW(hash, key.Spec, nullptr, 0, signature.data(), length));
        CryptDestroyHash(hash);
        // The signature comes out little-endian, and openssl's verify wants big-endian.
        std::reverse(signature.begin(), signature.end());
        WriteFileBytes(Home.Dir / "digest.bin", digest);
        WriteFileBytes(Home.Dir / "sig.bin", signature);
        // digest:<name> tells openssl which digest algorithm the signature must name; exit code 0
        // means it verified.
        const TToolResult r = RunTool({"openssl", "pkeyutl", "-verify", "-certin", "-inkey",
                                       Kit().P("user.pem"), "-pkeyopt", std::string("digest:") + c.Name,
                                       "-in", Home.Dir / "digest.bin", "-sigfile", Home.Dir / "sig.bin"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(key.Prov, CALG_SHA1, 0, 0, hash));
    std::uint32_t length = 0;
    EXPECT_FALSE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, length))
        << "a certificate's key serves as its exchange pair only";
    EXPECT_EQ(GetLastCryptoError(), NTE_NO_KEY);
    CryptDestroyHash(hash);
}

TEST_F(CryptoProv, AFailingRandomSourceGivesNoKeyAtAll) {
    const Bytes pub = PublicBlob();
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(prov, "RandomTest", "", PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY rsa = 0, session = 0, key = 0;
    ASSERT_TRUE(CryptImportKey(prov, pub.data(), static_cast<std::uint32_t>(pub.size()), 0, 0, rsa));
    ASSERT_TRUE(CryptGenKey(prov, CALG_3DES, CRYPT_EXPORTABLE, session));
    // The handle count before the failures; each failed call below must leave it unchanged.
    const std::size_t live = CryptLiveHandleCount();
    {
        // The random source fails only while failing exists and works again after the block.
        TFailingRandom failing;
        for (ALG_ID alg : {CALG_DES, CALG_3DES, CALG_RC2, CALG_RC4, CALG_AES_256}) {
            EXPECT_FALSE(CryptGenKey(prov, alg, CRYPT_EXPORTABLE, key));
            EXPECT_EQ(GetLastCryptoError(), NTE_FAIL);
            EXPECT_EQ(key, 0u);
        }
        // Pair generation for the container fails too, and nothing is written under
        // Keys/RandomTest.
        EXPECT_FALSE(CryptGenKey(prov, AT_KEYEXCHANGE, 1024u << 16, key));
        EXPECT_EQ(GetLastCryptoError(), NTE_FAIL);
        // The buffer is already big enough, so this failure cannot be ERROR_MORE_DATA.
        std::uint32_t length = 12 + 128;
        Bytes blob(length);
        EXPECT_FALSE(CryptExportKey(session, rsa, SIMPLEBLOB, 0, blob.data(), length))
            << "wrapping needs random padding";
        EXPECT_EQ(GetLastCryptoError(), NTE_FAIL);
        EXPECT_EQ(CryptLiveHandleCount(), live);
    }
    EXPECT_TRUE(FilesBelow(Home.Folder() + "/Keys/RandomTest").empty()) << "no pair was stored";
    // The same provider makes a key once the block has ended.
    EXPECT_TRUE(CryptGenKey(prov, CALG_DES, CRYPT_EXPORTABLE, key)) << "the source works again";
    for (HCRYPTKEY k : {rsa, session, key}) {
        CryptDestroyKey(k);
    }
    CryptReleaseContext(prov, 0);
}

} // namespace
