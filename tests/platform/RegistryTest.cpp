// The registry stand-in: a store a test can fill, read like the product key.
#include "registry/Registry.h"

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each test points the registry at a file of its own under a new temporary folder. TearDown passes
// "" to go back to the default location, as RegistryLocation below shows.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { SetRegistryFileName(Dir / "store/registry.reg"); }
    void TearDown() override { SetRegistryFileName(""); }
    TTempDir Dir;
};

// The writes happen in an inner block, so the writing object is gone before a fresh object reads
// the store back.
TEST_F(RegistryTest, FilledKeysReadBackFromAFreshObject) {
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk\\ListView", true));
        reg.WriteString("Col_0", "0,L,150,T");
        reg.WriteInteger("ShowIcons", 1);
        reg.WriteString("Odd", "back\\slash \"quoted\"\nline");
        // A path without a leading backslash opens under the key already open: "...\ListView\Sub".
        ASSERT_TRUE(reg.OpenKey("Sub", true)) << "relative to the open key";
        reg.WriteBool("Deep", true);
    }
    TRegistry reg(KEY_READ);
    // Key paths match whatever their case.
    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\orlum software\\Vesk\\ListView\\sub"));
    EXPECT_TRUE(reg.KeyExists("\\Software\\Orlum Software")) << "a parent of a stored key exists";
    EXPECT_FALSE(reg.KeyExists("\\Software\\Other"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orlum Software\\Vesk\\ListView"));
    // CurrentPath gives the path without its leading backslash, in the spelling it was opened
    // with.
    EXPECT_EQ(reg.CurrentPath(), "Software\\Orlum Software\\Vesk\\ListView");
    EXPECT_EQ(reg.ReadString("COL_0"), "0,L,150,T");
    EXPECT_EQ(reg.ReadInteger("ShowIcons"), 1);
    EXPECT_EQ(reg.ReadString("Odd"), "back\\slash \"quoted\"\nline");
    EXPECT_EQ(reg.GetDataType("Col_0"), TRegDataType::rdString);
    EXPECT_EQ(reg.GetDataType("ShowIcons"), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataType("Missing"), TRegDataType::rdUnknown);
    // Value names come back in the order they were written, not sorted.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Col_0", "ShowIcons", "Odd"}));
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Sub"}));
    EXPECT_TRUE(reg.HasSubKeys());
    // Another root is another tree.
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_FALSE(reg.KeyExists("\\Software\\Orlum Software"));
}

// ReadString of a missing value returns "", but ReadInteger of one throws. A value read as the
// wrong type throws with a message naming it.
TEST_F(RegistryTest, WrongTypesAndMissingValuesRaiseAsTheRegistryDoes) {
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("\\K", true));
    writer.WriteInteger("Number", 5);
    writer.WriteString("Text", "abc");
    TRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\K"));
    EXPECT_EQ(reg.ReadString("Missing"), "");
    try {
        (void)reg.ReadString("Number");
        FAIL() << "a number read as text";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Number'");
    }
    try {
        (void)reg.ReadInteger("Text");
        FAIL() << "text read as a number";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for 'Text'");
    }
    try {
        (void)reg.ReadInteger("Missing");
        FAIL() << "a missing number";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to get data for 'Missing'");
    }
}

// An object with KEY_READ can't create a key, and its writes throw. An object with default access
// that opened the key through OpenKeyReadOnly also refuses writes, and its DeleteValue returns
// false.
TEST_F(RegistryTest, ReadOnlyKeysRefuseWrites) {
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("\\K", true));
    writer.WriteString("A", "1");
    TRegistry reader(KEY_READ);
    EXPECT_FALSE(reader.OpenKey("\\Missing", true)) << "read access cannot create";
    ASSERT_TRUE(reader.OpenKey("\\K", false));
    EXPECT_THROW(reader.WriteString("A", "2"), ERegistryException);
    TRegistry all;
    ASSERT_TRUE(all.OpenKeyReadOnly("\\K"));
    EXPECT_THROW(all.WriteInteger("B", 1), ERegistryException);
    EXPECT_FALSE(all.DeleteValue("A"));
    TRegistry check;
    ASSERT_TRUE(check.OpenKeyReadOnly("\\K"));
    EXPECT_EQ(check.ReadString("A"), "1");
    EXPECT_FALSE(check.ValueExists("B"));
}

// DeleteKey takes an absolute path matched without regard to case, and removes B together with its
// subkey C while the sibling Keep stays. Deleting it again returns false.
TEST_F(RegistryTest, DeletingValuesAndWholeSubtrees) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\A\\B\\C", true));
    reg.WriteString("x", "1");
    ASSERT_TRUE(reg.OpenKey("\\A\\Keep", true));
    reg.WriteString("y", "2");
    EXPECT_TRUE(reg.DeleteValue("Y"));
    EXPECT_FALSE(reg.ValueExists("y"));
    EXPECT_TRUE(reg.DeleteKey("\\a\\b"));
    EXPECT_FALSE(reg.KeyExists("\\A\\B\\C"));
    EXPECT_TRUE(reg.KeyExists("\\A\\Keep"));
    EXPECT_FALSE(reg.DeleteKey("\\A\\B"));
}

TEST_F(RegistryTest, AHandWrittenStoreIsRead) {
    // The fixture is copied into the temporary folder, and the test reads the copy.
    WriteFileText(Dir / "hand.reg", ReadFileText(FixturePath("app/registry.reg")));
    SetRegistryFileName(Dir / "hand.reg");
    TRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orlum Software\\Vesk\\MRUFiles"));
    EXPECT_EQ(reg.ReadString("Item0"), "/srv/from \"registry\".zip");
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Orlum Software\\Vesk\\Vesk"));
    EXPECT_EQ(reg.ReadInteger("EncryptionType"), 2);
    EXPECT_FALSE(reg.ReadBool("SplashScreen"));
    TRegistry root(KEY_READ);
    ASSERT_TRUE(root.OpenKeyReadOnly("\\Software\\Orlum Software\\Vesk"));
    // Subkeys come back in the store's own order, not sorted.
    EXPECT_EQ(root.GetKeyNames(), (std::vector<std::string>{"ListView", "Vesk", "MRUFiles"}));
}

// Each text is damaged at the given line, and line numbers count comment and blank lines too.
// Constructing the object doesn't throw; the error comes from the first KeyExists.
TEST_F(RegistryTest, ADamagedStoreIsReportedWithItsLine) {
    const struct {
        const char* Text;
        int Line;
    } cases[] = {{"\"orphan\"=\"value\"\n", 1},
                 {"[HKEY_CURRENT_USER\\K]\n\"a\"=\"unterminated\n", 2},
                 {"; fine\n[NOT_A_ROOT\\K]\n", 2},
                 {"[HKEY_CURRENT_USER\\K]\n\"n\"=dword:123456789\n", 2},
                 {"[HKEY_CURRENT_USER\\K]\n\n\"n\"=hex:00\n", 3}};
    for (const auto& c : cases) {
        WriteFileText(Dir / "bad.reg", c.Text);
        SetRegistryFileName(Dir / "bad.reg");
        TRegistry reg(KEY_READ);
        try {
            (void)reg.KeyExists("\\K");
            ADD_FAILURE() << c.Text;
        } catch (const ERegistryException& e) {
            EXPECT_NE(e.Message().find("damaged at line " + std::to_string(c.Line)), std::string::npos)
                << e.Message();
        }
    }
}

TEST(RegistryLocation, LivesInTheUsersConfigFolder) {
    TTempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    SetRegistryFileName("");
    // An empty name selects the default place, "Vesk/registry.reg" under XDG_CONFIG_HOME.
    EXPECT_EQ(RegistryFileName(), dir / "Vesk/registry.reg");
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk", true));
        reg.WriteString("Installed", "1");
    }
    // The write made the file along with its missing "Vesk" folder.
    EXPECT_TRUE(std::filesystem::exists(dir / "Vesk/registry.reg"));
    // The variable is restored as it was, or unset if it had not been set.
    if (old) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
