// Where the user's certificate stores and key containers are kept, and how private
// keys are kept there: encrypted PKCS #8 under a random protection key that only the
// user can read, so that no private key is ever written in the clear. They belong to
// the user, not to the program's settings: they live beside the settings folder, so
// that resetting the settings never takes a private key with it.
#include "cryptoapi/CryptoInternal.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

std::mutex FolderLock;
std::string FolderOverride;

constexpr const char* ProtectionKeyFile = "protect.key";
constexpr std::size_t ProtectionKeyBytes = 32;
// A key file holds one encrypted RSA key of at most 16,384 bits in PEM.
constexpr std::size_t MaxKeyFileSize = 64 * 1024;
// Longer names would not fit a file name once written in hex.
constexpr std::size_t MaxNameBytes = 120;

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] == '/') {
        return pw.pw_dir;
    }
    return {};
}

std::string DefaultFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/VeskCrypto";
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config/VeskCrypto";
}

// mkdir -p, each folder made here private to the user.
bool MakeFolders(const std::string& Path) {
    if (Path.empty()) {
        return false;
    }
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = Path.find('/', pos + 1);
        partial = Path.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string KeyFileName(std::uint32_t KeySpec) {
    return KeySpec == AT_SIGNATURE ? "signature.key" : "exchange.key";
}

std::string ContainerFolder(const std::string& Name, bool Create) {
    const std::string safe = SafeFolderName(Name);
    const std::string root = DataFolder(Create);
    if (safe.empty() || root.empty()) {
        return {};
    }
    if (Create && !MakeFolders(root + "/Keys")) {
        return {};
    }
    return root + "/Keys/" + safe;
}

// The protection key as the pass phrase of the key files (64 hex digits), made on first
// use. The caller wipes it.
bool ProtectionKey(std::string& Pass, bool Create) {
    Pass.clear();
    const std::string root = DataFolder(Create);
    if (root.empty()) {
        return false;
    }
    const std::string path = root + "/" + ProtectionKeyFile;
    if (ReadSmallFile(path, Pass, 256)) {
        if (Pass.size() == ProtectionKeyBytes * 2) {
            return true;
        }
        OPENSSL_cleanse(Pass.data(), Pass.size());
        Pass.clear();
        return false;
    }
    if (!Create) {
        return false;
    }
    std::uint8_t raw[ProtectionKeyBytes];
    if (RAND_priv_bytes(raw, sizeof raw) != 1) {
        ERR_clear_error();
        return false; // never a key from a failed random source
    }
    std::string hex = HexOf(raw, sizeof raw);
    OPENSSL_cleanse(raw, sizeof raw);
    // Made aside and linked into place, so that two first starts agree on one key.
    char tmp[4096];
    std::snprintf(tmp, sizeof tmp, "%s/.protect-XXXXXX", root.c_str());
    const int fd = ::mkstemp(tmp);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (ok && ::link(tmp, path.c_str()) != 0 && errno != EEXIST) {
            ok = false;
        }
        ::unlink(tmp);
    }
    OPENSSL_cleanse(hex.data(), hex.size());
    return ok && ReadSmallFile(path, Pass, 256) && Pass.size() == ProtectionKeyBytes * 2;
}

} // namespace

std::string CryptoDataFolder() {
    {
        std::lock_guard<std::mutex> guard(FolderLock);
        if (!FolderOverride.empty()) {
            return FolderOverride;
        }
    }
    return DefaultFolder();
}

void SetCryptoDataFolder(const std::string& Folder) {
    std::lock_guard<std::mutex> guard(FolderLock);
    FolderOverride = Folder;
    while (FolderOverride.size() > 1 && FolderOverride.back() == '/') {
        FolderOverride.pop_back();
    }
}

namespace cryptoapi_detail {

std::string DataFolder(bool Create) {
    const std::string folder = CryptoDataFolder();
    if (folder.empty()) {
        return {};
    }
    if (Create && !MakeFolders(folder)) {
        return {};
    }
    return folder;
}

std::string SafeFolderName(const std::string& Name) {
    if (Name.empty() || Name.size() > MaxNameBytes) {
        return {};
    }
    bool plain = Name[0] != '.' && Name[0] != '~';
    for (const char c : Name) {
        const auto u = static_cast<unsigned char>(c);
        plain = plain && (std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.');
    }
    if (plain) {
        return Name;
    }
    std::string hex = "~";
    static const char* digits = "0123456789abcdef";
    for (const char c : Name) {
        const auto u = static_cast<unsigned char>(c);
        hex += digits[u >> 4];
        hex += digits[u & 15];
    }
    return hex;
}

bool WriteFileAtomically(const std::string& Path, const std::string& Data) {
    std::string tmp = Path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data()); // mode 0600
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < Data.size()) {
        const ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), Path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& Path, std::string& Data, std::size_t Limit) {
    Data.clear();
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > Limit) {
        ::close(fd);
        return false;
    }
    Data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < Data.size()) {
        const ssize_t n = ::read(fd, Data.data() + done, Data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    Data.resize(done);
    return true;
}

bool ContainerExists(const std::string& Name) {
    const std::string folder = ContainerFolder(Name, false);
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateContainer(const std::string& Name) {
    const std::string folder = ContainerFolder(Name, true);
    return !folder.empty() && ::mkdir(folder.c_str(), 0700) == 0;
}

void RemoveContainer(const std::string& Name) {
    const std::string folder = ContainerFolder(Name, false);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

bool StoreContainerKey(const std::string& Name, std::uint32_t KeySpec, EVP_PKEY* Key) {
    if (!ContainerExists(Name)) {
        return Fail(NTE_BAD_KEYSET, false);
    }
    std::string pass;
    if (!ProtectionKey(pass, true)) {
        return Fail(NTE_FAIL, false);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const bool encoded =
        bio && PEM_write_bio_PKCS8PrivateKey(bio.get(), Key, EVP_aes_256_cbc(), pass.data(),
                                             static_cast<int>(pass.size()), nullptr, nullptr) == 1;
    OPENSSL_cleanse(pass.data(), pass.size());
    if (!encoded) {
        ERR_clear_error();
        return Fail(NTE_FAIL, false); // the random salt or IV could not be had, among others
    }
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    const std::string pem(data, static_cast<std::size_t>(len));
    if (!WriteFileAtomically(ContainerFolder(Name, false) + "/" + KeyFileName(KeySpec), pem)) {
        return Fail(NTE_FAIL, false);
    }
    return true;
}

PKeyPtr LoadContainerKey(const std::string& Name, std::uint32_t KeySpec) {
    if (!ContainerExists(Name)) {
        return Fail<PKeyPtr>(NTE_BAD_KEYSET, nullptr);
    }
    std::string pem;
    const std::string path = ContainerFolder(Name, false) + "/" + KeyFileName(KeySpec);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return Fail<PKeyPtr>(NTE_NO_KEY, nullptr);
    }
    if (!ReadSmallFile(path, pem, MaxKeyFileSize)) {
        return Fail<PKeyPtr>(NTE_BAD_KEY, nullptr);
    }
    std::string pass;
    if (!ProtectionKey(pass, false)) {
        return Fail<PKeyPtr>(NTE_BAD_KEY, nullptr);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    PKeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()) : nullptr);
    OPENSSL_cleanse(pass.data(), pass.size());
    ERR_clear_error();
    if (!key) {
        return Fail<PKeyPtr>(NTE_BAD_KEY, nullptr);
    }
    return key;
}

std::string NewContainerName() {
    std::uint8_t raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        ERR_clear_error();
        return {};
    }
    return "vesk-" + HexOf(raw, sizeof raw);
}

} // namespace cryptoapi_detail
} // namespace vesk
