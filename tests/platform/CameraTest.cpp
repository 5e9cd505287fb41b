// Cameras through libgphoto2's "Directory Browse" virtual camera over a folder of JPEG
// files made by cjpeg: the device list keeps each device's kind, the item tree lists
// folders and pictures in order, downloads are the camera's bytes, and every text from
// a device is cleaned before it is shown.
#include "camera/Camera.h"
#include "CameraTestSupport.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

TEST(Camera, DevicesKeepTheirKindAndShowCleanedTexts) {
    TTempDir dir;
    // The folder name holds an escape sequence, a right-to-left override and a byte that is not
    // UTF-8.
    const std::string odd = dir / "card\x1b[31m\xE2\x80\xAEgpj.exe\xff";
    std::filesystem::create_directories(odd);
    const std::string player = AudioPlayerModel();
    ASSERT_FALSE(player.empty());
    TGPhotoCameraSource source;
    source.ExtraDevices = {{"Directory Browse", "disk:" + odd}, {player, "disk:" + dir.Path()}};
    const std::vector<TCameraDevice> devices = source.ListDevices();
    ASSERT_GE(devices.size(), 2u);
    // The two extra devices are taken as the last two of the list, in the order given.
    const TCameraDevice& camera = devices[devices.size() - 2];
    const TCameraDevice& music = devices.back();
    EXPECT_EQ(camera.Type, TCameraDeviceType::StillCamera);
    EXPECT_EQ(camera.Name, "Directory Browse");
    // The description is the cleaned folder: the escape, the three-byte override and the stray
    // byte each become one "?", while Port below keeps the raw bytes for connecting.
    EXPECT_EQ(camera.Description, "disk:" + dir.Path() + "/card?[31m?gpj.exe?");
    EXPECT_EQ(camera.Port, "disk:" + odd);
    // The player model's device is not a still camera, so its kind is Other.
    EXPECT_EQ(music.Type, TCameraDeviceType::Other);
}

TEST(Camera, TheItemTreeListsFoldersBeforeWhatTheyHoldAndMarksPictures) {
    TTempDir dir;
    const Bytes top = MakeJpeg(1);
    const Bytes inner = MakeJpeg(2);
    WriteFileBytes(dir / "IMG_0001.JPG", top);
    WriteFileText(dir / "clip.avi", "not a picture");
    // Only notes.txt is left out of the items; clip.avi is listed but without citFile.
    WriteFileText(dir / "notes.txt", "not shown by the camera at all");
    std::filesystem::create_directories(dir / "DCIM/100CAM");
    WriteFileBytes(dir / "DCIM/100CAM/IMG_0001.JPG", inner);
    TGPhotoCameraSource source;
    TCameraDevice device;
    device.Model = "Directory Browse";
    device.Port = "disk:" + dir.Path();
    auto camera = source.Connect(device);
    const std::vector<TCameraItem> items = camera->Items();
    std::vector<std::tuple<std::string, std::string, int, int>> seen;
    for (const TCameraItem& i : items) {
        seen.emplace_back(i.Folder, i.Name, i.Flags, i.Level);
    }
    // Files of "/" come first, then the DCIM folder, then 100CAM one level deeper, then its
    // picture at level 2; names drop the extension.
    const std::vector<std::tuple<std::string, std::string, int, int>> expected = {
        {"/", "IMG_0001", citFile, 0},
        {"/", "clip", 0, 0},
        {"/DCIM", "DCIM", citFolder, 0},
        {"/DCIM/100CAM", "100CAM", citFolder, 1},
        {"/DCIM/100CAM", "IMG_0001", citFile, 2},
    };
    EXPECT_EQ(seen, expected);
    // The gphoto2 program, over the same library, lists the same files.
    const TToolResult listed =
        RunTool({"gphoto2", "--camera", "Directory Browse", "--port", device.Port, "--list-files"});
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
    std::size_t files = 0;
    for (const TCameraItem& i : items) {
        if (!i.FileName.empty()) {
            ++files;
            EXPECT_NE(listed.Output.find(" " + i.FileName + " "), std::string::npos) << i.FileName;
        }
    }
    // Two files in "/" and one in 100CAM agree with the three items that have a FileName.
    EXPECT_NE(listed.Output.find("There are 2 files in folder '/'"), std::string::npos) << listed.Output;
    EXPECT_NE(listed.Output.find("There is 1 file in folder '/DCIM/100CAM'"), std::string::npos);
    EXPECT_EQ(files, 3u);
    // items[0] is the top picture and items[4] the inner one, each downloaded as the exact bytes
    // written.
    EXPECT_EQ(camera->Download(items[0]), top);
    EXPECT_EQ(camera->Download(items[4]), inner);
    const TCameraBytes clip = camera->Download(items[1]);
    EXPECT_EQ(std::string(clip.begin(), clip.end()), "not a picture");
}

TEST(Camera, AMissingFolderIsACameraError) {
    TGPhotoCameraSource source;
    TCameraDevice device;
    device.Model = "Directory Browse";
    device.Port = "disk:/nonexistent/vesk-camera";
    // Connecting to a folder that does not exist and listing its items throws ECameraError.
    EXPECT_THROW(source.Connect(device)->Items(), ECameraError);
}

TEST(Camera, TextsFromDevicesAreCleaned) {
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"Canon EOS 5D", "Canon EOS 5D"},
        {"Caméra \xC3\xA9", "Caméra \xC3\xA9"},
        {"a\tb\nc\x7f", "a?b?c?"},
        {"\xC2\x85next", "?next"},                 // C1 control
        {"abc\xE2\x80\xAEgpj.exe", "abc?gpj.exe"}, // right-to-left override
        {"\xE2\x81\xA6x\xE2\x80\x8B", "?x?"},      // isolate, zero-width space
        {"\xC0\xAF/\xED\xA0\x80", "?"
                                  "?/???"}, // overlong "/", surrogate
        {"\xF0\x9F\x93\xB7 cam", "\xF0\x9F\x93\xB7 cam"},
        {"trunc\xE2\x82", "trunc??"},
    };
    for (const auto& [in, out] : shown) {
        EXPECT_EQ(SanitizeDeviceText(in), out) << in;
    }
    // A 300-character text is cut to 128.
    EXPECT_EQ(SanitizeDeviceText(std::string(300, 'x')).size(), 128u);

    // Path separators and a leading dot become "_", so "../../etc/passwd" gives
    // "_._.._etc_passwd", and an empty name becomes "picture".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"IMG_0001", "IMG_0001"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"..", "_."},
        {"", "picture"},
        {".hidden", "_hidden"},
        {"a\\b", "a_b"},
    };
    for (const auto& [in, out] : names) {
        EXPECT_EQ(SafePictureName(in), out) << in;
    }
}

} // namespace
} // namespace vesk::test
