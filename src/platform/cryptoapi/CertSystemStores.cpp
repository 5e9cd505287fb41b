// The current user's system stores, one folder each below the stand-in's data folder,
// and the machine's trust anchors shown in "Root".
#include "cryptoapi/CryptoInternal.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

// Name is the spelling used for the folder and for enumeration; Localized is what
// CryptFindLocalizedName returns.
struct TKnownStore {
    const char* Name;
    const char* Localized;
};
// The usual stores of a user, in the order the platform lists them.
constexpr TKnownStore KnownStores[] = {
    {"MY", "Personal"},
    {"Root", "Trusted Root Certification Authorities"},
    {"Trust", "Enterprise Trust"},
    {"CA", "Intermediate Certification Authorities"},
    {"TrustedPublisher", "Trusted Publishers"},
    {"Disallowed", "Untrusted Certificates"},
    {"AddressBook", "Other People"},
    {"TrustedPeople", "Trusted People"},
};

// More files than this in one store folder are not read.
constexpr std::size_t MaxStoreFiles = 10000;
// Limit handed to ReadSmallFile for a .prov file; a larger file yields no key information.
constexpr std::size_t MaxProvFileSize = 4096;

// Lowers each byte on its own; the callers use it for case-insensitive name comparisons.
std::string Lower(std::string S) {
    for (char& c : S) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return S;
}

// Rejects empty names, names over 120 bytes, names starting with a dot (so "." and ".." as well)
// and names containing a slash or an embedded NUL.
bool ValidStoreName(const std::string& Name) {
    return !Name.empty() && Name.size() <= 120 && Name[0] != '.' && Name.find('/') == std::string::npos &&
           Name.find('\0') == std::string::npos;
}

// Entries starting with a dot are skipped and the rest are sorted, so files are read and stores
// listed in a stable order; a folder that cannot be opened gives an empty list.
std::vector<std::string> ListFolder(const std::string& Folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Empty when there is no data folder or when Stores cannot be made. With Create, the folder is
// made with mode 0700, and one that already exists is fine.
std::string StoresFolder(bool Create) {
    const std::string root = DataFolder(Create);
    if (root.empty()) {
        return {};
    }
    const std::string folder = root + "/Stores";
    if (Create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return folder;
}

// The folder name of a store: the usual spelling of a well-known store, else an
// existing folder that differs only in case, else the name made safe.
std::string StoreFolderName(const std::string& Name) {
    // Well-known names match regardless of case, so "root" and "ROOT" both resolve to the folder
    // "Root".
    for (const auto& k : KnownStores) {
        if (Lower(Name) == Lower(k.Name)) {
            return k.Name;
        }
    }
    const std::string safe = SafeFolderName(Name);
    // StoresFolder(false) creates nothing; if there is no stores folder, the listing is empty and
    // the safe name is used as it is.
    for (const auto& existing : ListFolder(StoresFolder(false))) {
        if (Lower(existing) == Lower(safe)) {
            return existing;
        }
    }
    return safe;
}

// Decided by the text after the last dot, regardless of case: "a.CER" and "b.pem" are accepted,
// while "cer" and "a.txt" are not.
bool CertificateFileName(const std::string& Name) {
    const auto dot = Name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = Lower(Name.substr(dot));
    return ext == ".cer" || ext == ".crt" || ext == ".der" || ext == ".pem";
}

// Reads key=value lines; unknown keys and lines without '=' are skipped, and the numeric fields go
// through strtoul, so a value that is not a number becomes 0. Without a Container line the file
// counts as absent.
std::optional<CRYPT_KEY_PROV_INFO> ReadProvInfo(const std::string& Path) {
    std::string text;
    if (!ReadSmallFile(Path, text, MaxProvFileSize)) {
        return std::nullopt;
    }
    CRYPT_KEY_PROV_INFO info;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        // Moves past the newline; at the end of the text this steps one past the size, which ends
        // the loop.
        pos = end + 1;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        const auto number = [&value] {
            return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        };
        if (key == "Container") {
            info.ContainerName = value;
        } else if (key == "Provider") {
            info.ProvName = value;
        } else if (key == "ProviderType") {
            info.ProvType = number();
        } else if (key == "Flags") {
            info.Flags = number();
        } else if (key == "KeySpec") {
            info.KeySpec = number();
        }
    }
    if (info.ContainerName.empty()) {
        return std::nullopt;
    }
    return info;
}

// Writes the lines in the form ReadProvInfo reads back, one key per line, with the numbers in
// decimal.
std::string ProvInfoText(const CRYPT_KEY_PROV_INFO& Info) {
    return "Container=" + Info.ContainerName + "\nProvider=" + Info.ProvName +
           "\nProviderType=" + std::to_string(Info.ProvType) + "\nFlags=" + std::to_string(Info.Flags) +
           "\nKeySpec=" + std::to_string(Info.KeySpec) + "\n";
}

// --- The machine's trust anchors --------------------------------------------------------

std::mutex AnchorLock;
// The anchor state is shared across threads and guarded by AnchorLock: the configured file, the
// file the cached certificates came from and the cached certificates themselves.
std::string AnchorOverride;
std::string AnchorLoadedFrom;
bool AnchorLoaded = false;
std::vector<X509Ptr> AnchorCerts;

// Called with AnchorLock held. The file set through SetTrustAnchorsFile comes first, then a
// non-empty value of OpenSSL's certificate-file environment variable, then OpenSSL's built-in
// default file.
std::string AnchorFile() {
    if (!AnchorOverride.empty()) {
        return AnchorOverride;
    }
    if (const char* env = std::getenv(X509_get_default_cert_file_env()); env != nullptr && env[0] != '\0') {
        return env;
    }
    return X509_get_default_cert_file();
}

// The file is reread only when its name differs from the one last loaded; a read that fails leaves
// the cache empty but still marked as loaded, so it is not retried until the name changes. Callers
// get new references they own.
std::vector<X509Ptr> Anchors() {
    std::lock_guard<std::mutex> guard(AnchorLock);
    const std::string file = AnchorFile();
    if (!AnchorLoaded || file != AnchorLoadedFrom) {
        AnchorCerts.clear();
        if (ReadCertificateFile(file, X509_ASN_ENCODING, AnchorCerts) != 0) {
            AnchorCerts.clear();
        }
        AnchorLoadedFrom = file;
        AnchorLoaded = true;
    }
    std::vector<X509Ptr> copies;
    for (const auto& c : AnchorCerts) {
        copies.push_back(UpRef(c.get()));
    }
    return copies;
}

// Reads every certificate file of Folder and, with WithAnchors, the machine's anchors after them.
// Duplicates are found by thumbprint and only the first copy is kept, so a file copy of an anchor
// enters as an ordinary, deletable entry. An empty Folder lists nothing, which leaves only the
// anchors.
std::vector<TCertEntry> ReadStoreFolder(const std::string& Folder, bool WithAnchors) {
    std::vector<TCertEntry> entries;
    std::vector<std::string> seen; // thumbprints in hex
    const auto take = [&](X509Ptr Cert, const std::string& Source, bool Shared, bool Anchor) {
        std::uint8_t print[20];
        if (!Thumbprint(Cert.get(), print)) {
            return;
        }
        const std::string hex = HexOf(print, 20);
        if (std::find(seen.begin(), seen.end(), hex) != seen.end()) {
            return;
        }
        seen.push_back(hex);
        TCertEntry e;
        e.Cert = std::move(Cert);
        e.SourceFile = Source;
        e.SharedSource = Shared;
        e.Anchor = Anchor;
        if (!Anchor) {
            // The key information lives next to the certificate in a file named by its thumbprint
            // in hex, the same name CertAddCertificateContextToStore writes.
            e.ProvInfo = ReadProvInfo(Folder + "/" + hex + ".prov");
        }
        entries.push_back(std::move(e));
    };
    const auto names = ListFolder(Folder);
    std::size_t files = 0;
    for (const auto& name : names) {
        // Only files with a certificate extension are counted, so the cap applies to the
        // certificate files and not to other entries in the folder.
        if (!CertificateFileName(name) || ++files > MaxStoreFiles) {
            continue;
        }
        std::vector<X509Ptr> certs;
        const std::string path = Folder + "/" + name;
        if (ReadCertificateFile(path, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certs) != 0) {
            continue; // a file the user left there that is no certificate
        }
        // A file holding several certificates is marked shared, and CertDeleteCertificateFromStore
        // then refuses to delete any certificate read from it.
        const bool shared = certs.size() > 1;
        for (auto& c : certs) {
            take(std::move(c), path, shared, false);
        }
    }
    if (WithAnchors) {
        for (auto& c : Anchors()) {
            take(std::move(c), {}, false, true);
        }
    }
    return entries;
}

} // namespace

// The next call to Anchors sees a different file name and reloads; an empty name falls back to the
// environment variable or the default file.
void SetTrustAnchorsFile(const std::string& FileName) {
    std::lock_guard<std::mutex> guard(AnchorLock);
    AnchorOverride = FileName;
}

namespace cryptoapi_detail {

// Needs the current-user flag and a valid name. The folder is not created here; with
// CERT_STORE_OPEN_EXISTING_FLAG a missing folder fails with ERROR_FILE_NOT_FOUND, even for Root.
// Without that flag, a missing folder opens an empty store, except Root, which still shows the
// anchors.
HCERTSTORE OpenSystemStore(const std::string& Name, std::uint32_t Flags) {
    if ((Flags & CERT_SYSTEM_STORE_CURRENT_USER) == 0 || !ValidStoreName(Name)) {
        return Fail<HCERTSTORE>(E_INVALIDARG, nullptr);
    }
    const bool readOnly = (Flags & CERT_STORE_READONLY_FLAG) != 0;
    const std::string stores = StoresFolder(false);
    const std::string folderName = StoreFolderName(Name);
    if (folderName.empty()) {
        return Fail<HCERTSTORE>(E_INVALIDARG, nullptr);
    }
    // Without a data folder there is no folder path, so exists is false and the store opens
    // without the certificates of any folder.
    const std::string folder = stores.empty() ? std::string() : stores + "/" + folderName;
    struct stat st {};
    const bool exists = !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && (Flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0) {
        return Fail<HCERTSTORE>(ERROR_FILE_NOT_FOUND, nullptr);
    }
    // Compared with the normalised folder name, so any spelling of "root" gets the anchors.
    const bool root = folderName == "Root";
    std::vector<TCertEntry> entries;
    if (exists) {
        entries = ReadStoreFolder(folder, root);
    } else if (root) {
        entries = ReadStoreFolder({}, true);
    }
    // The folder itself is made by the first addition.
    return PublishStore(std::move(entries), readOnly, folderName);
}

} // namespace cryptoapi_detail

// Reports the well-known stores first, in table order, then every other store folder in sorted
// order. A callback that returns false stops the listing, and the call still returns true.
bool CertEnumSystemStore(std::uint32_t Flags, const std::function<bool(const std::string& Name)>& Callback) {
    if ((Flags & CERT_SYSTEM_STORE_CURRENT_USER) == 0 || !Callback) {
        return Fail(E_INVALIDARG, false);
    }
    std::vector<std::string> names;
    for (const auto& k : KnownStores) {
        names.emplace_back(k.Name);
    }
    for (const auto& folder : ListFolder(StoresFolder(false))) {
        const bool known = std::any_of(std::begin(KnownStores), std::end(KnownStores),
                                       [&](const TKnownStore& k) { return folder == k.Name; });
        if (known) {
            continue;
        }
        // The folder name must be '~' followed by whole pairs of hex digits, so its length is odd;
        // for example "~4142" is reported as the two bytes 0x41 0x42. A folder whose pairs do not
        // all parse is left out.
        if (folder[0] == '~') {
            // A name that had to be written in hex.
            std::string name;
            bool ok = (folder.size() % 2) == 1;
            for (std::size_t i = 1; ok && i + 1 < folder.size(); i += 2) {
                char* end = nullptr;
                const std::string pair = folder.substr(i, 2);
                const long v = std::strtol(pair.c_str(), &end, 16);
                ok = end == pair.c_str() + 2;
                name += static_cast<char>(v);
            }
            if (ok) {
                names.push_back(name);
            }
        } else {
            names.push_back(folder);
        }
    }
    for (const auto& n : names) {
        if (!Callback(n)) {
            break;
        }
    }
    SetLastError(0);
    return true;
}

// Matched regardless of case; an unknown name gives an empty string.
std::string CryptFindLocalizedName(const std::string& Name) {
    for (const auto& k : KnownStores) {
        if (Lower(Name) == Lower(k.Name)) {
            return k.Localized;
        }
    }
    return {};
}

// Adds by thumbprint, comparing only against certificates not marked deleted. With
// CERT_STORE_ADD_NEW a duplicate fails with CRYPT_E_EXISTS, with CERT_STORE_ADD_USE_EXISTING the
// stored one is returned, and the other dispositions in the range replace it unless it is an
// anchor. Added, when given, receives a new reference.
bool CertAddCertificateContextToStore(HCERTSTORE Store, PCCERT_CONTEXT Context, std::uint32_t Disposition,
                                      PCCERT_CONTEXT* Added) {
    if (Added != nullptr) {
        *Added = nullptr;
    }
    if (Disposition < CERT_STORE_ADD_NEW || Disposition > CERT_STORE_ADD_ALWAYS) {
        return Fail(E_INVALIDARG, false);
    }
    X509Ptr cert;
    std::optional<CRYPT_KEY_PROV_INFO> provInfo;
    // The snapshot takes the registry lock itself, so it is made before the lock below is taken.
    if (!SnapshotContext(Context, cert, nullptr, &provInfo)) {
        return Fail(E_INVALIDARG, false);
    }
    std::uint8_t print[20];
    if (!Thumbprint(cert.get(), print)) {
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    const std::string hex = HexOf(print, 20);

    auto& r = CertRegistry();
    std::unique_lock<std::mutex> guard(r.Lock);
    TCertStore* s = FindStore(Store);
    if (s == nullptr || !s->HandleOpen) {
        return Fail(E_INVALIDARG, false);
    }
    if (s->ReadOnly) {
        return Fail(E_ACCESSDENIED, false);
    }
    TCertContext* existing = nullptr;
    for (const auto& c : s->Certs) {
        std::uint8_t p[20];
        if (!c->Deleted && Thumbprint(c->Cert.get(), p) && std::memcmp(p, print, 20) == 0) {
            existing = c.get();
            break;
        }
    }
    if (existing != nullptr && Disposition == CERT_STORE_ADD_NEW) {
        return Fail(CRYPT_E_EXISTS, false);
    }
    // The existing context is returned with a new reference, and nothing is written.
    if (existing != nullptr && Disposition == CERT_STORE_ADD_USE_EXISTING) {
        if (Added != nullptr) {
            ++existing->Refs;
            *Added = existing;
        }
        SetLastError(0);
        return true;
    }
    if (existing != nullptr && existing->Anchor) {
        return Fail(E_ACCESSDENIED, false);
    }
    std::string source;
    // Only a store with a folder writes anything. The certificate is written as DER to
    // <thumbprint>.cer, and the .prov file beside it is written or removed, so key information
    // left from an earlier certificate cannot attach to this one.
    if (!s->Folder.empty()) {
        // A system store: the certificate and where its key lives go to its folder.
        const std::string stores = StoresFolder(true);
        const std::string folder = stores.empty() ? std::string() : stores + "/" + s->Folder;
        if (folder.empty() || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
            return Fail(CRYPT_E_FILE_ERROR, false);
        }
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert.get(), &der);
        if (n <= 0) {
            ERR_clear_error();
            return Fail(CRYPT_E_BAD_ENCODE, false);
        }
        const std::string data(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        source = folder + "/" + hex + ".cer";
        const std::string provPath = folder + "/" + hex + ".prov";
        // All files are written before anything changes in memory, so a write error returns with
        // the in-memory store untouched.
        if (!WriteFileAtomically(source, data) ||
            (provInfo ? !WriteFileAtomically(provPath, ProvInfoText(*provInfo))
                      : (::unlink(provPath.c_str()) != 0 && errno != ENOENT))) {
            return Fail(CRYPT_E_FILE_ERROR, false);
        }
    }
    if (existing != nullptr) {
        // The replaced entry is only marked deleted and not removed, so contexts callers still
        // hold for it stay valid until the store goes.
        existing->Deleted = true;
    }
    auto ctx = std::make_unique<TCertContext>();
    ctx->Store = s;
    ctx->Cert = std::move(cert);
    ctx->ProvInfo = provInfo;
    ctx->SourceFile = source;
    TCertContext* added = ctx.get();
    s->Certs.push_back(std::move(ctx));
    // Registering the new context in the registry is what lets FindContext accept it.
    r.Contexts.insert(added);
    if (Added != nullptr) {
        ++added->Refs;
        *Added = added;
    }
    SetLastError(0);
    return true;
}

// Consumes the caller's reference whenever the context is found with Refs above zero, whether or
// not the deletion succeeds. A store opened read-only, an anchor or a certificate from a shared
// file gives E_ACCESSDENIED, and one already deleted gives CRYPT_E_NOT_FOUND.
bool CertDeleteCertificateFromStore(PCCERT_CONTEXT Context) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr || c->Refs <= 0) {
        return Fail(E_INVALIDARG, false);
    }
    TCertStore* s = c->Store;
    std::uint32_t error = 0;
    if (c->Deleted) {
        error = CRYPT_E_NOT_FOUND;
    } else if (s->ReadOnly || c->Anchor || c->SharedSource) {
        // A file that holds other certificates too stays as the user made it.
        error = E_ACCESSDENIED;
    } else {
        if (!s->Folder.empty() && !c->SourceFile.empty()) {
            std::uint8_t print[20];
            // A certificate file that is already gone counts as deleted; the .prov file beside it
            // is removed on a best-effort basis and any error from that is ignored.
            if (::unlink(c->SourceFile.c_str()) != 0 && errno != ENOENT) {
                error = CRYPT_E_FILE_ERROR;
            } else if (Thumbprint(c->Cert.get(), print)) {
                const std::string folder = c->SourceFile.substr(0, c->SourceFile.rfind('/'));
                ::unlink((folder + "/" + HexOf(print, 20) + ".prov").c_str());
            }
        }
        if (error == 0) {
            c->Deleted = true;
        }
    }
    // The reference goes whatever the outcome, as on the platform.
    --c->Refs;
    // This may free the store and c with it, once the handle is closed and this was the last
    // reference, so neither may be used afterwards.
    CollectIfUnused(s);
    SetLastError(error);
    return error == 0;
}

} // namespace vesk
