// RSA signatures and public-key blobs against Python's cryptography package and the
// openssl tool: what either signs we verify and what we sign they verify, forged and
// malformed signatures are refused, and blobs and recipient identifiers match vectors
// the script computes from the certificates.
#include "CertTestSupport.h"
#include "CryptoTestUtil.h"
#include "YqCryptUtil.h"
#include "qelCryptoAPI.h"
#include "qelRSA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// A 2048-bit signer with its PKCS #12 file, a second certificate for the same key, a
// key with public exponent 3, and a certificate whose modulus is over the limit.
class Material {
public:
    Material() {
        Kit.SelfSigned("signer", "/CN=Archive Signer/O=Orlum Test", 2048);
        Kit.Pfx("signer", "pw");
        RunOk({"openssl", "req", "-x509", "-new", "-key", Kit.P("signer.key"), "-out", Kit.P("renewed.pem"),
               "-subj", "/CN=Archive Signer Renewed", "-days", "5"});
        RunOk({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-pkeyopt",
               "rsa_keygen_pubexp:3", "-out", Kit.P("e3.key")});
        RunOk({"openssl", "req", "-x509", "-new", "-key", Kit.P("e3.key"), "-out", Kit.P("e3.pem"), "-subj",
               "/CN=Exponent Three", "-days", "5"});
    }
    TCertKit Kit;
};

Material& M() {
    static Material m;
    return m;
}

const char* const AlgNames[] = {"md5", "sha1", "sha256", "sha384", "sha512"};
const ALG_ID AlgIds[] = {CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512};

// An odd last byte, as the cube-root forgery needs.
const Bytes Digest = FromHex("11f6ad8ec52a2984abaafd7c3b516503785c2011");

std::string HexOf(const Bytes& B) {
    return ToHex(B);
}

// The certificate of a file with its store behind it; freed with the object.
class TCertFile {
public:
    explicit TCertFile(const std::string& Path) {
        FStore = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING, CERT_STORE_READONLY_FLAG, Path);
        FCert = CertEnumCertificatesInStore(FStore, nullptr);
    }
    ~TCertFile() {
        CertFreeCertificateContext(FCert);
        CertCloseStore(FStore, 0);
    }
    TCertFile(const TCertFile&) = delete;
    TCertFile& operator=(const TCertFile&) = delete;
    PCCERT_CONTEXT Cert() const { return FCert; }

private:
    HCERTSTORE FStore = nullptr;
    PCCERT_CONTEXT FCert = nullptr;
};

bool Verify(PCCERT_CONTEXT Cert, ALG_ID Alg, const Bytes& Signature, const Bytes& Hash) {
    return VerifyRsaHashSignature(Cert, Alg, Signature.data(), Hash.data(),
                                  static_cast<std::uint32_t>(Signature.size()));
}

// "name hex lax" lines of the script's forge command, up to "end".
struct TForged {
    std::string Name;
    Bytes Signature;
    bool LaxAccepts;
};
std::vector<TForged> Forge(const std::string& Key) {
    std::vector<TForged> out;
    for (const auto& line : RsaOracle("forge " + M().Kit.P(Key) + " " + HexOf(Digest) + "\n")) {
        std::istringstream in(line);
        TForged f;
        std::string hex;
        int lax = 0;
        if (in >> f.Name >> hex >> lax) {
            f.Signature = FromHex(hex);
            f.LaxAccepts = lax != 0;
            out.push_back(f);
        }
    }
    return out;
}

// The signer's public key for the own RSA operation.
TRsaPublicKey SignerKey() {
    TCertFile cert(M().Kit.P("signer.pem"));
    std::array<std::uint8_t, 20> header{};
    std::vector<std::uint8_t> modulus;
    EXPECT_TRUE(ReadRsaPublicKey(cert.Cert(), header, modulus));
    TRsaPublicKey key;
    key.Modulus.assign(modulus.rbegin(), modulus.rend());
    key.ModulusLength = static_cast<std::uint32_t>(modulus.size());
    key.Exponent = {0x01, 0x00, 0x01};
    key.ExponentLength = 3;
    return key;
}

class Rsa : public ::testing::Test {
protected:
    void SetUp() override { (void)M(); }
    void TearDown() override {
        EXPECT_EQ(CertLiveObjectCount(), 0u);
        EXPECT_EQ(CryptLiveHandleCount(), 0u);
    }
    TCryptoHome Home;
};

TEST_F(Rsa, ThePublicOperationTakesOnlyASignatureBlockWithFullPadding) {
    const TRsaPublicKey key = SignerKey();
    std::uint32_t outLength = 0;
    EXPECT_FALSE(RsaPublicDecrypt(key, nullptr, 0, outLength, nullptr));
    EXPECT_EQ(outLength, 256u) << "asking with 0 gives the key size";

    std::map<std::string, bool> expected = {{"good", true}};
    for (const TForged& f : Forge("signer.key")) {
        SCOPED_TRACE(f.Name);
        Bytes data(f.Signature.rbegin(), f.Signature.rend());
        Bytes out(256);
        outLength = 256;
        const bool ok = RsaPublicDecrypt(key, data.data(), static_cast<std::uint32_t>(data.size()), outLength,
                                         out.data());
        // Only a block 00 01 FF...FF 00 payload comes back; a type 2 block, padding of
        // another byte or too short, a missing separator, and numbers at or above the
        // modulus are refused.
        const bool shouldPass = f.Name == "good" || f.Name == "digest_only" || f.Name == "wrong_oid" ||
                                f.Name == "no_null_parameters" || f.Name == "trailing_garbage";
        EXPECT_EQ(ok, shouldPass);
        if (f.Name == "good") {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLength),
                      FromHex("3021300906052b0e03021a05000414" + HexOf(Digest)));
        }
    }

    // Keys whose lengths run past their bytes or over the limits are no keys.
    const Bytes one(256, 0x01);
    struct TCase {
        const char* What;
        TRsaPublicKey Key;
    };
    std::vector<TCase> bad;
    bad.push_back({"modulus length past its bytes", key});
    bad.back().Key.ModulusLength = 257;
    bad.push_back({"exponent length past its bytes", key});
    bad.back().Key.ExponentLength = 4;
    bad.push_back({"exponent 1", key});
    bad.back().Key.Exponent = {0x01};
    bad.back().Key.ExponentLength = 1;
    bad.push_back({"even exponent", key});
    bad.back().Key.Exponent = {0x01, 0x00, 0x00};
    bad.push_back({"exponent over 32 bits", key});
    bad.back().Key.Exponent = {0x01, 0x00, 0x00, 0x00, 0x01};
    bad.back().Key.ExponentLength = 5;
    bad.push_back({"even modulus", key});
    bad.back().Key.Modulus.back() &= 0xFE;
    bad.push_back({"modulus over 12,256 bits", key});
    bad.back().Key.Modulus.assign(MaxRsaModulusBytes + 4, 0xC3);
    bad.back().Key.ModulusLength = MaxRsaModulusBytes + 4;
    for (const TCase& c : bad) {
        SCOPED_TRACE(c.What);
        Bytes out(c.Key.ModulusLength);
        outLength = c.Key.ModulusLength;
        EXPECT_FALSE(RsaPublicDecrypt(c.Key, one.data(), 256, outLength, out.data()));
    }
    Bytes out(256);
    outLength = 256;
    EXPECT_FALSE(RsaPublicDecrypt(key, key.Modulus.data(), 256, outLength, out.data()))
        << "not below the modulus";
    Bytes longer(257, 0);
    longer.back() = 1;
    EXPECT_FALSE(RsaPublicDecrypt(key, longer.data(), 257, outLength, out.data()))
        << "longer than the modulus";
}

TEST_F(Rsa, ForgedAndMalformedSignaturesAreRefused) {
    for (const char* signer : {"signer", "e3"}) {
        SCOPED_TRACE(signer);
        TCertFile cert(M().Kit.P(std::string(signer) + ".pem"));
        bool sawCubeRoot = false;
        for (const TForged& f : Forge(std::string(signer) + ".key")) {
            SCOPED_TRACE(f.Name);
            EXPECT_EQ(Verify(cert.Cert(), CALG_SHA1, f.Signature, Digest), f.Name == "good");
            if (f.Name.rfind("cube_root", 0) == 0) {
                sawCubeRoot = true;
            }
            if (f.Name == "cube_root_digest_at_end") {
                EXPECT_TRUE(f.LaxAccepts)
                    << "made without the private key, it passes a check of the last bytes";
            }
        }
        EXPECT_EQ(sawCubeRoot, std::string(signer) == "e3");
    }
}

TEST_F(Rsa, SignaturesAgreeWithPythonAndOpenssl) {
    TCertFile cert(M().Kit.P("signer.pem"));
    // Theirs, ours to verify.
    std::string commands;
    std::vector<Bytes> digests;
    for (int i = 0; i < 5; ++i) {
        const std::int32_t bytes = CryptHashBits(AlgIds[i]) / 8;
        digests.push_back(PseudoRandomBytes(static_cast<std::size_t>(bytes), 40 + i));
        commands += std::string("sign ") + M().Kit.P("signer.key") + " " + AlgNames[i] + " " +
                    HexOf(digests[i]) + "\n";
    }
    const auto pythonSigs = RsaOracle(commands);
    ASSERT_EQ(pythonSigs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(AlgNames[i]);
        const Bytes sig = FromHex(pythonSigs[i]);
        EXPECT_TRUE(Verify(cert.Cert(), AlgIds[i], sig, digests[i]));
        Bytes flipped = sig;
        flipped[17] ^= 0x04;
        EXPECT_FALSE(Verify(cert.Cert(), AlgIds[i], flipped, digests[i]));
        Bytes otherDigest = digests[i];
        otherDigest[0] ^= 0x80;
        EXPECT_FALSE(Verify(cert.Cert(), AlgIds[i], sig, otherDigest));

        WriteFileBytes(Home.Dir / "d.bin", digests[i]);
        RunOk({"openssl", "pkeyutl", "-sign", "-inkey", M().Kit.P("signer.key"), "-pkeyopt",
               std::string("digest:") + AlgNames[i], "-in", Home.Dir / "d.bin", "-out", Home.Dir / "s.bin"});
        Bytes opensslSig = ReadFileBytes(Home.Dir / "s.bin");
        std::reverse(opensslSig.begin(), opensslSig.end());
        EXPECT_TRUE(Verify(cert.Cert(), AlgIds[i], opensslSig, digests[i]));
    }
    // An identifier that is no hash: false even for a valid signature.
    EXPECT_FALSE(Verify(cert.Cert(), 0x8005, FromHex(pythonSigs[1]), digests[1]));
    Bytes longer = FromHex(pythonSigs[1]);
    longer.push_back(0);
    EXPECT_FALSE(Verify(cert.Cert(), CALG_SHA1, longer, digests[1])) << "longer than the key";

    // Ours, theirs to verify: signed with the key imported with the certificate.
    const Bytes pfx = ReadFileBytes(M().Kit.P("signer.pfx"));
    CRYPT_DATA_BLOB data;
    data.cbData = static_cast<std::uint32_t>(pfx.size());
    data.pbData = pfx.data();
    HCERTSTORE store = PFXImportCertStore(data, "pw", PKCS12_NO_PERSIST_KEY);
    PCCERT_CONTEXT withKey = CertEnumCertificatesInStore(store, nullptr);
    commands.clear();
    for (int i = 0; i < 5; ++i) {
        std::uint32_t length = 0;
        std::vector<std::uint8_t> signature;
        ASSERT_TRUE(SignHashWithCert(withKey, AlgIds[i], digests[i].data(), length, signature));
        ASSERT_EQ(length, 256u);
        EXPECT_TRUE(Verify(cert.Cert(), AlgIds[i], signature, digests[i]));
        commands += std::string("verify ") + M().Kit.P("signer.pem") + " " + AlgNames[i] + " " +
                    HexOf(digests[i]) + " " + HexOf(signature) + "\n";
        Bytes be(signature.rbegin(), signature.rend());
        WriteFileBytes(Home.Dir / "d.bin", digests[i]);
        WriteFileBytes(Home.Dir / "s.bin", be);
        EXPECT_EQ(RunTool({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", M().Kit.P("signer.pem"),
                           "-pkeyopt", std::string("digest:") + AlgNames[i], "-in", Home.Dir / "d.bin",
                           "-sigfile", Home.Dir / "s.bin"})
                      .ExitCode,
                  0);
    }
    EXPECT_EQ(RsaOracle(commands), std::vector<std::string>(5, "ok"));
    // A certificate without its key signs nothing.
    std::uint32_t length = 1;
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(SignHashWithCert(cert.Cert(), CALG_SHA1, Digest.data(), length, signature));
    EXPECT_EQ(length, 0u);
    CertFreeCertificateContext(withKey);
    CertCloseStore(store, 0);
}

TEST_F(Rsa, PublicKeyBlobsAndRecipientIdentifiersMatchTheVectors) {
    RunOk({"python3", ScriptPath("crypto_rsa.py")}, "bigcert " + (Home.Dir / "big.pem") + " 12288\n");
    const auto vectors =
        RsaOracle("pub " + M().Kit.P("signer.pem") + "\npub " + M().Kit.P("e3.pem") + "\npub " +
                  M().Kit.P("renewed.pem") + "\npub " + (Home.Dir / "big.pem") + "\n");
    ASSERT_EQ(vectors.size(), 4u);
    const char* files[] = {"signer.pem", "e3.pem", "renewed.pem", nullptr};
    std::vector<TKeyHash> hashes;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string path = files[i] != nullptr ? M().Kit.P(files[i]) : Home.Dir / "big.pem";
        TCertFile cert(path);
        ASSERT_NE(cert.Cert(), nullptr);
        const std::string blobHex = vectors[i].substr(0, vectors[i].find(' '));
        const std::string spkiSha1 = vectors[i].substr(vectors[i].find(' ') + 1);
        std::vector<std::uint8_t> blob;
        std::uint32_t length = 0;
        ASSERT_TRUE(DecodeCertPublicKey(cert.Cert(), blob, length));
        EXPECT_EQ(length, blob.size());
        EXPECT_EQ(HexOf(blob), blobHex);
        std::array<std::uint8_t, 20> header{};
        std::vector<std::uint8_t> modulus;
        ASSERT_TRUE(ReadRsaPublicKey(cert.Cert(), header, modulus));
        EXPECT_EQ(Bytes(header.begin(), header.end()), Bytes(blob.begin(), blob.begin() + 20));
        EXPECT_EQ(Bytes(modulus.begin(), modulus.end()), Bytes(blob.begin() + 20, blob.end()));
        TKeyHash hash{};
        ASSERT_TRUE(CertPublicKeyHash(cert.Cert(), hash));
        EXPECT_EQ(ToHex(hash.data(), hash.size()), spkiSha1);
        hashes.push_back(hash);
    }
    // openssl's view of the same identifier.
    const std::string spki = RunOk({"openssl", "x509", "-in", M().Kit.P("signer.pem"), "-noout", "-pubkey"});
    WriteFileText(Home.Dir / "pub.pem", spki);
    RunOk({"openssl", "pkey", "-pubin", "-in", Home.Dir / "pub.pem", "-outform", "DER", "-out",
           Home.Dir / "pub.der"});
    std::uint8_t sha[20];
    const Bytes der = ReadFileBytes(Home.Dir / "pub.der");
    Sha1Buffer(sha, der.data(), der.size());
    EXPECT_EQ(Bytes(sha, sha + 20), Bytes(hashes[0].begin(), hashes[0].end()));
    EXPECT_EQ(hashes[0], hashes[2]) << "a certificate re-issued for the same key has the same identifier";
    EXPECT_NE(hashes[0], hashes[1]) << "another key, another identifier";

    // A modulus over what the own operation holds verifies nothing.
    TCertFile big(Home.Dir / "big.pem");
    EXPECT_FALSE(Verify(big.Cert(), CALG_SHA1, Bytes(1536, 0x01), Digest));
}

} // namespace
