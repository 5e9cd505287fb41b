#include "ZADirArray.h"

#include "ZAException.h"
#include "rtl/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace vesk {

// --- TZAStringHash ---------------------------------------------------------------

TZAStringHash::TZAStringHash(std::size_t BucketCount, bool StoreKeys)
    : FBuckets(std::max<std::size_t>(BucketCount, 1), NoItem), FStoreKeys(StoreKeys) {}

bool TZAStringHash::KeyMatchesValue(std::string_view, std::int32_t) const {
    return false;
}

bool TZAStringHash::Matches(std::int32_t Slot, std::string_view Key) const {
    return FStoreKeys ? FKeys[static_cast<std::size_t>(Slot)] == Key : KeyMatchesValue(Key, FItems[Slot].Value);
}

std::uint32_t TZAStringHash::Hash(std::string_view Key) const {
    std::uint32_t h = 0;
    const char* p = Key.data();
    for (std::size_t i = 0, n = Key.size(); i < n;) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            h = ((h << 2) | (h >> 30)) ^ b;
            ++i;
            continue;
        }
        const char32_t cp = NextCodePoint(Key, i);
        if (cp >= 0x10000) {
            h = ((h << 2) | (h >> 30)) ^ (0xD800 + ((cp - 0x10000) >> 10));
            h = ((h << 2) | (h >> 30)) ^ (0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            h = ((h << 2) | (h >> 30)) ^ cp;
        }
    }
    return h;
}

std::int32_t& TZAStringHash::HeadOf(std::string_view Key) {
    return FBuckets[Hash(Key) % FBuckets.size()];
}

void TZAStringHash::Add(std::string_view Key, std::int32_t Value) {
    std::int32_t& head = HeadOf(Key);
    std::int32_t slot = FFree;
    if (slot != NoItem) {
        FFree = FItems[slot].Next;
        FItems[slot].Value = Value;
        if (FStoreKeys) {
            FKeys[static_cast<std::size_t>(slot)].assign(Key);
        }
    } else {
        slot = static_cast<std::int32_t>(FItems.size());
        FItems.push_back(THashItem{NoItem, Value});
        if (FStoreKeys) {
            FKeys.emplace_back(Key);
        }
    }
    FItems[slot].Next = head;
    head = slot;
}

void TZAStringHash::Remove(std::string_view Key) {
    for (std::int32_t* link = &HeadOf(Key); *link != NoItem; link = &FItems[*link].Next) {
        if (Matches(*link, Key)) {
            const std::int32_t slot = *link;
            *link = FItems[slot].Next;
            FItems[slot].Next = FFree;
            if (FStoreKeys) {
                FKeys[static_cast<std::size_t>(slot)].clear();
            }
            FFree = slot;
            return;
        }
    }
}

bool TZAStringHash::RemoveValue(std::string_view Key, std::int32_t Value) {
    for (std::int32_t* link = &HeadOf(Key); *link != NoItem; link = &FItems[*link].Next) {
        if (FItems[*link].Value == Value && Matches(*link, Key)) {
            const std::int32_t slot = *link;
            *link = FItems[slot].Next;
            FItems[slot].Next = FFree;
            if (FStoreKeys) {
                FKeys[static_cast<std::size_t>(slot)].clear();
            }
            FFree = slot;
            return true;
        }
    }
    return false;
}

std::int32_t TZAStringHash::ValueOf(std::string_view Key) const {
    for (std::int32_t i = FBuckets[Hash(Key) % FBuckets.size()]; i != NoItem; i = FItems[i].Next) {
        if (Matches(i, Key)) {
            return FItems[i].Value;
        }
    }
    return -1;
}

void TZAStringHash::Clear() {
    std::fill(FBuckets.begin(), FBuckets.end(), NoItem);
    std::vector<THashItem>().swap(FItems);
    std::vector<std::string>().swap(FKeys);
    FFree = NoItem;
}

// The value index of a list: its elements are positions in the list, whose strings are
// the keys.
class TZAHashedStringList::TValueHash : public TZAStringHash {
public:
    TValueHash(std::size_t BucketCount, const TZAHashedStringList& Owner)
        : TZAStringHash(BucketCount, false), FOwner(Owner) {}

protected:
    bool KeyMatchesValue(std::string_view Key, std::int32_t Value) const override {
        const std::string& s = FOwner.FStrings[static_cast<std::size_t>(Value)];
        if (s.size() != Key.size()) {
            return false;
        }
        if (FOwner.FCaseSensitive) {
            return s == Key;
        }
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            if (c != Key[i]) {
                return false;
            }
        }
        return true;
    }

private:
    const TZAHashedStringList& FOwner;
};

// --- TZAHashedStringList -------------------------------------------------------------

void TZAHashedStringList::CheckIndex(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EStringListError(Format("List index out of bounds (%d)", {static_cast<std::int64_t>(Index)}));
    }
}

const std::string& TZAHashedStringList::KeyOf(std::string_view S) {
    if (FCaseSensitive) {
        FKey.assign(S);
        return FKey;
    }
    FKey.assign(S);
    char* p = FKey.data();
    for (std::size_t i = 0, n = FKey.size(); i < n; ++i) {
        if (p[i] >= 'a' && p[i] <= 'z') {
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
        }
    }
    return FKey;
}

void TZAHashedStringList::InvalidateIndexes() {
    FValueIndexValid = false;
    FValueIndex.reset();
    FNameIndexValid = false;
    FNameIndex.reset();
}

void TZAHashedStringList::EnsureValueIndex() {
    if (FValueIndexValid) {
        return;
    }
    FValueIndex = std::make_unique<TValueHash>(std::max(FStrings.size(), MinValueBuckets), *this);
    for (std::size_t i = 0; i < FStrings.size(); ++i) {
        FValueIndex->Add(KeyOf(FStrings[i]), static_cast<std::int32_t>(i));
    }
    FValueIndexValid = true;
}

void TZAHashedStringList::EnsureNameIndex() {
    if (FNameIndexValid) {
        return;
    }
    FNameIndex = std::make_unique<TZAStringHash>(NameBuckets);
    // Added from the end so that, among equal names, the first string is found.
    for (std::size_t i = FStrings.size(); i-- > 0;) {
        const std::string& s = FStrings[i];
        const std::size_t eq = s.find('=');
        if (eq != std::string::npos) {
            FNameIndex->Add(KeyOf(std::string_view(s).substr(0, eq)), static_cast<std::int32_t>(i));
        }
    }
    FNameIndexValid = true;
}

std::int32_t TZAHashedStringList::Add(const std::string& S) {
    const auto index = Count();
    FStrings.push_back(S);
    if (FValueIndexValid) {
        if (FStrings.size() > MaxLoadFactor * FValueIndex->BucketCount()) {
            // Chains grow too long: built again, larger, at the next lookup.
            FValueIndexValid = false;
            FValueIndex.reset();
        } else {
            FValueIndex->Add(KeyOf(S), index);
        }
    }
    // A later string never hides an earlier one of the same name.
    if (FNameIndexValid && S.find('=') != std::string::npos) {
        FNameIndexValid = false;
        FNameIndex.reset();
    }
    return index;
}

void TZAHashedStringList::Clear() {
    FStrings.clear();
    FStrings.shrink_to_fit();
    InvalidateIndexes();
}

void TZAHashedStringList::Delete(std::int32_t Index) {
    CheckIndex(Index);
    FStrings.erase(FStrings.begin() + Index);
    InvalidateIndexes();
}

std::int32_t TZAHashedStringList::IndexOf(std::string_view S) {
    EnsureValueIndex();
    return FValueIndex->ValueOf(KeyOf(S));
}

std::int32_t TZAHashedStringList::IndexOfName(std::string_view Name) {
    EnsureNameIndex();
    return FNameIndex->ValueOf(KeyOf(Name));
}

void TZAHashedStringList::Put(std::int32_t Index, const std::string& S) {
    CheckIndex(Index);
    if (FValueIndexValid) {
        // Only the element of this position goes: with duplicate strings the first
        // element of the old key may belong to another position.
        FValueIndex->RemoveValue(KeyOf(FStrings[Index]), Index);
        FValueIndex->Add(KeyOf(S), Index);
    }
    FStrings[Index] = S;
    FNameIndexValid = false;
    FNameIndex.reset();
}

const std::string& TZAHashedStringList::Strings(std::int32_t Index) const {
    CheckIndex(Index);
    return FStrings[Index];
}

void TZAHashedStringList::SetCaseSensitive(bool Value) {
    if (Value != FCaseSensitive) {
        FCaseSensitive = Value;
        InvalidateIndexes();
    }
}

// --- TZADirArray --------------------------------------------------------------------

namespace {

char AsciiUpper(char C) {
    return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

bool SameFolded(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) {
        return false;
    }
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (A[i] != B[i] && AsciiUpper(A[i]) != AsciiUpper(B[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

TZADirArray::TZADirArray() = default;
TZADirArray::~TZADirArray() {
    ReleaseStorage();
}

// FNV-1a over the name with its ASCII letters in upper case: names that match hash alike.
std::uint32_t TZADirArray::Hash(std::string_view Name) {
    std::uint32_t h = 2166136261u;
    for (const char c : Name) {
        h = (h ^ static_cast<unsigned char>(AsciiUpper(c))) * 16777619u;
    }
    return h;
}

void TZADirArray::Reserve(std::int32_t Capacity) {
    // In unsigned width: a capacity near the largest count must not overflow here.
    const std::size_t chunks = (static_cast<std::size_t>(Capacity) + ChunkSize - 1) >> ChunkShift;
    if (chunks > FChunks.size()) {
        const std::size_t added = chunks - FChunks.size();
        const std::size_t count = added * ChunkSize;
        FChunks.reserve(chunks);
        FSlabs.reserve(FSlabs.size() + 1);
        TSlab slab;
        slab.Block = std::make_unique<TDirBlock>(count * sizeof(TDirItem));
        auto* items = static_cast<TDirItem*>(slab.Block->Data());
        // Default-initialised: each entry's own initialisers set it, nothing clears the
        // block a second time.
        for (; slab.Count < count; ++slab.Count) {
            new (items + slab.Count) TDirItem;
        }
        for (std::size_t i = 0; i < added; ++i) {
            FChunks.push_back(items + i * ChunkSize);
        }
        FSlabs.push_back(std::move(slab));
    }
    FCapacity = Capacity;
}

void TZADirArray::ReleaseStorage() noexcept {
    for (TSlab& slab : FSlabs) {
        std::destroy_n(static_cast<TDirItem*>(slab.Block->Data()), slab.Count);
    }
    std::vector<TSlab>().swap(FSlabs);
    std::vector<TDirItem*>().swap(FChunks);
}

void TZADirArray::EmptyFrom(std::int32_t Index) {
    if (Index < FNamed) {
        FNamed = Index;
        DropIndex();
    }
    // The entries' own streams, extra-field bytes and every other reference go.
    for (std::int32_t i = Index; i < FCount; ++i) {
        Item(i) = TDirItem();
    }
}

void TZADirArray::SetCount(std::int32_t Value) {
    if (Value < 0) {
        throw EZAException(1);
    }
    if (Value > FCapacity) {
        FGrowthStep = std::min(FGrowthStep * 2, MaxGrowthStep);
        const std::int64_t stepped = std::min<std::int64_t>(std::int64_t{FCapacity} + FGrowthStep, INT32_MAX);
        Reserve(std::max(static_cast<std::int32_t>(stepped), Value));
    }
    EmptyFrom(std::min(Value, FCount));
    if (Value == 0) {
        ReleaseStorage();
        FCapacity = 0;
        FTexts.Reset();
        std::vector<std::int32_t>().swap(FNext);
    }
    FCount = Value;
}

TDirItem TZADirArray::GetItem(std::int32_t Index) const {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(2);
    }
    return Item(Index);
}

TDirItem& TZADirArray::GetItemPtr(std::int32_t Index) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(3);
    }
    return Item(Index);
}

const TDirItem& TZADirArray::GetItemPtr(std::int32_t Index) const {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(3);
    }
    return Item(Index);
}

void TZADirArray::SetItem(std::int32_t Index, const TDirItem& Value) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(1);
    }
    // Checked before anything changes, so that a failure leaves the entry whole.
    if (FNamed < Index) {
        throw EZAException(58);
    }
    TDirItem& slot = Item(Index);
    // Everything but the texts is copied first (Value may be the stored entry itself);
    // the texts go to the arena, over the old ones where they fit.
    TDirItem fields;
    fields.AssignAllButTexts(Value);
    if (Index < FNamed) {
        Unnamed(Index);
    }
    FTexts.Store(slot.Name, Value.Name);
    FTexts.Store(slot.Comment, Value.Comment);
    fields.Name = std::move(slot.Name);
    fields.Comment = std::move(slot.Comment);
    slot = std::move(fields);
    if (Index == FNamed) {
        ++FNamed;
    }
    Named(Index);
}

void TZADirArray::Clear() {
    EmptyFrom(0);
    FCount = 0;
    FTexts.Reset();
    std::vector<std::int32_t>().swap(FNext);
}

void TZADirArray::Assign(const TZADirArray& Source) {
    if (&Source == this) {
        return;
    }
    Clear();
    SetCount(Source.Count());
    for (std::int32_t i = 0; i < Source.Count(); ++i) {
        SetItem(i, Source.Item(i));
    }
}

void TZADirArray::Delete(std::int32_t Index) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(4);
    }
    if (Index < FNamed) {
        --FNamed;
    }
    // Positions after Index change: the index is built again at the next lookup.
    DropIndex();
    for (std::int32_t i = Index; i + 1 < FCount; ++i) {
        Item(i) = std::move(Item(i + 1));
    }
    // The entry's own stream, extra-field bytes and every other reference go with it;
    // the vacated last slot is left empty.
    Item(FCount - 1) = TDirItem();
    --FCount;
}

bool TZADirArray::FindName(std::string_view Name, std::int32_t& Index) {
    Index = Lookup(Name);
    return Index >= 0;
}

bool TZADirArray::FindExactName(std::string_view Name, std::int32_t& Index) {
    EnsureIndex();
    // Names that differ only in case share a chain: the exact one is among them.
    for (std::int32_t i = HeadOf(Name); i != NoEntry; i = FNext[static_cast<std::size_t>(i)]) {
        if (Item(i).Name == Name) {
            Index = i;
            return true;
        }
    }
    Index = -1;
    return false;
}

void TZADirArray::SetItemName(std::int32_t Index, std::string_view Name) {
    TDirItem& item = GetItemPtr(Index);
    if (Index < FNamed) {
        Unnamed(Index);
        FTexts.Store(item.Name, Name);
        Named(Index);
        return;
    }
    // Not named yet: its current name must not be that of a named entry, and it must be
    // the next one to be named. A new entry's is empty, which a named entry may share (a
    // stored name that begins with NUL reads as empty).
    const bool taken = !item.Name.empty() && Lookup(item.Name) >= 0;
    if (taken || FNamed != Index) {
        throw EZAException(59);
    }
    FTexts.Store(item.Name, Name);
    ++FNamed;
    Named(Index);
}

void TZADirArray::SetItemComment(std::int32_t Index, std::string_view Comment) {
    FTexts.Store(GetItemPtr(Index).Comment, Comment);
}

void TZADirArray::ClearMarks() {
    for (std::int32_t i = 0; i < FCount; ++i) {
        Item(i).Selected = false;
    }
}

void TZADirArray::Unnamed(std::int32_t Index) {
    IndexRemove(Index);
}

void TZADirArray::Named(std::int32_t Index) {
    IndexAdd(Index);
}

// --- The name index -------------------------------------------------------------------

void TZADirArray::DropIndex() {
    std::vector<std::int32_t>().swap(FBuckets);
    std::vector<std::int32_t>().swap(FNext);
}

std::int32_t& TZADirArray::HeadOf(std::string_view Name) {
    return FBuckets[Hash(Name) % FBuckets.size()];
}

void TZADirArray::EnsureIndex() {
    if (!FBuckets.empty()) {
        return;
    }
    FBuckets.assign(std::max(static_cast<std::size_t>(FNamed), MinBuckets), NoEntry);
    FNext.assign(static_cast<std::size_t>(FNamed), NoEntry);
    // In entry order: of equal names, the later entry is found first.
    for (std::int32_t i = 0; i < FNamed; ++i) {
        std::int32_t& head = HeadOf(Item(i).Name);
        FNext[static_cast<std::size_t>(i)] = head;
        head = i;
    }
}

std::int32_t TZADirArray::Lookup(std::string_view Name) {
    EnsureIndex();
    for (std::int32_t i = HeadOf(Name); i != NoEntry; i = FNext[static_cast<std::size_t>(i)]) {
        if (SameFolded(Item(i).Name, Name)) {
            return i;
        }
    }
    return NoEntry;
}

void TZADirArray::IndexAdd(std::int32_t Index) {
    if (FBuckets.empty()) {
        return; // built at the next lookup
    }
    if (static_cast<std::size_t>(FNamed) > MaxLoadFactor * FBuckets.size()) {
        // Chains grow too long: built again, larger, at the next lookup.
        DropIndex();
        return;
    }
    if (FNext.size() < static_cast<std::size_t>(FNamed)) {
        FNext.resize(static_cast<std::size_t>(FNamed), NoEntry);
    }
    std::int32_t& head = HeadOf(Item(Index).Name);
    FNext[static_cast<std::size_t>(Index)] = head;
    head = Index;
}

void TZADirArray::IndexRemove(std::int32_t Index) {
    if (FBuckets.empty()) {
        return;
    }
    for (std::int32_t* link = &HeadOf(Item(Index).Name); *link != NoEntry;
         link = &FNext[static_cast<std::size_t>(*link)]) {
        if (*link == Index) {
            *link = FNext[static_cast<std::size_t>(Index)];
            return;
        }
    }
    // Not in the chain of its name: the name was changed in place. The index cannot
    // trust its chains any more.
    DropIndex();
}

} // namespace vesk
