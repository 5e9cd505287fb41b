// Both ".vkc" readers on a file taken from the input, decrypted with the password
// "vesk" into a private folder (on /dev/shm where there is one, so that flushing the
// output costs nothing). Input layout: one byte of options, then the file.
//   bit 0: the first form's reader, else the current one;
//   bit 1: the check block stays as it is; otherwise its stored bytes are taken as the
//          plain check bytes and encrypted under "vesk" with their CRC beside them (and
//          the current form's header CRC is made right), so that inputs reach the data;
//   bit 2: the progress procedure cancels at its first call.
#include "FuzzSupport.h"
#include "LbCipher.h"
#include "YqCryptUtil.h"
#include "qelDeriveKeys.h"
#include "qelFileDecryptDeprecated.h"
#include "qelFileEncryptUtil.h"
#include "rtl/Endian.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vesk;

namespace {

const std::string Password = "vesk";

void RemoveFolder();

const std::string& Folder() {
    static const std::string folder = [] {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
        }
        std::string pattern = base + "/vesk-fuzz-vkc-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return pattern;
    }();
    // Registered once the name exists, so that it runs while the name still lives.
    static const bool registered = std::atexit(RemoveFolder) == 0;
    (void)registered;
    return folder;
}

// Everything in the folder: the input and what a run left.
void EmptyFolder() {
    if (DIR* d = ::opendir(Folder().c_str())) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
        for (const auto& n : names) {
            ::unlink((Folder() + "/" + n).c_str());
        }
    }
}

void RemoveFolder() {
    EmptyFolder();
    ::rmdir(Folder().c_str());
}

const std::uint8_t* CheckKey() {
    static std::uint8_t key[40] = {};
    static const bool made = [] {
        DeriveKeyFromPassword(PasswordToBytes(Password), key, 32);
        return true;
    }();
    (void)made;
    return key;
}

std::uint32_t Crc(const std::uint8_t* Data, std::size_t Count) {
    return static_cast<std::uint32_t>(crc32(0, Data, static_cast<uInt>(Count)));
}

void MakeCurrentCheckPass(std::vector<std::uint8_t>& File) {
    if (File.size() < VkcHeaderSize) {
        return;
    }
    TFileEncryptHeaderV2 h;
    VkcHeaderFromBytes(File.data(), h);
    h.CheckCrc = Crc(h.CheckBlock, sizeof h.CheckBlock);
    VkcEncryptCheckBlock(h.CheckBlock, CheckKey());
    h.HeaderCrc = VkcHeaderCrc(h);
    VkcHeaderToBytes(h, File.data());
}

void MakeLegacyCheckPass(std::vector<std::uint8_t>& File) {
    if (File.size() < 52) {
        return;
    }
    const std::size_t check = 56 + GetLE16(File.data() + 50);
    if (File.size() < check + 132) {
        return;
    }
    PutLE32(File.data() + check + 128, Crc(File.data() + check, 128));
    TLbBlockCipher aes(TLbCipherKind::Rijndael, CheckKey(), 32);
    aes.EncryptBlocks(File.data() + check, File.data() + check, 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) {
        return 0;
    }
    const std::uint8_t options = Data[0];
    const bool legacy = (options & 1) != 0;
    std::vector<std::uint8_t> file(Data + 1, Data + Size);
    if ((options & 2) == 0) {
        legacy ? MakeLegacyCheckPass(file) : MakeCurrentCheckPass(file);
    }
    EmptyFolder();
    const std::string input = Folder() + "/in.vkc";
    {
        TFileStream out(input, fmCreate);
        out.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    }
    TVkcProgressProc progress;
    if ((options & 4) != 0) {
        progress = [](bool& Cancel, std::int64_t, std::int64_t) { Cancel = true; };
    }
    std::uint8_t status = 0;
    try {
        if (legacy) {
            DecryptLegacyVkcFile(input, Password, true, status, progress);
        } else {
            DecryptVkcFile(input, Password, true, status, progress);
        }
    } catch (const Exception&) {
        // Our own errors: damaged files end here by design.
    }
    EmptyFolder();
    return 0;
}
