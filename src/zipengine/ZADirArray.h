// The in-memory central directory: a growable array of entries with a hashed index
// from entry name to position, so that looking a name up never scans the directory;
// and the hashed string lists the engine uses elsewhere.
#pragma once

#include "ZADirItem.h"
#include "rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A position outside a string list.
class EStringListError : public Exception {
    using Exception::Exception;
};

// Chained hash table from string keys to 32-bit values. The bucket count is fixed at
// creation. Keys compare exactly.
class TZAStringHash {
public:
    // StoreKeys off: the table keeps only values and asks KeyMatchesValue, so that a
    // list indexing its own strings does not hold a second copy of each.
    explicit TZAStringHash(std::size_t BucketCount, bool StoreKeys = true);
    virtual ~TZAStringHash() = default;
    TZAStringHash(const TZAStringHash&) = delete;
    TZAStringHash& operator=(const TZAStringHash&) = delete;

    // A key added twice is found as its later addition.
    void Add(std::string_view Key, std::int32_t Value);
    // Unlinks the element of Key found first (the latest addition).
    void Remove(std::string_view Key);
    // Unlinks the latest element of Key that holds Value; true when there was one.
    bool RemoveValue(std::string_view Key, std::int32_t Value);
    // The value of Key, or -1 when absent.
    std::int32_t ValueOf(std::string_view Key) const;
    void Clear();
    std::size_t BucketCount() const { return FBuckets.size(); }

    // Over the UTF-16 code units of Key: h := rotl(h, 2) xor unit.
    virtual std::uint32_t Hash(std::string_view Key) const;

protected:
    // Whether the element holding Value has the key Key; asked only without stored keys.
    virtual bool KeyMatchesValue(std::string_view Key, std::int32_t Value) const;

private:
    static constexpr std::int32_t NoItem = -1;

    // Chain elements live in one pool and link by position: no allocation per element
    // beyond its key, and no recursion when a long chain is freed.
    struct THashItem {
        std::int32_t Next;
        std::int32_t Value;
    };

    std::int32_t& HeadOf(std::string_view Key);
    bool Matches(std::int32_t Slot, std::string_view Key) const;

    std::vector<std::int32_t> FBuckets; // head of each chain
    std::vector<THashItem> FItems;
    std::vector<std::string> FKeys; // key of each element, when keys are stored
    bool FStoreKeys;
    std::int32_t FFree = NoItem; // chain of unlinked elements for reuse
};

// A list of strings with a lazily built hash index over the strings (IndexOf) and
// another over the names of "name=value" strings (IndexOfName). Unless CaseSensitive
// is on, keys match whatever the case of their ASCII letters; other letters must match
// exactly.
class TZAHashedStringList {
public:
    TZAHashedStringList() = default;
    TZAHashedStringList(const TZAHashedStringList&) = delete;
    TZAHashedStringList& operator=(const TZAHashedStringList&) = delete;

    // Appends S; returns its position.
    std::int32_t Add(const std::string& S);
    void Clear();
    void Delete(std::int32_t Index);
    // Position of S, or -1. When several strings match, the one indexed last wins.
    std::int32_t IndexOf(std::string_view S);
    // Position of the first string "Name=...", or -1.
    std::int32_t IndexOfName(std::string_view Name);
    // Replaces the string at Index, keeping the value index in step.
    void Put(std::int32_t Index, const std::string& S);

    std::int32_t Count() const { return static_cast<std::int32_t>(FStrings.size()); }
    const std::string& Strings(std::int32_t Index) const;
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);

    // Bucket count of the value index; 0 while it is not built. For tests.
    std::size_t ValueIndexBuckets() const { return FValueIndexValid ? FValueIndex->BucketCount() : 0; }

private:
    static constexpr std::size_t MinValueBuckets = 1000;
    static constexpr std::size_t NameBuckets = 256;
    static constexpr std::size_t MaxLoadFactor = 5;

    class TValueHash;
    void CheckIndex(std::int32_t Index) const;
    // The key form of S in FKey (reused so that lookups do not allocate each time).
    const std::string& KeyOf(std::string_view S);
    void EnsureValueIndex();
    void EnsureNameIndex();
    void InvalidateIndexes();

    std::vector<std::string> FStrings;
    bool FCaseSensitive = false;
    std::unique_ptr<TZAStringHash> FValueIndex;
    bool FValueIndexValid = false;
    std::unique_ptr<TZAStringHash> FNameIndex;
    bool FNameIndexValid = false;
    std::string FKey;
};

// The entries of an open archive in directory order, with an index from name to
// position that matches names whatever the case of their ASCII letters (other letters
// must match exactly). Failures are EZAException without a component; each leaves the
// array as it was.
//
// A directory may hold a million entries, so none costs a block of its own: entries
// lie side by side in chunks that never move, their names and comments in one arena,
// and the index keeps positions only, comparing against the entries' own names. It is
// built at the first lookup, not while a directory is read.
//
// The entries 0 .. NamedCount() - 1 are the named ones, the ones the index covers: a
// directory is read by naming its new entries in entry order, and naming (or setting)
// an entry past the first unnamed one is refused, as it would leave a gap.
class TZADirArray {
public:
    TZADirArray();
    ~TZADirArray();
    TZADirArray(const TZADirArray&) = delete;
    TZADirArray& operator=(const TZADirArray&) = delete;

    std::int32_t Count() const { return FCount; }
    // Grows the storage when needed (see Capacity). Entries past a smaller count are
    // emptied; 0 releases the storage altogether.
    void SetCount(std::int32_t Value);
    // Length of the storage: grows by a step that doubles from 1000 up to 10000.
    std::int32_t Capacity() const { return FCapacity; }
    std::int32_t GrowthStep() const { return FGrowthStep; }

    // A copy of entry Index (native error 2); it owns everything it holds.
    TDirItem GetItem(std::int32_t Index) const;
    // The stored entry itself (native error 3). It stays where it is while the array
    // grows; deleting an entry moves the later ones down one position.
    TDirItem& GetItemPtr(std::int32_t Index);
    const TDirItem& GetItemPtr(std::int32_t Index) const;
    // Replaces entry Index by a deep copy of Value (native error 1 for a bad index,
    // 58 when Index lies past the first unnamed entry).
    void SetItem(std::int32_t Index, const TDirItem& Value);

    TDirItem Items(std::int32_t Index) const { return GetItem(Index); }
    void SetItems(std::int32_t Index, const TDirItem& Value) { SetItem(Index, Value); }
    TDirItem& ItemsPtr(std::int32_t Index) { return GetItemPtr(Index); }
    const TDirItem& ItemsPtr(std::int32_t Index) const { return GetItemPtr(Index); }

    // Empties every entry; count 0; the capacity stays.
    void Clear();
    void Assign(const TZADirArray& Source);
    // Removes entry Index (native error 4); later entries move down.
    void Delete(std::int32_t Index);
    // Looks Name up whatever the case of its ASCII letters; Index is -1 when absent.
    // Of several entries with such a name, the one named last is found.
    bool FindName(std::string_view Name, std::int32_t& Index);
    // Looks Name up byte for byte: on this system "Readme" and "README" are two files.
    // Of several entries with that name, the one named last is found.
    bool FindExactName(std::string_view Name, std::int32_t& Index);
    // Renames entry Index (native error 3 for a bad index; 59 when the entry is not
    // named yet and naming it would leave a gap, or its current name is already that
    // of a named entry: a directory with two unnamed entries meets 59 at the second).
    // Names set otherwise than through SetItem and SetItemName are not indexed.
    void SetItemName(std::int32_t Index, std::string_view Name);
    // Sets the comment of entry Index (native error 3 for a bad index), in the arena.
    void SetItemComment(std::int32_t Index, std::string_view Comment);
    // Clears the selection mark of every entry.
    void ClearMarks();

    // How many entries, from the first, are named (see above).
    std::int32_t NamedCount() const { return FNamed; }
    // Bytes the names and comments take, and the bucket count of the index (0 while
    // it is not built). For tests and measurements.
    std::size_t TextBytes() const { return FTexts.Reserved(); }
    std::size_t IndexBuckets() const { return FBuckets.size(); }

private:
    static constexpr std::int32_t InitialGrowthStep = 500;
    static constexpr std::int32_t MaxGrowthStep = 10000;
    static constexpr int ChunkShift = 10;
    static constexpr std::int32_t ChunkSize = 1 << ChunkShift;
    static constexpr std::size_t MinBuckets = 1000;
    static constexpr std::size_t MaxLoadFactor = 5;
    static constexpr std::int32_t NoEntry = -1;

    TDirItem& Item(std::int32_t Index) const {
        return FChunks[static_cast<std::size_t>(Index >> ChunkShift)][Index & (ChunkSize - 1)];
    }
    void Reserve(std::int32_t Capacity);
    void ReleaseStorage() noexcept;
    // Every entry from Index on becomes empty and unnamed.
    void EmptyFrom(std::int32_t Index);

    // The index.
    static std::uint32_t Hash(std::string_view Name);
    void EnsureIndex();
    void DropIndex();
    std::int32_t& HeadOf(std::string_view Name);
    // Position of the named entry with Name found first, or -1.
    std::int32_t Lookup(std::string_view Name);
    void IndexAdd(std::int32_t Index);
    void IndexRemove(std::int32_t Index);
    // Bookkeeping of a named entry's name before and after a change.
    void Unnamed(std::int32_t Index);
    void Named(std::int32_t Index);

    // Entries live in slabs, one per growth of the storage (reading a directory grows
    // it once, to its full size); each chunk of ChunkSize entries lies in one slab.
    struct TSlab {
        std::unique_ptr<TDirBlock> Block;
        std::size_t Count = 0; // entries made in it
    };
    std::vector<TSlab> FSlabs;
    std::vector<TDirItem*> FChunks;
    std::int32_t FCapacity = 0;
    std::int32_t FCount = 0;
    std::int32_t FGrowthStep = InitialGrowthStep;
    TDirTextArena FTexts;
    std::int32_t FNamed = 0;
    // Head of each chain (empty while the index is not built), and the next position
    // in the chain of each named entry.
    std::vector<std::int32_t> FBuckets;
    std::vector<std::int32_t> FNext;
};

} // namespace vesk
