// Helpers of the certificate tests: keys, certificates and PKCS #12 files made by the
// openssl tool, a private folder for the user's stores and key containers, and a
// random source that fails.
#pragma once

#include "TestSupport.h"
#include "cryptoapi/CryptoApi.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::test {

// Runs a tool and returns its output; a failure fails the test by an exception.
inline std::string RunOk(const std::vector<std::string>& Argv, const std::string& Input = "") {
    const TToolResult r = RunTool(Argv, "", Input);
    if (r.ExitCode != 0) {
        throw std::runtime_error(Argv[0] + " failed: " + r.Output);
    }
    return r.Output;
}

// Runs tests/scripts/crypto_rsa.py over Commands (one per line) and returns its lines.
inline std::vector<std::string> RsaOracle(const std::string& Commands) {
    const std::string out = RunOk({"python3", ScriptPath("crypto_rsa.py")}, Commands);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string::npos) {
            end = out.size();
        }
        lines.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Keys and certificates by name in a folder of their own: "<name>.key", "<name>.pem".
class TCertKit {
public:
    std::string P(const std::string& File) const { return Dir / File; }

    // A self-signed certification authority (or any self-signed certificate).
    void SelfSigned(const std::string& Name, const std::string& Subject, int Bits = 1024, int Days = 30,
                    const std::vector<std::string>& Extra = {}) {
        std::vector<std::string> argv = {"openssl",
                                         "req",
                                         "-x509",
                                         "-newkey",
                                         "rsa:" + std::to_string(Bits),
                                         "-nodes",
                                         "-keyout",
                                         P(Name + ".key"),
                                         "-out",
                                         P(Name + ".pem"),
                                         "-subj",
                                         Subject,
                                         "-days",
                                         std::to_string(Days)};
        argv.insert(argv.end(), Extra.begin(), Extra.end());
        RunOk(argv);
    }
    // A certificate for a new key (or for the key of KeyOf when given), issued by Issuer.
    void Issued(const std::string& Name, const std::string& Subject, const std::string& Issuer, int Days = 20,
                const std::string& KeyOf = "") {
        const std::string key = KeyOf.empty() ? P(Name + ".key") : P(KeyOf + ".key");
        if (KeyOf.empty()) {
            RunOk({"openssl", "req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", key, "-out",
                   P(Name + ".csr"), "-subj", Subject});
        } else {
            RunOk({"openssl", "req", "-new", "-key", key, "-out", P(Name + ".csr"), "-subj", Subject});
        }
        RunOk({"openssl", "x509", "-req", "-in", P(Name + ".csr"), "-CA", P(Issuer + ".pem"), "-CAkey",
               P(Issuer + ".key"), "-set_serial", std::to_string(++FSerial), "-out", P(Name + ".pem"),
               "-days", std::to_string(Days)});
        if (!KeyOf.empty()) {
            RunOk({"cp", key, P(Name + ".key")});
        }
    }
    // "<name>.pfx" of a certificate and its key, in the current or the legacy encryption.
    void Pfx(const std::string& Name, const std::string& Password, bool Legacy = false) {
        std::vector<std::string> argv = {"openssl",        "pkcs12",   "-export",         "-in",
                                         P(Name + ".pem"), "-inkey",   P(Name + ".key"),  "-out",
                                         P(Name + ".pfx"), "-passout", "pass:" + Password};
        if (Legacy) {
            argv.push_back("-legacy");
        }
        RunOk(argv);
    }
    // Puts the certificates of "<name>.pfx" into the user's system store Store, with
    // their key when WithKey.
    void Install(const std::string& Name, const std::string& Password, const std::string& Store,
                 bool WithKey) const {
        const Bytes blob = ReadFileBytes(P(Name + ".pfx"));
        CRYPT_DATA_BLOB data;
        data.cbData = static_cast<std::uint32_t>(blob.size());
        data.pbData = const_cast<std::uint8_t*>(blob.data());
        HCERTSTORE from = PFXImportCertStore(data, Password, WithKey ? 0 : PKCS12_NO_PERSIST_KEY);
        ASSERT_NE(from, nullptr);
        HCERTSTORE to = CertOpenSystemStoreW(0, Store);
        ASSERT_NE(to, nullptr);
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(from, c)) != nullptr) {
            ASSERT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        }
        CertCloseStore(to, 0);
        CertCloseStore(from, 0);
    }
    Bytes Der(const std::string& Name) const {
        RunOk({"openssl", "x509", "-in", P(Name + ".pem"), "-outform", "DER", "-out", P(Name + ".der")});
        return ReadFileBytes(P(Name + ".der"));
    }
    // The SHA-1 thumbprint as openssl prints it, as raw bytes.
    std::string Thumbprint(const std::string& Name) const {
        const std::string r =
            RunOk({"openssl", "x509", "-in", P(Name + ".pem"), "-noout", "-fingerprint", "-sha1"});
        const std::string hex = r.substr(r.find('=') + 1);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }

    TTempDir Dir;

private:
    int FSerial = 100;
};

// The user's stores and key containers in a private folder, and no trust anchors of the
// machine, for the life of the object.
class TCryptoHome {
public:
    TCryptoHome() {
        SetCryptoDataFolder(Folder());
        SetTrustAnchorsFile(Dir / "no-anchors.pem");
    }
    ~TCryptoHome() {
        SetCryptoDataFolder("");
        SetTrustAnchorsFile("");
    }
    TCryptoHome(const TCryptoHome&) = delete;
    TCryptoHome& operator=(const TCryptoHome&) = delete;
    std::string Folder() const { return Dir / "crypto"; }

    TTempDir Dir;
};

// The library's random source fails for the life of the object. The library keeps the
// old way of replacing its random source for this (deprecated since 3.0).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class TFailingRandom {
public:
    TFailingRandom() : FOld(RAND_get_rand_method()) { RAND_set_rand_method(&FailMethod()); }
    ~TFailingRandom() { RAND_set_rand_method(FOld); }
    TFailingRandom(const TFailingRandom&) = delete;
    TFailingRandom& operator=(const TFailingRandom&) = delete;

private:
    static int Fail(unsigned char*, int) { return 0; }
    static int Status() { return 0; }
    static RAND_METHOD& FailMethod() {
        static RAND_METHOD m = {nullptr, Fail, nullptr, nullptr, Fail, Status};
        return m;
    }
    const RAND_METHOD* FOld;
};
#pragma GCC diagnostic pop

// Every regular file below Folder.
inline std::vector<std::string> FilesBelow(const std::string& Folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path().string());
        }
    }
    return files;
}

} // namespace vesk::test
