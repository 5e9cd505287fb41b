// Base64 of the string encryption: RFC 4648 vectors, the group rules of decoding, the
// UTF-16 forms, and refusal of characters outside the alphabet.
#include "QECbase64.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

struct Vector {
    const char* Plain;
    const char* Text;
};

TEST(Base64, EncodesRfc4648VectorsAndDecodesThemBack) {
    const Vector vectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64EncodeText(v.Plain), v.Text);
        EXPECT_EQ(Base64DecodeText(v.Text), v.Plain);
    }
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) {
            s += static_cast<char>(i);
        }
        return s;
    }();
    EXPECT_EQ(Base64DecodeText(Base64EncodeText(all)), all);
    char out[8];
    EXPECT_EQ(Base64EncodeBuffer("ab", out, 2), 4);
}

TEST(Base64, DecodesWholeGroupsOnlyAndFillDoesNotEndDecoding) {
    EXPECT_EQ(Base64DecodeText("Zm9"), "");         // fewer than 4 characters: no bytes
    EXPECT_EQ(Base64DecodeText("Zm9vYg"), "foo");   // a partial last group is ignored
    EXPECT_EQ(Base64DecodeText("Zg==Zg=="), "ff");  // two groups each ending in "=="
    EXPECT_EQ(Base64DecodeText("Zm8=Zg=="), "fof"); // "=" then "==": 2 bytes, then 1
}

TEST(Base64, RefusesCharactersOutsideTheAlphabet) {
    for (const char* bad : {"Zm9v Yg==", "Zm9v\nYg==", "Zm9-", "Zm9v*mFy", "\x80\x81\x82\x83"}) {
        EXPECT_THROW(Base64DecodeText(bad), EConvertError) << bad;
    }
    EXPECT_THROW(Base64DecodeWideText(u"Zm\u00E99"), EConvertError);
}

TEST(Base64, WideTextUsesLittleEndianUnitsAndDropsAnOddLastByte) {
    EXPECT_EQ(Base64EncodeWideText(u"A"), u"QQA=");
    EXPECT_EQ(Base64DecodeWideText(u"QQA="), u"A");
    EXPECT_EQ(Base64DecodeWideText(u"QUJD"), std::u16string(1, static_cast<char16_t>(0x4241)));
    const std::u16string s = u"\u20AC\U0001F600x";
    EXPECT_EQ(Base64DecodeWideText(Base64EncodeWideText(s)), s);
}

} // namespace
