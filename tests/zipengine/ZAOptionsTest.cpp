/*
 * Unit tests for the archive option classes. They pin the stored enum ordinals and the defaults of
 * TZAOptions and TZASpanningOptions. Assign is checked both ways: it copies within one class and
 * throws EConvertError across classes without touching the target. The spanning tests cover the
 * floor on the custom volume size and how VolumeSizeFor picks a byte count from the size ordinal
 * and the volume. The last group walks TZAVolumeNumberInfo through its first, last and numbered
 * states and their SameVolume comparison. Each test builds its own objects, so no state is shared
 * between tests.
 */
#include "ZAOptions.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vesk;

namespace {

// The ordinals are stored in settings and compared as numbers.
TEST(ZAOptionsEnums, OrdinalsFollowDeclarationOrder) {
    // Only some ordinals are checked, so inserting an enumerator before any of them shifts its
    // value and fails here.
    EXPECT_EQ(spNoPath, 0);
    EXPECT_EQ(spFullPathWithDrive, 3);
    EXPECT_EQ(omPrompt, 0);
    EXPECT_EQ(omIfOlder, 4);
    EXPECT_EQ(smShareCompat, 0);
    EXPECT_EQ(smShareDenyNone, 4);
    EXPECT_EQ(vsAutoDetect, 0);
    EXPECT_EQ(vsCustom, 1);
    EXPECT_EQ(vs1_44MB, 5);
    EXPECT_EQ(vs4700MB, 13);
}

TEST(TZAOptions, CreatedWithTheDefaults) {
    const TZAOptions o;
    EXPECT_TRUE(o.Recurse());
    EXPECT_EQ(o.StorePath(), spRelativePath);
    EXPECT_EQ(o.ShareMode(), smShareDenyNone);
    EXPECT_EQ(o.OverwriteMode(), omAlways);
    EXPECT_TRUE(o.CreateDirs());
    EXPECT_TRUE(o.ReplaceReadOnly());
    EXPECT_TRUE(o.SetAttributes());
    // The search attribute is compared as a raw bit mask.
    EXPECT_EQ(o.SearchAttr(), 0x28BF);
    EXPECT_TRUE(o.FlushBuffers());
    EXPECT_TRUE(o.OEMFileNames());
    EXPECT_FALSE(o.UTF8());
    // 1u << 30 is 1073741824 bytes, one GiB.
    EXPECT_EQ(o.DecoderMemoryLimit(), 1u << 30);
}

// Every property is set away from its default, so one that Assign skipped would read back as the
// default and fail.
TEST(TZAOptions, AssignCopiesEveryPropertyFromTheSameClass) {
    TZAOptions src;
    src.SetRecurse(false);
    src.SetStorePath(spFullPathWithDrive);
    src.SetShareMode(smShareExclusive);
    src.SetOverwriteMode(omIfOlder);
    src.SetCreateDirs(false);
    src.SetReplaceReadOnly(false);
    src.SetSetAttributes(false);
    src.SetSearchAttr(0x10);
    src.SetFlushBuffers(false);
    src.SetOEMFileNames(false);
    src.SetUTF8(true);
    // 5u << 20 is 5242880, clearly distinct from the 1 GiB default.
    src.SetDecoderMemoryLimit(5u << 20);

    TZAOptions dst;
    dst.Assign(src);
    EXPECT_FALSE(dst.Recurse());
    EXPECT_EQ(dst.StorePath(), spFullPathWithDrive);
    EXPECT_EQ(dst.ShareMode(), smShareExclusive);
    EXPECT_EQ(dst.OverwriteMode(), omIfOlder);
    EXPECT_FALSE(dst.CreateDirs());
    EXPECT_FALSE(dst.ReplaceReadOnly());
    EXPECT_FALSE(dst.SetAttributes());
    EXPECT_EQ(dst.SearchAttr(), 0x10);
    EXPECT_FALSE(dst.FlushBuffers());
    EXPECT_FALSE(dst.OEMFileNames());
    EXPECT_TRUE(dst.UTF8());
    EXPECT_EQ(dst.DecoderMemoryLimit(), 5u << 20);
}

TEST(TZASpanningOptions, AssignCopiesEveryPropertyFromTheSameClass) {
    TZASpanningOptions src;
    src.SetAdvancedNaming(false);
    src.SetFirstVolumeSize(123456);
    src.SetVolumeSize(vs700MB);
    // 1 << 20 is 1048576, above the 65536 floor, so it is stored unchanged.
    src.SetCustomVolumeSize(1 << 20);

    TZASpanningOptions dst;
    dst.Assign(src);
    EXPECT_FALSE(dst.AdvancedNaming());
    EXPECT_EQ(dst.FirstVolumeSize(), 123456);
    EXPECT_EQ(dst.VolumeSize(), vs700MB);
    EXPECT_EQ(dst.CustomVolumeSize(), 1 << 20);
}

// Both directions must throw, and the values set beforehand prove the target kept its own state.
TEST(ZAOptionsAssign, RefusesAnotherClassAndLeavesTheTargetAlone) {
    TZAOptions options;
    TZASpanningOptions spanning;
    spanning.SetAdvancedNaming(false);
    options.SetUTF8(true);

    EXPECT_THROW(options.Assign(spanning), EConvertError);
    EXPECT_THROW(spanning.Assign(options), EConvertError);
    EXPECT_TRUE(options.UTF8());
    EXPECT_FALSE(spanning.AdvancedNaming());
}

TEST(TZASpanningOptions, CreatedWithTheDefaults) {
    const TZASpanningOptions s;
    EXPECT_TRUE(s.AdvancedNaming());
    EXPECT_EQ(s.FirstVolumeSize(), 0);
    EXPECT_EQ(s.VolumeSize(), vsAutoDetect);
    // The default is 0 even though the setter would never store it.
    EXPECT_EQ(s.CustomVolumeSize(), 0);
}

// Any value below 65536, including zero and negatives, is raised to 65536. 65537 and five billion
// are kept, which shows storage wider than 32 bits.
TEST(TZASpanningOptions, CustomVolumeSizeIsAtLeast64KiB) {
    const struct {
        std::int64_t Set;
        std::int64_t Stored;
    } cases[] = {
        {1000, 65536},
        {-5, 65536},
        {0, 65536},
        {65535, 65536},
        {65536, 65536},
        {65537, 65537},
        {5'000'000'000, 5'000'000'000},
    };
    for (const auto& c : cases) {
        TZASpanningOptions s;
        s.SetCustomVolumeSize(c.Set);
        EXPECT_EQ(s.CustomVolumeSize(), c.Stored) << "set " << c.Set;
    }
}

TEST(TZASpanningOptions, VolumeSizeTable) {
    const struct {
        TZAVolumeSize Size;
        std::int64_t Bytes;
    } cases[] = {
        {vsAutoDetect, -1},   {vsCustom, 200000},       {vs360KB, 362496},    {vs720KB, 730112},
        {vs1_2MB, 1213440},   {vs1_44MB, 1457664},      {vs2_88MB, 2915328},  {vs100MB, 104857600},
        {vs200MB, 209715200}, {vs250MB, 262144000},     {vs600MB, 629145600}, {vs650MB, 681574400},
        {vs700MB, 734003200}, {vs4700MB, 4928307200LL},
    };
    // Volume number 1 keeps the first-volume override out of the way, so each row shows only the
    // table value.
    TZAVolumeNumberInfo second;
    second.SetNumber(1);
    for (const auto& c : cases) {
        TZASpanningOptions s;
        // The custom size is set before each ordinal, so vsCustom must return it (200000) while
        // the other ordinals ignore it.
        s.SetCustomVolumeSize(200000);
        s.SetVolumeSize(c.Size);
        EXPECT_EQ(s.VolumeSizeFor(second), c.Bytes) << "ordinal " << int(c.Size);
    }
}

// Ordinal 14 is one past vs4700MB (13) and falls back to -1, the same as vsAutoDetect.
TEST(TZASpanningOptions, UnknownStoredOrdinalHasNoFixedSize) {
    TZASpanningOptions s;
    s.SetVolumeSize(static_cast<TZAVolumeSize>(14));
    EXPECT_EQ(s.VolumeSizeFor(TZAVolumeNumberInfo()), -1);
}

// The first volume size replaces the table value only on the first volume and only when positive.
// 500000 on volume 0 gives 500000, while volume 1 gives the 1457664 from vs1_44MB. First sizes of
// 0 or -7 also fall back to 1457664.
TEST(TZASpanningOptions, FirstVolumeSizeAppliesToVolumeZeroOnly) {
    const struct {
        std::int64_t FirstVolumeSize;
        std::int32_t Volume;
        std::int64_t Expected;
    } cases[] = {
        {500000, 0, 500000}, {500000, 1, 1457664}, {0, 0, 1457664}, {0, 1, 1457664}, {-7, 0, 1457664},
    };
    for (const auto& c : cases) {
        TZASpanningOptions s;
        s.SetVolumeSize(vs1_44MB);
        s.SetFirstVolumeSize(c.FirstVolumeSize);
        TZAVolumeNumberInfo v;
        v.SetNumber(c.Volume);
        EXPECT_EQ(s.VolumeSizeFor(v), c.Expected) << c.FirstVolumeSize << " / volume " << c.Volume;
    }
    // The first volume named by kind counts as well, and so does a last volume that is 0.
    TZASpanningOptions s;
    s.SetVolumeSize(vs1_44MB);
    s.SetFirstVolumeSize(500000);
    TZAVolumeNumberInfo first;
    first.SetFirst(true);
    EXPECT_EQ(s.VolumeSizeFor(first), 500000);
    // A last volume whose last number is 0 is also volume 0, so the override applies.
    TZAVolumeNumberInfo lastIsFirst;
    lastIsFirst.SetLastNumber(0);
    lastIsFirst.SetLast(true);
    EXPECT_EQ(s.VolumeSizeFor(lastIsFirst), 500000);
}

// Both numbers start at -1, meaning unknown.
TEST(TZAVolumeNumberInfo, FreshObjectIsNeitherFirstNorLast) {
    const TZAVolumeNumberInfo v;
    EXPECT_FALSE(v.IsFirst());
    EXPECT_FALSE(v.IsLast());
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkUnset);
    EXPECT_EQ(v.Number(), -1);
    EXPECT_EQ(v.LastNumber(), -1);
}

TEST(TZAVolumeNumberInfo, SettersAndReset) {
    TZAVolumeNumberInfo v;
    // The last number is set first because SetLast(true) copies it into Number, giving 4 here.
    v.SetLastNumber(4);
    v.SetLast(true);
    EXPECT_TRUE(v.IsLast());
    EXPECT_EQ(v.Number(), 4);
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkLast);

    // False has no effect.
    v.SetFirst(false);
    v.SetLast(false);
    EXPECT_EQ(v.Number(), 4);
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkLast);

    // Kind first wins over the number: IsLast turns false although Number still equals the last
    // number.
    v.SetFirst(true);
    EXPECT_TRUE(v.IsFirst());
    EXPECT_FALSE(v.IsLast());
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkFirst);

    // With the last number known, a numbered volume that reaches it is the last.
    v.SetNumber(4);
    // SetNumber(4) makes the kind numbered, and 4 reaches LastNumber 4, so the volume counts as
    // last. SetNumber(3) does not reach it.
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkNumbered);
    EXPECT_TRUE(v.IsLast());
    v.SetNumber(3);
    EXPECT_FALSE(v.IsLast());

    // While the last number is unknown only the kind makes a volume the last.
    TZAVolumeNumberInfo unknown;
    // With LastNumber still -1, SetLast has nothing to copy, and Number stays -1.
    unknown.SetLast(true);
    EXPECT_TRUE(unknown.IsLast());
    EXPECT_EQ(unknown.Number(), -1);

    // Reset returns kind and both numbers to the fresh state.
    v.Reset();
    EXPECT_EQ(v.Kind(), TZAVolumeKind::vkUnset);
    EXPECT_EQ(v.Number(), -1);
    EXPECT_EQ(v.LastNumber(), -1);
}

// Builds a volume for the SameVolume table. The last number is set before the kind so that "last"
// can copy it. Number is used only for "numbered", and any other kind string such as "unset"
// leaves the kind unset.
TZAVolumeNumberInfo Volume(const char* Kind, std::int32_t Number, std::int32_t Last) {
    TZAVolumeNumberInfo v;
    v.SetLastNumber(Last);
    const std::string k = Kind;
    if (k == "first") {
        v.SetFirst(true);
    } else if (k == "last") {
        v.SetLast(true);
    } else if (k == "numbered") {
        v.SetNumber(Number);
    }
    return v;
}

// Kinds are matched through their numbers: a last volume equals a numbered one only when that
// number reaches a known last number, and first equals numbered 0. A negative number counts as no
// number, so the kinds decide.
TEST(TZAVolumeNumberInfo, SameVolume) {
    const struct {
        TZAVolumeNumberInfo S, O;
        bool Same;
        const char* Why;
    } cases[] = {
        {Volume("last", 0, -1), Volume("last", 0, -1), true, "both last by kind"},
        {Volume("last", 0, -1), Volume("numbered", 3, -1), false, "other not last"},
        {Volume("last", 0, 3), Volume("numbered", 3, 3), true, "other reaches the last number"},
        {Volume("first", 0, -1), Volume("numbered", 0, -1), true, "number 0 is the first"},
        {Volume("first", 0, -1), Volume("numbered", 2, -1), false, "other not first"},
        {Volume("unset", 0, -1), Volume("unset", 0, -1), true, "both unset"},
        {Volume("unset", 0, -1), Volume("numbered", -1, -1), false, "negative number: kinds differ"},
        {Volume("numbered", -2, -1), Volume("numbered", -5, -1), true, "negative number: kinds equal"},
        {Volume("numbered", 2, -1), Volume("numbered", 2, 7), true, "same number"},
        {Volume("numbered", 2, -1), Volume("numbered", 3, -1), false, "other number"},
    };
    // The Why text names the failing row, since the rows have no other label.
    for (const auto& c : cases) {
        EXPECT_EQ(c.S.SameVolume(c.O), c.Same) << c.Why;
    }
}

} // namespace
