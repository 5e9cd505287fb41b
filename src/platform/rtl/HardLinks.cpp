/*
 * Keeps a record of each file one extraction writes, keyed by entry name or index, and reads such
 * a file back when a hard link entry names it. Records are packed into 1 MiB blocks, each a THead
 * followed by the key's bytes. Where the path does not end in the key behind one of up to 16
 * shared folders, the full path follows too. An open-addressed table of record places finds them.
 * Record fills the book; Available and CopyTo go through OpenRecorded, which reopens the path and
 * accepts the file only while its device and inode match what Record saw.
 */
#include "HardLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

std::string THardLinkBook::NameKey(const std::string& StoredName) {
    std::string key;
    std::size_t at = 0;
    // Runs while at <= size, so the last part and an empty one after a trailing "/" are handled
    // too: "./a//b/" yields ".", "a", "", "b", "" and the key "a/b". ".." parts are kept.
    while (at <= StoredName.size()) {
        std::size_t end = StoredName.find('/', at);
        if (end == std::string::npos) {
            end = StoredName.size();
        }
        const std::string part = StoredName.substr(at, end - at);
        if (!part.empty() && part != ".") {
            if (!key.empty()) {
                key += '/';
            }
            key += part;
        }
        at = end + 1;
    }
    return key;
}

std::string THardLinkBook::IndexKey(std::uint32_t Index) {
    // A name key never starts with "/".
    std::string key(1, '/');
    key += std::to_string(Index);
    return key;
}

THardLinkBook::THead* THardLinkBook::At(std::uint32_t Place) const {
    // Places are 1-based so that 0 can mark an empty slot. The high bits pick the block and the
    // low 17 bits the offset in 8-byte steps. For example, place 131074 gives p 131073, which is
    // block 1 at byte 8.
    const std::uint32_t p = Place - 1;
    return std::launder(reinterpret_cast<THead*>(
        FBlocks[p >> PlaceBits].get() + (static_cast<std::size_t>(p & ((1u << PlaceBits) - 1)) << 3)));
}

std::size_t THardLinkBook::SlotOf(std::string_view Key) const {
    const std::size_t mask = FSlots.size() - 1;
    // Linear probing over a power-of-two table (64, then doubled). Record keeps it at most three
    // quarters full, so an empty slot always ends the loop.
    for (std::size_t i = std::hash<std::string_view>()(Key) & mask;; i = (i + 1) & mask) {
        if (FSlots[i] == 0) {
            return i;
        }
        const THead* h = At(FSlots[i]);
        if (h->KeyLength == Key.size() && std::memcmp(h + 1, Key.data(), Key.size()) == 0) {
            return i;
        }
    }
}

const THardLinkBook::THead* THardLinkBook::Find(std::string_view Key) const {
    if (FSlots.empty()) {
        return nullptr;
    }
    const std::uint32_t place = FSlots[SlotOf(Key)];
    return place == 0 ? nullptr : At(place);
}

std::uint32_t THardLinkBook::Allocate(std::size_t Size) {
    // Rounding to 8 keeps each record on an 8-byte step, as the place encoding and THead's 64-bit
    // fields need: 37 bytes take 40.
    Size = (Size + 7) & ~static_cast<std::size_t>(7);
    if (FUsed + Size > BlockSize) {
        // The block count stays below 2^15 - 1, so block << 17 plus the +1 still fits 32 bits.
        if (FBlocks.size() >= (std::size_t{1} << (32 - PlaceBits)) - 1) {
            throw std::bad_alloc();
        }
        // A record longer than a block has a block of its own.
        FBlocks.push_back(std::make_unique<char[]>(std::max(Size, BlockSize)));
        FUsed = 0;
    }
    const auto place = static_cast<std::uint32_t>(((FBlocks.size() - 1) << PlaceBits) | (FUsed >> 3));
    // An oversized record fills its block, so the next allocation opens a new one.
    FUsed = Size > BlockSize ? BlockSize : FUsed + Size;
    return place + 1;
}

void THardLinkBook::Grow() {
    // Only places move; records stay where they are and are rehashed by their stored key.
    std::vector<std::uint32_t> old(FSlots.empty() ? 64 : FSlots.size() * 2, 0);
    old.swap(FSlots);
    for (const std::uint32_t place : old) {
        if (place != 0) {
            const THead* h = At(place);
            FSlots[SlotOf(std::string_view(reinterpret_cast<const char*>(h + 1), h->KeyLength))] = place;
        }
    }
}

void THardLinkBook::Record(const std::string& Key, const std::string& Path, int Fd) {
    struct stat st {};
    const bool regular = ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode);
    // Grows before the slot is taken, since growing moves slots. With 64 slots it grows when
    // FCount reaches 48: 49 * 4 = 196 > 192.
    if ((FCount + 1) * 4 > FSlots.size() * 3) {
        Grow();
    }
    const std::size_t slot = SlotOf(Key);
    // Marking the old record Gone makes a later link fail rather than read a file this name no
    // longer stands for.
    if (!regular || Key.size() >= Gone || Path.size() >= Gone) {
        // No file to take bytes from (nor, past any real name's length, a record).
        if (FSlots[slot] != 0) {
            At(FSlots[slot])->Path |= Gone;
        }
        return;
    }
    std::uint32_t folder = PathStored;
    // The prefix before the key is shared among records, searched newest first. Past 16 folders
    // the path is kept in full.
    if (Path.size() >= Key.size() && Path.compare(Path.size() - Key.size(), Key.size(), Key) == 0) {
        const std::string_view prefix(Path.data(), Path.size() - Key.size());
        for (std::size_t i = FFolders.size(); i-- > 0;) {
            if (FFolders[i] == prefix) {
                folder = static_cast<std::uint32_t>(i);
                break;
            }
        }
        if (folder == PathStored && FFolders.size() < 16) {
            folder = static_cast<std::uint32_t>(FFolders.size());
            FFolders.emplace_back(prefix);
        }
    }
    const std::size_t pathBytes = folder == PathStored ? Path.size() : 0;
    const std::uint32_t place = Allocate(sizeof(THead) + Key.size() + pathBytes);
    const std::uint32_t p = place - 1;
    char* at = FBlocks[p >> PlaceBits].get() + (static_cast<std::size_t>(p & ((1u << PlaceBits) - 1)) << 3);
    new (at) THead{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint32_t>(Key.size()),
                   folder == PathStored ? PathStored | static_cast<std::uint32_t>(Path.size()) : folder};
    char* bytes = at + sizeof(THead);
    std::memcpy(bytes, Key.data(), Key.size());
    std::memcpy(bytes + Key.size(), Path.data(), pathBytes);
    // An entry written again takes the slot; its former record stays unused.
    if (FSlots[slot] == 0) {
        ++FCount;
    }
    FSlots[slot] = place;
}

namespace {

// A file written with the bits its entry stores may be closed to its owner's reading
// (0200, 000), as bsdtar writes it too; its links still take its bytes. The file at Path
// (still the one written: Device and Inode, and ours) is opened through the owner's read
// bit, given for that moment only.
int OpenClosedToOwner(const std::string& Path, std::uint64_t Device, std::uint64_t Inode) {
    // O_PATH opens without read permission, so the file can be checked and changed through this
    // descriptor alone.
    const int at = ::open(Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) {
        return -1;
    }
    int fd = -1;
    struct stat st {};
    if (::fstat(at, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == Device &&
        static_cast<std::uint64_t>(st.st_ino) == Inode && st.st_uid == ::geteuid() &&
        (st.st_mode & S_IRUSR) == 0) {
        // The descriptor's own name: whatever is put at Path meanwhile, this file is the one changed.
        const std::string self = "/proc/self/fd/" + std::to_string(at);
        const mode_t bits = st.st_mode & 07777;
        // The bits are restored right after the open. If chmod fails, no descriptor is returned.
        if (::chmod(self.c_str(), bits | S_IRUSR) == 0) {
            fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            ::chmod(self.c_str(), bits);
        }
    }
    ::close(at);
    return fd;
}

} // namespace

int THardLinkBook::OpenRecorded(const std::string& Key) const {
    const THead* h = Find(Key);
    // A Gone record, or none, means no file to copy.
    if (h == nullptr || (h->Path & Gone) != 0) {
        return -1;
    }
    const char* bytes = reinterpret_cast<const char*>(h + 1);
    const std::string path = (h->Path & PathStored) != 0
                                 ? std::string(bytes + h->KeyLength, h->Path & ~PathStored)
                                 : FFolders[h->Path] + Key;
    // Not blocking on whatever may have been put at the name (a pipe), not following a
    // link put there: only the file written is taken.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // EACCES can mean a file written without its owner's read bit; only that case tries the chmod
    // route.
    if (fd < 0 && errno == EACCES) {
        fd = OpenClosedToOwner(path, h->Device, h->Inode);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // The open may have found another file put at the name; only the inode Record saw is accepted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != h->Device ||
        static_cast<std::uint64_t>(st.st_ino) != h->Inode) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool THardLinkBook::Available(const std::string& Key) const {
    const int fd = OpenRecorded(Key);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool THardLinkBook::CopyTo(const std::string& Key, int Fd) const {
    const int in = OpenRecorded(Key);
    if (in < 0) {
        return false;
    }
    // Reads 64 KiB at a time and retries on EINTR. Partial writes loop until the chunk is done,
    // and a write of 0 counts as failure so the loop cannot spin. On failure, bytes already
    // written to Fd stay there.
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(Fd, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = false;
                break;
            }
            done += n;
        }
        if (!ok) {
            break;
        }
    }
    ::close(in);
    return ok;
}

} // namespace vesk
