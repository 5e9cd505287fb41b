#include "ZADirArray.h"

#include "ZAException.h"
#include "rtl/CodePage.h"

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

void AsciiLowerInto(std::string_view S, std::string& Out) {
    Out.assign(S);
    char* p = Out.data();
    for (std::size_t i = 0, n = Out.size(); i < n; ++i) {
        if (p[i] >= 'A' && p[i] <= 'Z') {
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
        }
    }
}

std::string AsciiLower(std::string_view S) {
    std::string out;
    AsciiLowerInto(S, out);
    return out;
}

} // namespace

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

TZADirArray::TZADirArray() = default;

void TZADirArray::SetCount(std::int32_t Value) {
    if (Value < 0) {
        throw EZAException(1);
    }
    const auto capacity = Capacity();
    if (Value > capacity) {
        FGrowthStep = std::min(FGrowthStep * 2, MaxGrowthStep);
        FItems.resize(static_cast<std::size_t>(std::max(capacity + FGrowthStep, Value)));
    }
    // Entries past the count hold nothing; entries within it always exist.
    for (std::int32_t i = Value; i < FCount; ++i) {
        FItems[i].reset();
    }
    for (std::int32_t i = FCount; i < Value; ++i) {
        FItems[i] = std::make_unique<TDirItem>();
    }
    // The name list follows: position i stays the name of entry i.
    if (Value == 0) {
        std::vector<std::unique_ptr<TDirItem>>().swap(FItems);
        FNames.Clear();
    } else {
        while (FNames.Count() > Value) {
            FNames.Delete(FNames.Count() - 1);
        }
    }
    FCount = Value;
}

TDirItem TZADirArray::GetItem(std::int32_t Index) const {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(2);
    }
    return *FItems[Index];
}

TDirItem& TZADirArray::GetItemPtr(std::int32_t Index) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(3);
    }
    return *FItems[Index];
}

const TDirItem& TZADirArray::GetItemPtr(std::int32_t Index) const {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(3);
    }
    return *FItems[Index];
}

void TZADirArray::SetItem(std::int32_t Index, const TDirItem& Value) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(1);
    }
    // Checked before anything changes, so that a failure leaves the entry whole.
    if (FNames.Count() < Index) {
        throw EZAException(58);
    }
    // Copy first: Value may be the stored entry itself. The copy owns its own
    // extra-field bytes; the old entry's go with the assignment.
    TDirItem copy = Value;
    std::string lowered = AsciiLower(copy.Name);
    if (Index < FNames.Count()) {
        FNames.Put(Index, lowered);
    } else {
        FNames.Add(lowered);
    }
    *FItems[Index] = std::move(copy);
}

void TZADirArray::Clear() {
    for (auto& item : FItems) {
        item.reset();
    }
    FCount = 0;
    FNames.Clear();
}

void TZADirArray::Assign(const TZADirArray& Source) {
    if (&Source == this) {
        return;
    }
    Clear();
    SetCount(Source.Count());
    for (std::int32_t i = 0; i < Source.Count(); ++i) {
        SetItem(i, Source.GetItemPtr(i));
    }
}

void TZADirArray::Delete(std::int32_t Index) {
    if (Index < 0 || Index >= FCount) {
        throw EZAException(4);
    }
    AsciiLowerInto(FItems[Index]->Name, FLookup);
    std::int32_t pos = ListedAt(Index, FLookup) ? Index : FNames.IndexOf(FLookup);
    // A name that is not listed (it was changed in place) still has its position.
    if (pos < 0 && Index < FNames.Count()) {
        pos = Index;
    }
    if (pos >= 0) {
        FNames.Delete(pos);
    }
    // The entry's own stream, extra-field bytes and every other reference go with it;
    // the vacated last slot is left empty.
    FItems[Index].reset();
    std::move(FItems.begin() + Index + 1, FItems.begin() + FCount, FItems.begin() + Index);
    --FCount;
}

bool TZADirArray::FindName(std::string_view Name, std::int32_t& Index) {
    AsciiLowerInto(Name, FLookup);
    Index = FNames.IndexOf(FLookup);
    return Index >= 0;
}

void TZADirArray::SetItemName(std::int32_t Index, const std::string& Name) {
    TDirItem& item = GetItemPtr(Index);
    AsciiLowerInto(item.Name, FLookup);
    // The entry's own position first: another entry may share its lower-cased name.
    const std::int32_t pos = ListedAt(Index, FLookup) ? Index : FNames.IndexOf(FLookup);
    if (pos < 0) {
        // Appending anywhere but at this entry's own position would put the list out
        // of step.
        if (FNames.Count() != Index) {
            throw EZAException(59);
        }
        FNames.Add(AsciiLower(Name));
    } else if (pos == Index) {
        FNames.Put(Index, AsciiLower(Name));
    } else {
        throw EZAException(59);
    }
    item.Name = Name;
}

bool TZADirArray::ListedAt(std::int32_t Index, const std::string& Lowered) const {
    return Index < FNames.Count() && FNames.Strings(Index) == Lowered;
}

void TZADirArray::ClearMarks() {
    for (std::int32_t i = 0; i < FCount; ++i) {
        FItems[i]->Selected = false;
    }
}

} // namespace vesk
