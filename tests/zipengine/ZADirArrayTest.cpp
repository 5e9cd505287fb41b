/*
 * Exercises the archive directory's storage and lookup types through gtest: a rotating string
 * hash, a hashed string list whose value index is built on the first lookup and dropped when it
 * grows too full, the directory array with its case-folding name lookup, and the packed string
 * type that entry texts live in. Entries are appended with SetCount and named in index order with
 * SetItemName or SetItem, because a name list runs alongside them. Naming out of that order raises
 * an engine exception whose native code the tests compare. The last tests write a stored ZIP with
 * thousands of empty entries, open it read-only and check that every name and comment is kept and
 * found.
 */
#include "ZADirArray.h"
#include "ZAException.h"
#include "ZipArchiverVesk.h"
#include "rtl/Classes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vesk;

namespace {

// Builds a directory entry whose Crc32 is 0x1000 plus Fill, so Fill 3 gives 0x1003. A non-zero
// Fill also adds two extra-field blocks, one of three bytes and one of one byte, all equal to
// Fill; later tests read these bytes to tell whose data an entry holds. Fill 0 leaves ExtraFields
// empty.
TDirItem Entry(const std::string& Name, std::uint8_t Fill = 0) {
    TDirItem item;
    item.Name = Name;
    item.Crc32 = 0x1000u + Fill;
    if (Fill != 0) {
        item.ExtraFields.push_back(TZAExtraFieldDataBlock{0x000A, 3, TBytes{Fill, Fill, Fill}});
        item.ExtraFields.push_back(TZAExtraFieldDataBlock{0x8855, 1, TBytes{Fill}});
    }
    return item;
}

// Appends entries one at a time and names them in order, as reading a directory does.
void ReadNames(TZADirArray& Dir, const std::vector<std::string>& Names) {
    for (const auto& name : Names) {
        // Growing by exactly one before naming keeps the name list in step with the entries, since
        // each new entry is named at the index just added; naming any other index is refused with
        // error 59 (see below).
        Dir.SetCount(Dir.Count() + 1);
        Dir.SetItemName(Dir.Count() - 1, name);
    }
}

std::int32_t Found(TZADirArray& Dir, const std::string& Name) {
    // Starts from a non-negative value, so a miss only shows if FindName itself writes a negative
    // index; the check below ties the returned bool to the sign of that index.
    std::int32_t index = 123;
    const bool found = Dir.FindName(Name, index);
    EXPECT_EQ(found, index >= 0) << Name;
    return index;
}

// Runs Call and returns the native code of the EZAException it throws, or -1 when Call returns
// normally; other exception types pass through to the test.
std::int32_t NativeErrorOf(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EZAException& e) {
        return e.NativeError();
    }
    return -1;
}

// --- TZAStringHash -------------------------------------------------------------------

TEST(TZAStringHash, HashRunsOverUtf16CodeUnits) {
    // Expected values computed with Python over the strings' UTF-16 encoding.
    const struct {
        const char* Key;
        std::uint32_t Hash;
    } cases[] = {
        {"", 0x0},
        {"A", 0x41},
        {"AB", 0x146},
        {"\xC3\xA9", 0xE9},                               // U+00E9: one unit
        {"\xF0\x9F\x98\x80", 0x3BEF4},                    // U+1F600: a surrogate pair
        {"DOCS/README-FILE-NUMBER-0001.TXT", 0x0C1B038B}, // rotation wraps around
        {"STRASSE/\xC3\x84\xC3\x9F\xE4\xB8\xAD\xF0\x9F\x98\x80.TXT", 0x6083EBB6},
    };
    // The argument is the bucket count, and Hash returns the unreduced value, e.g. 0x3BEF4 with
    // only 7 buckets. The cases fit rotating the running value left by two bits and XOR-ing in
    // each UTF-16 unit: for "AB", 0x41 rotates to 0x104 and XOR 0x42 gives 0x146; for U+1F600,
    // 0xD83D rotates to 0x360F4 and XOR 0xDE00 gives 0x3BEF4.
    const TZAStringHash hash(7);
    for (const auto& c : cases) {
        EXPECT_EQ(hash.Hash(c.Key), c.Hash) << c.Key;
    }
}

// Equal keys stack up: ValueOf sees the latest addition, and Remove takes away only that one, so
// the earlier value 1 shows again. RemoveValue removes the entry with a given value once and
// reports false when none is left. Clear empties the table but keeps its bucket count.
TEST(TZAStringHash, LaterAdditionWinsAndRemoveUnlinksIt) {
    TZAStringHash hash(3);
    hash.Add("KEY", 1);
    hash.Add("OTHER", 2);
    hash.Add("KEY", 3);
    EXPECT_EQ(hash.ValueOf("KEY"), 3);
    EXPECT_EQ(hash.ValueOf("key"), -1); // keys compare exactly
    EXPECT_EQ(hash.ValueOf("MISSING"), -1);

    hash.Remove("KEY");
    EXPECT_EQ(hash.ValueOf("KEY"), 1);
    EXPECT_TRUE(hash.RemoveValue("KEY", 1));
    EXPECT_FALSE(hash.RemoveValue("KEY", 1));
    EXPECT_EQ(hash.ValueOf("KEY"), -1);
    EXPECT_EQ(hash.ValueOf("OTHER"), 2);

    hash.Clear();
    EXPECT_EQ(hash.ValueOf("OTHER"), -1);
    EXPECT_EQ(hash.BucketCount(), 3u);
}

// --- TZAHashedStringList ---------------------------------------------------------------

TEST(TZAHashedStringList, ValueIndexIsBuiltLazilyAndGrows) {
    // Ten adds leave the index unbuilt; the first IndexOf builds it with 1000 buckets, and each
    // Add keeps it current while there are at most five strings per bucket. The 5001st string
    // drops it, and the next lookup rebuilds it with 5001 buckets, one per string. Lookups fold
    // case here, so "S7" finds "s7".
    TZAHashedStringList list;
    for (int i = 0; i < 10; ++i) {
        list.Add(test::Numbered("s", i));
    }
    EXPECT_EQ(list.ValueIndexBuckets(), 0u);
    EXPECT_EQ(list.IndexOf("S7"), 7);
    EXPECT_EQ(list.ValueIndexBuckets(), 1000u);

    // Up to five strings per bucket the index follows every Add.
    for (int i = 10; i < 5000; ++i) {
        list.Add(test::Numbered("s", i));
    }
    EXPECT_EQ(list.ValueIndexBuckets(), 1000u);
    EXPECT_EQ(list.IndexOf("s4999"), 4999);
    // One more drops it; the next lookup builds it again over all strings.
    list.Add("s5000");
    EXPECT_EQ(list.ValueIndexBuckets(), 0u);
    EXPECT_EQ(list.IndexOf("S5000"), 5000);
    EXPECT_EQ(list.ValueIndexBuckets(), 5001u);
    EXPECT_EQ(list.IndexOf("s0"), 0);
}

// Delete shifts later strings down and Put replaces a string in place; lookups follow both, and
// the old text of a deleted or replaced string is no longer found. An index outside 0..Count-1
// throws EStringListError from Delete, Put and Strings alike.
TEST(TZAHashedStringList, DeletePutAndClearKeepLookupsRight) {
    TZAHashedStringList list;
    for (const char* s : {"a", "b", "c", "d"}) {
        list.Add(s);
    }
    EXPECT_EQ(list.IndexOf("c"), 2);
    list.Delete(1); // a c d
    EXPECT_EQ(list.IndexOf("c"), 1);
    EXPECT_EQ(list.IndexOf("b"), -1);
    list.Put(0, "x"); // x c d
    EXPECT_EQ(list.IndexOf("x"), 0);
    EXPECT_EQ(list.IndexOf("a"), -1);
    EXPECT_EQ(list.Strings(0), "x");
    EXPECT_EQ(list.Add("e"), 3);
    EXPECT_EQ(list.IndexOf("E"), 3);
    EXPECT_THROW(list.Delete(4), EStringListError);
    EXPECT_THROW(list.Put(-1, "y"), EStringListError);
    EXPECT_THROW((void)list.Strings(4), EStringListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("x"), -1);
}

// With two equal strings IndexOf returns the later one, index 1. Replacing the earlier one leaves
// the later one found, and replacing the later one as well makes the text unfindable, so the index
// tracks each copy separately.
TEST(TZAHashedStringList, ReplacingOneOfTwoEqualStringsKeepsTheOtherFindable) {
    TZAHashedStringList list;
    list.Add("dup");
    list.Add("dup");
    EXPECT_EQ(list.IndexOf("dup"), 1);
    list.Put(0, "new");
    EXPECT_EQ(list.IndexOf("dup"), 1);
    EXPECT_EQ(list.IndexOf("new"), 0);
    list.Put(1, "other");
    EXPECT_EQ(list.IndexOf("dup"), -1);
}

// Each case uses a fresh list so that the case setting is applied before any string is added.
// Without case sensitivity only A-Z and a-z fold, so "éTé" finds "été" but "ÉTÉ" does not.
TEST(TZAHashedStringList, KeyFormFoldsOnlyAsciiUnlessCaseSensitive) {
    const struct {
        bool CaseSensitive;
        const char* Lookup;
        std::int32_t Expected;
    } cases[] = {
        {false, "ABC", 0},
        {false, "aBc", 0},
        {false, "\xC3\xA9t\xC3\xA9", 1},  // "été" as stored
        {false, "\xC3\x89T\xC3\x89", -1}, // "ÉTÉ": non-ASCII letters must match
        {false, "\xC3\xA9T\xC3\xA9", 1},  // "éTé"
        {true, "abc", 0},
        {true, "ABC", -1},
        {true, "\xC3\xA9T\xC3\xA9", -1},
    };
    for (const auto& c : cases) {
        TZAHashedStringList list;
        list.SetCaseSensitive(c.CaseSensitive);
        list.Add("abc");
        list.Add("\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(list.IndexOf(c.Lookup), c.Expected) << c.Lookup << " case-sensitive " << c.CaseSensitive;
    }
}

// Only the text before the first '=' is a name, so "beta=2" is not the name of "beta=2=3", and a
// string without '=' has no name. Unlike IndexOf, IndexOfName returns the first match: "alpha=1"
// at 0 wins over "ALPHA=4" at 3 until it is deleted, after which "ALPHA=4", shifted to 2, is
// found.
TEST(TZAHashedStringList, IndexOfNameLooksAtThePartBeforeTheFirstEquals) {
    TZAHashedStringList list;
    for (const char* s : {"alpha=1", "beta=2=3", "novalue", "ALPHA=4"}) {
        list.Add(s);
    }
    EXPECT_EQ(list.IndexOfName("alpha"), 0);
    EXPECT_EQ(list.IndexOfName("BETA"), 1);
    EXPECT_EQ(list.IndexOfName("beta=2"), -1);
    EXPECT_EQ(list.IndexOfName("novalue"), -1);
    list.Add("gamma=5");
    EXPECT_EQ(list.IndexOfName("gamma"), 4);
    list.Delete(0);
    EXPECT_EQ(list.IndexOfName("alpha"), 2);
    list.Put(2, "delta=6");
    EXPECT_EQ(list.IndexOfName("alpha"), -1);
    EXPECT_EQ(list.IndexOfName("delta"), 2);
}

// --- TZADirArray ---------------------------------------------------------------------

TEST(TZADirArray, AppendingOneByOneGrowsByADoublingStepUpTo10000) {
    // A new array has no capacity and a step of 500. Each growth doubles the step, capped at
    // 10000, and adds it to the capacity: 0+1000, 1000+2000, 3000+4000, 7000+8000, then
    // 15000+10000 and on in steps of 10000, reaching 45000 for 35001 entries.
    TZADirArray dir;
    EXPECT_EQ(dir.Capacity(), 0);
    EXPECT_EQ(dir.GrowthStep(), 500);
    std::vector<std::int32_t> capacities;
    for (std::int32_t n = 1; n <= 35001; ++n) {
        dir.SetCount(n);
        // Records each capacity only when it changes, giving the sequence of growths.
        if (capacities.empty() || capacities.back() != dir.Capacity()) {
            capacities.push_back(dir.Capacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{1000, 3000, 7000, 15000, 25000, 35000, 45000}));
    EXPECT_EQ(dir.GrowthStep(), 10000);
}

TEST(TZADirArray, GrowthTakesTheRequestedCountWhenLarger) {
    // From empty the step doubles to 1000, but 0+1000 is less than the 5000 asked for, so the
    // capacity becomes exactly 5000. Shrinking the count afterwards keeps that capacity.
    TZADirArray dir;
    dir.SetCount(5000);
    EXPECT_EQ(dir.Capacity(), 5000);
    EXPECT_EQ(dir.GrowthStep(), 1000);
    dir.SetCount(10);
    EXPECT_EQ(dir.Capacity(), 5000);
    EXPECT_EQ(dir.Count(), 10);
}

TEST(TZADirArray, SetCountZeroReleasesStorageAndKeepsTheStep) {
    TZADirArray dir;
    ReadNames(dir, {"a", "b"});
    dir.SetCount(1001); // 1000 + 2000
    dir.SetCount(3001); // 3000 + 4000
    EXPECT_EQ(dir.Capacity(), 7000);
    EXPECT_EQ(dir.GrowthStep(), 4000);
    // Count 0 frees the storage and the name list but keeps the step of 4000, so the next growth
    // doubles it to 8000 and allocates exactly that many entries.
    dir.SetCount(0);
    EXPECT_EQ(dir.Count(), 0);
    EXPECT_EQ(dir.Capacity(), 0);
    EXPECT_EQ(dir.GrowthStep(), 4000);
    std::int32_t index = 0;
    EXPECT_FALSE(dir.FindName("a", index));
    // The next growth doubles the kept step.
    ReadNames(dir, {"c"});
    EXPECT_EQ(dir.Capacity(), 8000);
    EXPECT_EQ(Found(dir, "c"), 0);
}

TEST(TZADirArray, ClearKeepsCapacityAndEmptiesEveryEntry) {
    TZADirArray dir;
    dir.SetCount(2);
    dir.SetItem(0, Entry("one", 1));
    dir.SetItem(1, Entry("two", 2));
    dir.GetItemPtr(1).Selected = true;
    // Clear empties the count and the name list but keeps the 1000 allocated entries; the loop
    // below shows their contents are reset too.
    dir.Clear();
    EXPECT_EQ(dir.Count(), 0);
    EXPECT_EQ(dir.Capacity(), 1000);
    EXPECT_EQ(dir.NamedCount(), 0);
    EXPECT_EQ(Found(dir, "one"), -1);
    // Growing within the capacity shows empty entries, not the old ones.
    dir.SetCount(2);
    for (std::int32_t i = 0; i < 2; ++i) {
        const TDirItem& item = dir.GetItemPtr(i);
        EXPECT_TRUE(item.Name.empty());
        EXPECT_TRUE(item.ExtraFields.empty());
        EXPECT_FALSE(item.Selected);
        EXPECT_EQ(item.Crc32, 0u);
    }
}

// Names differing only in ASCII letter case match. A multibyte letter such as "Ä" against "ä" does
// not, "ß" is not expanded to "ss", and a trailing space or an empty lookup finds nothing.
TEST(TZADirArray, FindNameFoldsAsciiLettersOnly) {
    TZADirArray dir;
    ReadNames(dir, {"Docs/Readme.TXT", "\xC3\x84pfel/Z.txt",
                    "stra\xC3\x9F"
                    "e/"});
    const struct {
        const char* Lookup;
        std::int32_t Expected;
    } cases[] = {
        {"docs/readme.txt", 0},
        {"DOCS/README.TXT", 0},
        {"Docs/Readme.TXT", 0},
        {"\xC3\x84PFEL/z.TXT", 1},  // "ÄPFEL/z.TXT": only ASCII letters differ
        {"\xC3\xA4pfel/z.txt", -1}, // "äpfel/z.txt": the non-ASCII letter differs
        {"STRA\xC3\x9F"
         "E/",
         2},
        {"strasse/", -1},
        {"docs/readme.txt ", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Found(dir, c.Lookup), c.Expected) << c.Lookup;
    }
    // The entry keeps its name as given.
    EXPECT_EQ(dir.GetItem(0).Name, "Docs/Readme.TXT");
    EXPECT_EQ(dir.GetItem(1).Name, "\xC3\x84pfel/Z.txt");
}

// Among names that fold to the same key, FindName returns the entry named most recently, whether
// through SetItemName or SetItem, not the lowest index. Renaming that entry away brings the other
// one back.
TEST(TZADirArray, OfTwoEntriesWithOneLowerCasedNameTheOneSetLastIsFound) {
    TZADirArray dir;
    ReadNames(dir, {"Readme", "other", "README"});
    EXPECT_EQ(Found(dir, "readme"), 2);
    dir.SetItemName(0, "readMe");
    EXPECT_EQ(Found(dir, "readme"), 0);
    dir.SetItem(2, Entry("ReadMe"));
    EXPECT_EQ(Found(dir, "readme"), 2);
    // Renaming one of them away leaves the other findable.
    dir.SetItemName(2, "gone");
    EXPECT_EQ(Found(dir, "readme"), 0);
    EXPECT_EQ(Found(dir, "gone"), 2);
}

// A stored name that begins with NUL reads as empty: another may follow, and any name
// after them, each entry named in its turn.
TEST(TZADirArray, EmptyNamesMayRepeatWhileReading) {
    TZADirArray dir;
    ReadNames(dir, {""});
    // SetCount adds two entries at once; they are then named one by one in index order, an empty
    // name counting as named.
    dir.SetCount(3);
    dir.SetItemName(1, "");
    dir.SetItemName(2, "after");
    EXPECT_EQ(dir.NamedCount(), 3);
    EXPECT_EQ(Found(dir, "after"), 2);
}

TEST(TZADirArray, SetItemNameThatWouldPutTheListOutOfStepIsError59) {
    TZADirArray dir;
    // SetCount alone names nothing, so NamedCount stays 0 and only entry 0 may be named next.
    dir.SetCount(3);
    // Entry 0 was never named: naming entry 2 would land at position 0 of the list.
    EXPECT_EQ(NativeErrorOf([&] { dir.SetItemName(2, "c"); }), 59);
    // The failed call leaves both the entry and the name list as they were.
    EXPECT_EQ(dir.GetItem(2).Name, "");
    EXPECT_EQ(dir.NamedCount(), 0);
}

TEST(TZADirArray, SetItemAheadOfTheNameListIsError58AndChangesNothing) {
    TZADirArray dir;
    dir.SetCount(3);
    dir.SetItem(0, Entry("a", 1));
    // Entry 1 is still unnamed, so setting entry 2 throws 58 and stores nothing; setting 1 and
    // then 2 in order succeeds and the new name becomes findable.
    EXPECT_EQ(NativeErrorOf([&] { dir.SetItem(2, Entry("c", 3)); }), 58);
    EXPECT_EQ(dir.GetItem(2).Name, "");
    EXPECT_EQ(dir.GetItem(0).ExtraFields.size(), 2u);
    dir.SetItem(1, Entry("b", 2));
    dir.SetItem(2, Entry("c", 3));
    EXPECT_EQ(Found(dir, "C"), 2);
}

TEST(TZADirArray, IndexErrors) {
    TZADirArray dir;
    ReadNames(dir, {"a", "b"});
    // Each bad index throws an EZAException whose native code tells which call failed: 1 for
    // SetItem and SetCount, 2 for GetItem, 3 for GetItemPtr and SetItemName, 4 for Delete.
    const struct {
        const char* Call;
        std::function<void()> Run;
        std::int32_t Native;
    } cases[] = {
        {"GetItem(-1)", [&] { (void)dir.GetItem(-1); }, 2},
        {"GetItem(count)", [&] { (void)dir.GetItem(2); }, 2},
        {"GetItemPtr(count)", [&] { (void)dir.GetItemPtr(2); }, 3},
        {"GetItemPtr(-1)", [&] { (void)dir.GetItemPtr(-1); }, 3},
        {"SetItem(count)", [&] { dir.SetItem(2, Entry("x")); }, 1},
        {"SetItem(-1)", [&] { dir.SetItem(-1, Entry("x")); }, 1},
        {"Delete(count)", [&] { dir.Delete(2); }, 4},
        {"Delete(-1)", [&] { dir.Delete(-1); }, 4},
        {"SetItemName(count)", [&] { dir.SetItemName(2, "x"); }, 3},
        {"SetCount(-1)", [&] { dir.SetCount(-1); }, 1},
    };
    // For these single-digit codes the message ends in four zeros and the code, e.g. "Engine code:
    // 00002". After every failure the count and both lookups are still unchanged.
    for (const auto& c : cases) {
        try {
            c.Run();
            ADD_FAILURE() << c.Call << ": no error";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), c.Native) << c.Call;
            EXPECT_EQ(e.Message(), "Index out of bounds - Engine code: 0000" + std::to_string(c.Native))
                << c.Call;
        }
    }
    EXPECT_EQ(dir.Count(), 2);
    EXPECT_EQ(Found(dir, "a"), 0);
    EXPECT_EQ(Found(dir, "b"), 1);
}

TEST(TZADirArray, DeleteKeepsEveryLookupRight) {
    TZADirArray dir;
    std::vector<std::string> names;
    // Eight names File0.txt to File7.txt; the mirror vector is erased in step with each Delete, so
    // every remaining name must be found at its shifted index.
    for (int i = 0; i < 8; ++i) {
        names.push_back("File" + std::to_string(i) + ".txt");
    }
    ReadNames(dir, names);
    // Delete from the middle, the front and the end.
    for (const std::int32_t index : {3, 0, 5}) {
        // The name is copied out before Delete, because the entry is gone afterwards.
        const std::string gone = dir.GetItem(index).Name;
        dir.Delete(index);
        names.erase(names.begin() + index);
        EXPECT_EQ(Found(dir, gone), -1) << gone;
        ASSERT_EQ(dir.Count(), static_cast<std::int32_t>(names.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(Found(dir, names[i]), static_cast<std::int32_t>(i)) << names[i];
            EXPECT_EQ(dir.GetItem(static_cast<std::int32_t>(i)).Name, names[i]);
        }
    }
    // Renaming and adding after a delete work on the new positions.
    dir.SetItemName(1, "renamed");
    EXPECT_EQ(Found(dir, "RENAMED"), 1);
    ReadNames(dir, {"added"});
    EXPECT_EQ(Found(dir, "added"), dir.Count() - 1);
}

TEST(TZADirArray, DeleteLeavesTheVacatedSlotEmptyAndFreesAnOwnedStream) {
    TZADirArray dir;
    dir.SetCount(3);
    auto owned = std::make_shared<TMemoryStream>();
    // After the loop only the stored entry 2 holds the stream, so the weak pointer expiring after
    // Delete shows that the entry dropped its reference.
    const std::weak_ptr<TMemoryStream> watch = owned;
    for (std::int32_t i = 0; i < 3; ++i) {
        TDirItem item = Entry("e" + std::to_string(i), static_cast<std::uint8_t>(i + 1));
        if (i == 2) {
            item.SourceStream() = std::move(owned);
            item.OwnsSourceStream() = true;
            item.SetPassword(std::make_shared<const TSecureString>("secret"));
        }
        dir.SetItem(i, item);
    }
    dir.Delete(2);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(dir.Count(), 2);

    // The slot comes back empty when the count grows again within the capacity.
    dir.SetCount(3);
    const TDirItem& slot = dir.GetItemPtr(2);
    EXPECT_TRUE(slot.ExtraFields.empty());
    EXPECT_EQ(slot.SourceStream(), nullptr);
    EXPECT_TRUE(slot.Name.empty());
    EXPECT_TRUE(slot.Password().empty());

    // Setting it touches no other entry's data.
    dir.SetItem(2, Entry("new", 9));
    EXPECT_EQ(dir.GetItem(2).ExtraFields[0].Data, (TBytes{9, 9, 9}));
    EXPECT_EQ(dir.GetItem(0).ExtraFields[0].Data, (TBytes{1, 1, 1}));
    EXPECT_EQ(dir.GetItem(1).ExtraFields[0].Data, (TBytes{2, 2, 2}));
    EXPECT_EQ(Found(dir, "new"), 2);
    EXPECT_EQ(Found(dir, "e1"), 1);
}

TEST(TZADirArray, SetItemStoresItsOwnCopyOfTheExtraFields) {
    TZADirArray dir;
    dir.SetCount(1);
    TDirItem source = Entry("a", 5);
    dir.SetItem(0, source);
    // SetItem copied the blocks and their bytes, so changing the source afterwards neither alters
    // the stored data nor adds a block.
    source.ExtraFields[0].Data[0] = 0x77;
    source.ExtraFields.push_back(TZAExtraFieldDataBlock{0x0001, 0, {}});
    EXPECT_EQ(dir.GetItem(0).ExtraFields.size(), 2u);
    EXPECT_EQ(dir.GetItem(0).ExtraFields[0].Data, (TBytes{5, 5, 5}));

    // A copy read out does not reach back either; the stored record itself does.
    TDirItem copy = dir.GetItem(0);
    copy.ExtraFields[1].Data[0] = 0x66;
    EXPECT_EQ(dir.GetItem(0).ExtraFields[1].Data, (TBytes{5}));
    // GetItemPtr returns a reference to the stored entry, so writing through it changes what
    // GetItem reads.
    dir.GetItemPtr(0).ExtraFields[1].Data[0] = 0x55;
    EXPECT_EQ(dir.GetItem(0).ExtraFields[1].Data, (TBytes{0x55}));

    // Setting an entry from itself keeps its data.
    dir.SetItem(0, dir.GetItemPtr(0));
    // Block 0 still holds 5,5,5 because the earlier change to the source never reached it.
    EXPECT_EQ(dir.GetItem(0).ExtraFields[0].Data, (TBytes{5, 5, 5}));
    EXPECT_EQ(Found(dir, "A"), 0);
}

TEST(TZADirArray, AssignMakesAnIndependentDeepCopy) {
    TZADirArray source;
    source.SetCount(3);
    source.SetItem(0, Entry("Alpha", 1));
    source.SetItem(1, Entry("beta/", 0));
    source.SetItem(2, Entry("Gamma", 3));
    source.GetItemPtr(2).Pending = true;

    TZADirArray target;
    ReadNames(target, {"old1", "old2", "old3", "old4", "old5"});
    // Assign replaces the five old entries and their names with copies of the source's three, with
    // Pending and Crc32 carried over.
    target.Assign(source);
    ASSERT_EQ(target.Count(), 3);
    EXPECT_EQ(Found(target, "old1"), -1);
    EXPECT_EQ(Found(target, "ALPHA"), 0);
    EXPECT_EQ(Found(target, "beta/"), 1);
    EXPECT_EQ(Found(target, "gamma"), 2);
    EXPECT_TRUE(target.GetItem(2).Pending);
    EXPECT_EQ(target.GetItem(2).Crc32, 0x1003u);

    // Changing the source after Assign leaves the target's bytes and name alone.
    source.GetItemPtr(0).ExtraFields[0].Data[0] = 0x42;
    source.SetItemName(0, "changed");
    EXPECT_EQ(target.GetItem(0).ExtraFields[0].Data, (TBytes{1, 1, 1}));
    EXPECT_EQ(target.GetItem(0).Name, "Alpha");

    // Assigning the array to itself keeps its entries and its lookup.
    target.Assign(target);
    EXPECT_EQ(target.Count(), 3);
    EXPECT_EQ(Found(target, "gamma"), 2);
}

TEST(TZADirArray, ShrinkingTheCountEmptiesTheEntriesPastIt) {
    TZADirArray dir;
    dir.SetCount(3);
    for (std::int32_t i = 0; i < 3; ++i) {
        dir.SetItem(i, Entry(test::Numbered("n", i), static_cast<std::uint8_t>(i + 1)));
    }
    // Shrinking to 1 drops entries 1 and 2 from the name list too. Regrowing brings entry 1 back
    // empty, and since NamedCount is 1 it may be named again.
    dir.SetCount(1);
    EXPECT_EQ(Found(dir, "n1"), -1);
    EXPECT_EQ(Found(dir, "n0"), 0);
    dir.SetCount(2);
    EXPECT_TRUE(dir.GetItem(1).ExtraFields.empty());
    dir.SetItemName(1, "again");
    EXPECT_EQ(Found(dir, "again"), 1);
}

TEST(TZADirArray, ClearMarksClearsEverySelection) {
    TZADirArray dir;
    ReadNames(dir, {"a", "b", "c"});
    for (std::int32_t i = 0; i < 3; ++i) {
        dir.GetItemPtr(i).Selected = true;
        dir.GetItemPtr(i).Pending = true;
    }
    // ClearMarks resets only Selected; Pending stays set.
    dir.ClearMarks();
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(dir.GetItem(i).Selected);
        EXPECT_TRUE(dir.GetItem(i).Pending);
    }
}

TEST(TZADirArray, HundredThousandEntriesAreAddedAndFound) {
    constexpr std::int32_t N = 100000;
    char name[64];
    const auto nameOf = [&name](const char* Form, std::int32_t I) -> const char* {
        std::snprintf(name, sizeof name, Form, static_cast<int>(I % 97), static_cast<int>(I));
        return name;
    };
    TZADirArray dir;
    for (std::int32_t i = 0; i < N; ++i) {
        dir.SetCount(i + 1);
        dir.SetItemName(i, nameOf("Folder%d/File%d.dat", i));
    }
    ASSERT_EQ(dir.Count(), N);
    std::int32_t index = -1;
    for (std::int32_t i = 0; i < N; ++i) {
        // Each name is looked up with a different case mix from the one it was stored with.
        ASSERT_TRUE(dir.FindName(nameOf("FOLDER%d/file%d.DAT", i), index));
        ASSERT_EQ(index, i);
    }
    EXPECT_FALSE(dir.FindName("Folder0/File100000.dat", index));
    // A delete near the front shifts the rest; every lookup follows.
    dir.Delete(10);
    for (std::int32_t i = 11; i < N; i += 997) {
        ASSERT_TRUE(dir.FindName(nameOf("folder%d/file%d.dat", i), index));
        // Deleting entry 10 shifts every later entry down by one, e.g. the File11 entry is now
        // found at 10.
        ASSERT_EQ(index, i - 1);
    }
}

// --- TDirString ----------------------------------------------------------------------

TEST(TDirString, ReadsLikeAConstantString) {
    // A default string is empty with an empty C string; a filled one answers the usual read-only
    // string calls and joins with std::string or C strings on either side.
    const TDirString none;
    EXPECT_TRUE(none.empty());
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none, "");

    const TDirString s = std::string("docs/Read Me.txt");
    EXPECT_EQ(s.size(), 16u);
    EXPECT_EQ(s.back(), 't');
    EXPECT_EQ(s.front(), 'd');
    EXPECT_EQ(s[4], '/');
    EXPECT_STREQ(s.c_str(), "docs/Read Me.txt");
    EXPECT_EQ(s.substr(5), "Read Me.txt");
    EXPECT_EQ(s.rfind('/'), 4u);
    EXPECT_TRUE(s == std::string("docs/Read Me.txt"));
    EXPECT_TRUE(s != "docs/read me.txt");
    EXPECT_EQ(s + "!", "docs/Read Me.txt!");
    EXPECT_EQ("./" + s, "./docs/Read Me.txt");
    const std::string copied = s;
    EXPECT_EQ(copied, "docs/Read Me.txt");
}

TEST(TDirString, KeepsEveryLengthAndByteAcrossRewrites) {
    // Lengths around the switch from a one-byte to a five-byte length, and a text
    // that holds NUL and high bytes.
    TDirString s;
    for (const std::size_t n : {1u, 254u, 255u, 256u, 70000u, 254u, 3u, 0u, 255u, 2u}) {
        std::string text(n, 'x');
        for (std::size_t i = 0; i < n; ++i) {
            // Each byte is i*7+n truncated to char, so texts hold NUL and bytes above 127; the
            // sizes going from 70000 down to 254 and back check that a shorter text rewritten over
            // a longer one keeps its own length.
            text[i] = static_cast<char>(i * 7 + n);
        }
        s = text;
        ASSERT_EQ(s.size(), n);
        EXPECT_EQ(s.view(), text) << n;
        // c_str stays NUL-terminated after the n bytes even when the text itself holds NULs.
        EXPECT_EQ(s.c_str()[n], '\0') << n;
    }
    // A text taken from the string itself.
    s = std::string("abcdef");
    // The view points into the string being assigned, and the result must still be its tail.
    s = s.view().substr(2);
    EXPECT_EQ(s, "cdef");
    s = "0123456789";
    s = s.view().substr(1, 3);
    EXPECT_EQ(s, "123");
}

TEST(TDirString, CopiesOwnTheirTextAndMovesHandItOver) {
    TDirString a = "alpha";
    // Copies are independent, so changing b leaves a as it was; moving leaves the source empty.
    TDirString b = a;
    b = "beta";
    EXPECT_EQ(a, "alpha");
    TDirString c = std::move(b);
    EXPECT_EQ(c, "beta");
    EXPECT_TRUE(b.empty()); // NOLINT: the moved-from string is empty
    c = a;
    EXPECT_EQ(c, "alpha");
    // Assignment to itself keeps the text (through a reference, as it happens in a program).
    const TDirString& same = c;
    c = same;
    EXPECT_EQ(c, "alpha");
}

// --- The directory's storage -----------------------------------------------------------

TEST(TZADirArray, ACopyOfAnEntryOutlivesItsDirectory) {
    TDirItem copy;
    TDirItem constructed;
    {
        TZADirArray dir;
        dir.SetCount(2);
        TDirItem e = Entry(std::string(300, 'n'), 4);
        e.Comment = "a comment";
        dir.SetItem(0, e);
        dir.SetItemName(1, "second");
        // Both copies are taken inside the scope and checked after the directory is destroyed, so
        // their Name, Comment and extra fields must not depend on its storage.
        copy = dir.GetItem(0);
        constructed = TDirItem(dir.GetItemPtr(1));
        // SetCount(0) frees the entry storage before the directory itself is destroyed.
        dir.SetCount(0);
    }
    EXPECT_EQ(copy.Name, std::string(300, 'n'));
    EXPECT_EQ(copy.Comment, "a comment");
    EXPECT_EQ(copy.ExtraFields[0].Data, (TBytes{4, 4, 4}));
    EXPECT_EQ(constructed.Name, "second");
}

TEST(TZADirArray, TextsChangedThroughTheEntryTouchNoOtherEntry) {
    TZADirArray dir;
    ReadNames(dir, {"first.txt", "second.txt", "third.txt"});
    // e is a reference into the directory; its texts are reassigned to shorter and much longer
    // values, and neither the other entries' names nor its own comment may change.
    TDirItem& e = dir.GetItemPtr(1);
    e.Comment = "a comment longer than the name it follows";
    e.Name = "2.txt";
    EXPECT_EQ(dir.GetItem(1).Name, "2.txt");
    e.Name = std::string(1000, 'L');
    EXPECT_EQ(dir.GetItem(1).Name, std::string(1000, 'L'));
    EXPECT_EQ(dir.GetItem(1).Comment, "a comment longer than the name it follows");
    EXPECT_EQ(dir.GetItem(0).Name, "first.txt");
    EXPECT_EQ(dir.GetItem(2).Name, "third.txt");
    // Renamed through the directory again, the entry is found by its new name only.
    dir.SetItemName(1, "Second.TXT");
    EXPECT_EQ(Found(dir, "second.txt"), 1);
    EXPECT_EQ(Found(dir, "third.TXT"), 2);
    // The reference taken before SetItemName still reaches the same stored entry.
    e.Comment.clear();
    EXPECT_TRUE(dir.GetItem(1).Comment.empty());
}

TEST(TZADirArray, AnEntryStaysInPlaceWhileTheArrayGrows) {
    TZADirArray dir;
    ReadNames(dir, {"kept"});
    // A reference to entry 0 taken before growing through several capacity steps must still point
    // at the same entry, so growth moves no existing entry.
    TDirItem& kept = dir.GetItemPtr(0);
    kept.Crc32 = 0xC0FFEE;
    for (std::int32_t n = 2; n <= 40000; n += 997) {
        dir.SetCount(n);
    }
    EXPECT_EQ(&dir.GetItemPtr(0), &kept);
    EXPECT_EQ(kept.Name, "kept");
    EXPECT_EQ(kept.Crc32, 0xC0FFEEu);
}

TEST(TZADirArray, ManyRenamesKeepEveryNameAndLookupRight) {
    TZADirArray dir;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(test::Numbered("entry", i));
    }
    ReadNames(dir, names);
    // Longer, shorter and equal lengths, through both ways of renaming.
    for (int round = 0; round < 4; ++round) {
        // Every third entry from index round is renamed in each of four rounds, so entries such as
        // 3 and 6 are renamed twice. The prefix of (i*37+round*11) mod 300 letters varies the
        // length, e.g. i=1 in round 1 gets 48. Renames alternate between SetItemName and a copied
        // entry passed to SetItem.
        for (int i = round; i < 300; i += 3) {
            const std::string name = std::string(static_cast<std::size_t>((i * 37 + round * 11) % 300), 'a') +
                                     test::Numbered("/Renamed", i);
            if ((i + round) % 2 == 0) {
                dir.SetItemName(i, name);
            } else {
                TDirItem e = dir.GetItem(i);
                e.Name = name;
                dir.SetItem(i, e);
            }
            names[static_cast<std::size_t>(i)] = name;
        }
    }
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(dir.GetItem(i).Name, names[static_cast<std::size_t>(i)]);
        ASSERT_EQ(Found(dir, names[static_cast<std::size_t>(i)]), i) << names[static_cast<std::size_t>(i)];
    }
}

// Stored, empty entries; entry i gets Name(i), and a comment where Comment(i) gives one.
std::string LargeArchive(const std::string& Path, int Count, const std::function<std::string(int)>& Name,
                         const std::function<std::string(int)>& Comment) {
    // Local headers and the central directory are built in separate strings, so each central
    // record can take its local header's offset and the end record can point at the central
    // directory right after the local data.
    std::string local, central;
    const auto u16 = [](std::string& Out, std::uint32_t V) {
        Out += static_cast<char>(V & 0xFF);
        Out += static_cast<char>((V >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string& Out, std::uint32_t V) {
        u16(Out, V & 0xFFFF);
        u16(Out, V >> 16);
    };
    for (int i = 0; i < Count; ++i) {
        const std::string name = Name(i);
        const std::string comment = Comment(i);
        const auto offset = static_cast<std::uint32_t>(local.size());
        // A name holding a 0xC3 byte gets general-purpose bit 11, the ZIP standard's UTF-8 name
        // flag; other names carry no flag, so a byte such as 0x82 is read in the standard's
        // default code page.
        const std::uint32_t flags = name.find('\xC3') != std::string::npos ? 0x0800 : 0;
        // Local header: signature, version 20, flags, method 0 for stored, modification time and
        // date, then CRC, compressed and uncompressed sizes, all zero for an empty entry, and the
        // name and extra lengths.
        u32(local, 0x04034B50);
        for (const std::uint32_t v : {20u, flags, 0u, 0x6000u, 0x5A21u}) {
            u16(local, v);
        }
        u32(local, 0);
        u32(local, 0);
        u32(local, 0);
        u16(local, static_cast<std::uint32_t>(name.size()));
        u16(local, 0);
        local += name;
        // Central header: version made by and needed, the same fields as the local header, the
        // name, extra and comment lengths, disk number and internal attributes, external
        // attributes and the local header's offset.
        u32(central, 0x02014B50);
        for (const std::uint32_t v : {20u, 20u, flags, 0u, 0x6000u, 0x5A21u}) {
            u16(central, v);
        }
        u32(central, 0);
        u32(central, 0);
        u32(central, 0);
        for (const auto v : {name.size(), std::size_t{0}, comment.size(), std::size_t{0}, std::size_t{0}}) {
            u16(central, static_cast<std::uint32_t>(v));
        }
        u32(central, 0x20);
        u32(central, offset);
        central += name;
        central += comment;
    }
    std::string zip = local + central;
    // End record: disk numbers 0, the entry counts for this disk and in total, the central
    // directory's size and its offset, which equals the local data's size since it follows it, and
    // no archive comment.
    u32(zip, 0x06054B50);
    u16(zip, 0);
    u16(zip, 0);
    // Counts are written as 16 bits, so Count must stay below 65536; 20000 fits.
    u16(zip, static_cast<std::uint32_t>(Count));
    u16(zip, static_cast<std::uint32_t>(Count));
    u32(zip, static_cast<std::uint32_t>(central.size()));
    u32(zip, static_cast<std::uint32_t>(local.size()));
    u16(zip, 0);
    test::WriteFileText(Path, zip);
    return Path;
}

TEST(LargeDirectory, KeepsEveryNameInItsArena) {
    constexpr int N = 20000;
    const auto name = [](int I) {
        char text[64];
        // In every thousand, index 7 gets byte 0x82 without the UTF-8 flag and index 9 gets UTF-8
        // "ü" with it; the rest are ASCII names spread over 97 folders.
        if (I % 1000 == 7) {
            std::snprintf(text, sizeof text, "Caf\x82/File%05d.txt", I); // code page 437: "é"
        } else if (I % 1000 == 9) {
            std::snprintf(text, sizeof text, "\xC3\xBC/File%05d.txt", I); // UTF-8: "ü"
        } else {
            std::snprintf(text, sizeof text, "Folder%02d/File%05d.txt", I % 97, I);
        }
        return std::string(text);
    };
    // Entries whose index mod 500 is 3 get a comment, e.g. 503 gets "note 503" and 504 none.
    const auto comment = [](int I) { return I % 500 == 3 ? test::Numbered("note ", I) : std::string(); };
    test::TTempDir dir;
    const std::string path = LargeArchive(dir / "large.zip", N, name, comment);

    TZipArchiverVesk a;
    a.SetFileName(path);
    a.OpenArchiveWithMode(fmArchiveReadOnly);
    TZADirArray& d = *a.Directory();
    ASSERT_EQ(d.Count(), N);
    // No entry's name or comment took a block of its own.
    for (std::int32_t i = 0; i < N; ++i) {
        const TDirItem& e = d.GetItemPtr(i);
        ASSERT_TRUE(e.Name.InArena()) << i;
        ASSERT_TRUE(e.Comment.empty() || e.Comment.InArena()) << i;
    }
    EXPECT_EQ(d.GetItemPtr(0).Name, "Folder00/File00000.txt");
    // Entry 1007 has index mod 1000 equal to 7, so its stored 0x82 reads back converted to UTF-8
    // "é".
    EXPECT_EQ(d.GetItemPtr(1007).Name, "Caf\xC3\xA9/File01007.txt");
    EXPECT_EQ(d.GetItemPtr(2009).Name, "\xC3\xBC/File02009.txt");
    EXPECT_EQ(d.GetItemPtr(N - 1).Name, name(N - 1));
    EXPECT_EQ(d.GetItemPtr(503).Comment, "note 503");
    EXPECT_TRUE(d.GetItemPtr(504).Comment.empty());
    std::int32_t index = -1;
    EXPECT_TRUE(d.FindName("folder40/FILE12456.TXT", index));
    EXPECT_EQ(index, 12456);
    // The lookup uses the converted UTF-8 name, with only its ASCII letters in another case.
    EXPECT_TRUE(d.FindName("CAF\xC3\xA9/file03007.txt", index));
    EXPECT_EQ(index, 3007);
    // A copy taken before CloseArchive must keep its name after the archive is closed.
    const TDirItem kept = d.GetItem(N - 1);
    a.CloseArchive();
    EXPECT_EQ(kept.Name, name(N - 1));
}

} // namespace
