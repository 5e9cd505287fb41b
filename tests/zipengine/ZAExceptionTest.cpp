/*
 * Checks how EZAException builds its text from a native engine code. The text is the message
 * looked up for the code, then any formatted arguments, with an optional component-name prefix
 * before it and the code padded to five digits after " - Engine code: ". A parameterised table
 * covers the basic composition. Further tests cover argument substitution, the mapping from code
 * to message number, the run of codes 63 to 70 that have no text, and catching the exception as
 * the base Exception.
 */
#include "ZAException.h"
#include "ZAMessages.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace {

// Reuses one static component and renames it on each call, so the returned reference stays valid
// but carries only the latest name; each case builds its exception right after naming it.
TComponent& Named(const char* Name) {
    static TComponent c;
    c.SetName(Name);
    return c;
}

struct MessageCase {
    int Code;
    const char* Component; // nullptr: raised without one
    const char* Expected;
};

class EZAExceptionMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(EZAExceptionMessage, ComposesTextPrefixAndPaddedCode) {
    const auto& c = GetParam();
    // A null Component gives no prefix. The row with an empty name shows that an empty name gives
    // none either. The row for code 64 shows a named component is still prefixed when the code's
    // own text is empty, leaving "A:  -".
    const TComponent* comp = c.Component ? &Named(c.Component) : nullptr;
    const EZAException e(c.Code, comp);
    EXPECT_EQ(e.Message(), c.Expected);
    // NativeError gives back the code unchanged, including wide codes such as 123456 that are
    // written without padding.
    EXPECT_EQ(e.NativeError(), c.Code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EZAExceptionMessage,
    ::testing::Values(
        MessageCase{0, nullptr, "Unknown error - Engine code: 00000"},
        MessageCase{13, "Arc1", "Arc1: Archive is not open - Engine code: 00013"},
        MessageCase{64, "A", "A:  - Engine code: 00064"},
        MessageCase{7, "", "Index out of bounds - Engine code: 00007"},
        MessageCase{20, nullptr, "Cannot create directory \"%s\" - Engine code: 00020"},
        MessageCase{37, nullptr,
                    "Archive is open. You should close it beore performing this operation. - Engine code: 00037"},
        MessageCase{76, nullptr,
                    "WinZip encryption validation failed. Possible corrupt data stream - Engine code: 00076"},
        // Codes outside the table read "Unknown error"; wide codes are written in full.
        MessageCase{77, nullptr, "Unknown error - Engine code: 00077"},
        MessageCase{123456, nullptr, "Unknown error - Engine code: 123456"}));

// Arguments fill the code's text in order, and both strings and 64-bit integers are accepted. For
// code 34, the values 10 and -3 land in the two placeholders, and the component prefix still comes
// first.
TEST(EZAException, FormatsArgumentsIntoTheCodeText) {
    EXPECT_EQ(EZAException(61, nullptr, {std::string("/tmp/x.txt")}).Message(),
              "File name is too long: \r\n\"/tmp/x.txt\" - Engine code: 00061");
    EXPECT_EQ(EZAException(34, nullptr, {std::int64_t(10), std::int64_t(-3)}).Message(),
              "Invalid compressed size, rfs.size = 10, count = -3 - Engine code: 00034");
    EXPECT_EQ(EZAException(41, &Named("Zip"), {std::string("big.iso")}).Message(),
              "Zip: Cannot compress file 'big.iso'. Zip64 mode is not enabled - Engine code: 00041");
    // An argument the text does not take is ignored.
    EXPECT_EQ(EZAException(13, nullptr, {std::string("unused")}).Message(),
              "Archive is not open - Engine code: 00013");
}

// Several codes can share one message number (48 and 57 both give 27). Codes 63 to 70 give -1, and
// a code past the table (77) or a negative one gives 0.
TEST(EZAException, ErrorCodeIsTheMessageNumberOfTheCode) {
    struct {
        int Code, Message;
    } cases[] = {{0, 0}, {4, 1}, {8, 4}, {35, 18}, {48, 27}, {57, 27}, {58, 34}, {62, 37},
                 {63, -1}, {70, -1}, {71, 47}, {76, 52}, {77, 0}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(EZAException(c.Code).ErrorCode(), c.Message) << "code " << c.Code;
    }
}

// Every native code below ZANativeCodeCount is visited. The 63..70 gap must map to -1, and every
// other code must reach a message whose text is not empty.
TEST(EZAException, EveryCodeWithATextHasOne) {
    for (int code = 0; code < ZANativeCodeCount; ++code) {
        const int msg = ZAMessageNumberOf(code);
        if (code >= 63 && code <= 70) {
            EXPECT_EQ(msg, -1) << code;
        } else {
            EXPECT_FALSE(ZAMessageText(msg).empty()) << code;
        }
    }
}

// EZAException derives from Exception, and what() returns the same composed text that Message()
// builds.
TEST(EZAException, IsCaughtAsTheSystemBaseException) {
    try {
        throw EZAException(44);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open archive file. Opening aborted or invalid file - Engine code: 00044");
    }
}

} // namespace
