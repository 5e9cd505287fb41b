// Loading the outside 7-Zip library: the system's library is accepted after its checks;
// a path that is not absolute, a missing file, a library without the exports and
// libraries that fail the layout, handler-table or probe checks are refused. Our
// interface ids are the ones the library itself exports.
#include "sevenzip/SevenZipLibrary.h"
#include "TestSupport.h"
#include "qel7zip.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::sevenzip;
using namespace vesk::test;

namespace {

TEST(SevenZipLibrary, TheSystemLibraryPassesItsChecks) {
    TSevenZipLibrary library;
    std::string why;
    ASSERT_TRUE(library.Load(SevenZipSystemLibrary, &why)) << why;
    EXPECT_TRUE(library.Ready());
    EXPECT_GE(library.Version() >> 16, 23u); // interfaces without a virtual destructor
    // An object of a listed format can be made; an unknown class cannot.
    TComPtr<IInArchive> archive;
    EXPECT_EQ(library.CreateObject(SevenZipHandlerClassId(0x07), IID_IInArchive, archive.Receive()), S_OK);
    EXPECT_TRUE(archive);
    TComPtr<IInArchive> none;
    EXPECT_NE(library.CreateObject(SevenZipHandlerClassId(0x99), IID_IInArchive, none.Receive()), S_OK);
    EXPECT_FALSE(none);
}

// The decoders' bound follows the machine: an eighth of its physical memory, never less
// than 64 MiB; and the 7z handler takes the bound this machine gives, so that it is not
// silently left at the library's own default.
TEST(SevenZipLibrary, DecodersMayUseAnEighthOfPhysicalMemoryButNeverLessThan64MiB) {
    constexpr std::uint64_t MiB = 1ull << 20;
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 64 * MiB},           {256 * MiB, 64 * MiB},
        {512 * MiB, 64 * MiB},   {512 * MiB + 8, 64 * MiB + 1},
        {1024 * MiB, 128 * MiB}, {24ull * 1024 * MiB, 3ull * 1024 * MiB},
        {1ull << 40, 1ull << 37}};
    for (const auto& [physical, bound] : cases) {
        EXPECT_EQ(SevenZipDecoderMemoryLimitFor(physical), bound) << physical;
    }
    const std::uint64_t physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(SevenZipDecoderMemoryLimit(), SevenZipDecoderMemoryLimitFor(physical));
    EXPECT_GE(SevenZipDecoderMemoryLimit(), SevenZipDecoderMemoryFloor);

    TSevenZipLibrary library;
    ASSERT_TRUE(library.Load(SevenZipSystemLibrary));
    TComPtr<IInArchive> archive;
    ASSERT_EQ(library.CreateObject(SevenZipHandlerClassId(0x07), IID_IInArchive, archive.Receive()), S_OK);
    TComPtr<ISetProperties> settings;
    ASSERT_EQ(archive->QueryInterface(IID_ISetProperties, settings.Receive()), S_OK);
    static const wchar_t* const names[] = {L"memuse"};
    PROPVARIANT value{};
    value.vt = VT_UI8;
    value.uhVal = SevenZipDecoderMemoryLimit();
    EXPECT_EQ(settings->SetProperties(names, &value, 1), S_OK);
}

TEST(SevenZipLibrary, OurInterfaceIdsAreTheLibrarys) {
    void* module = ::dlopen(SevenZipSystemLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    const std::pair<const char*, GUID> ids[] = {{"IID_IUnknown", IID_IUnknown},
                                                {"IID_IInArchive", IID_IInArchive},
                                                {"IID_IInStream", IID_IInStream},
                                                {"IID_ISequentialInStream", IID_ISequentialInStream},
                                                {"IID_IStreamGetSize", IID_IStreamGetSize},
                                                {"IID_ISequentialOutStream", IID_ISequentialOutStream},
                                                {"IID_IOutStream", IID_IOutStream},
                                                {"IID_IArchiveOpenCallback", IID_IArchiveOpenCallback},
                                                {"IID_IArchiveExtractCallback", IID_IArchiveExtractCallback},
                                                {"IID_IProgress", IID_IProgress},
                                                {"IID_ICryptoGetTextPassword", IID_ICryptoGetTextPassword}};
    for (const auto& [name, ours] : ids) {
        const auto* theirs = static_cast<const GUID*>(::dlsym(module, name));
        ASSERT_NE(theirs, nullptr) << name;
        EXPECT_TRUE(*theirs == ours) << name;
    }
    ::dlclose(module);
}

TEST(SevenZipLibrary, LibrariesThatCannotBeReliedOnAreRefused) {
    struct TCase {
        std::string Path;
        std::string Reason; // part of the reason given
    };
    const TCase cases[] = {
        {"7z.so", "absolute"},
        {"/nonexistent/7z.so", "No such file"},
        {"/usr/lib/x86_64-linux-gnu/libz.so.1", "CreateObject"},
        {VESK_FAKE7Z_VDTOR, "virtual destructor"},
        {VESK_FAKE7Z_TABLE, "handler table"},
        {VESK_FAKE7Z_PROBE, "test archive"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        TSevenZipLibrary library;
        std::string why;
        EXPECT_FALSE(library.Load(c.Path, &why));
        EXPECT_FALSE(library.Ready());
        EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
        TComPtr<IInArchive> archive;
        EXPECT_EQ(library.CreateObject(SevenZipHandlerClassId(0x07), IID_IInArchive, archive.Receive()),
                  E_FAIL);
    }
}

TEST(SevenZipLibrary, TheProbeArchiveIsATarThatOtherToolsRead) {
    TTempDir dir;
    const std::string tar = SevenZipProbeArchive();
    WriteFileText(dir / "probe.tar", tar);
    const auto listed = RunTool({"bsdtar", "-tf", dir / "probe.tar"});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(listed.Output, "vesk-probe.txt\n");
    const auto extracted = RunTool({"bsdtar", "-xf", dir / "probe.tar", "-C", dir.Path()});
    EXPECT_EQ(extracted.ExitCode, 0) << extracted.Output;
    EXPECT_EQ(ReadFileText(dir / "vesk-probe.txt"), "vesk");
}

TEST(SevenZipLibrary, TheBridgeLoadsFromTheProgramFolderLinkOrTheSystemPath) {
    TTempDir dir;
    TSevenZipBridge missing;
    missing.SetLibraryCandidates({dir / "vk7z.so", dir / "other.so"});
    EXPECT_FALSE(missing.InitSevenZip());
    EXPECT_FALSE(missing.LibraryLoaded());
    int index = -1;
    EXPECT_FALSE(missing.DetectFormat("/etc/hostname", index));

    ASSERT_EQ(::symlink(SevenZipSystemLibrary, (dir / "vk7z.so").c_str()), 0);
    TSevenZipBridge linked;
    linked.SetLibraryCandidates({dir / "vk7z.so", "/nonexistent"});
    EXPECT_TRUE(linked.InitSevenZip()) << linked.LoadError();
    EXPECT_EQ(linked.Library().FileName(), dir / "vk7z.so");
    // A refused library does not stop the search for one that is accepted.
    TSevenZipBridge fallback;
    fallback.SetLibraryCandidates({VESK_FAKE7Z_VDTOR, SevenZipSystemLibrary});
    EXPECT_TRUE(fallback.InitSevenZip()) << fallback.LoadError();
    EXPECT_EQ(fallback.Library().FileName(), SevenZipSystemLibrary);
}

} // namespace
