// Cameras for the picture import, on libgphoto2: the list of attached devices with
// each one's name, description and kind, connecting to one, its tree of folders and
// files, and fetching a file or its thumbnail.
//
// Every text that comes from a device or the library (model names, port paths, file
// names) is cleaned before anyone shows or uses it: a device can name itself anything.
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class ECameraError : public Exception {
public:
    using Exception::Exception;
};

enum class TCameraDeviceType { StillCamera, Other };

struct TCameraDevice {
    std::string Name;        // the model, cleaned for showing
    std::string Description; // where it is attached, cleaned for showing
    TCameraDeviceType Type = TCameraDeviceType::StillCamera;
    std::string Model; // as the library knows it
    std::string Port;  // as the library knows it
};

// Item-type flags of a camera item.
constexpr int citFile = 2;
constexpr int citFolder = 4;

struct TCameraItem {
    std::string Folder;   // on the camera, as the library knows it
    std::string FileName; // on the camera, as the library knows it; empty for a folder
    std::string Name;     // the item's name without extension, cleaned; safe as a file name
    std::string MimeType;
    int Flags = 0;
    int Level = 0; // depth in the tree, 0 at the top
};

using TCameraBytes = std::vector<std::uint8_t>;

class TCameraConnection {
public:
    virtual ~TCameraConnection() = default;
    // Every folder and file of the camera, each folder before what it holds. Files that
    // are pictures carry citFile.
    virtual std::vector<TCameraItem> Items() = 0;
    virtual TCameraBytes Download(const TCameraItem& Item) = 0;
    // Empty when the camera has none for the item.
    virtual TCameraBytes Thumbnail(const TCameraItem& Item) = 0;
};

class TCameraSource {
public:
    virtual ~TCameraSource() = default;
    virtual std::vector<TCameraDevice> ListDevices() = 0;
    virtual std::unique_ptr<TCameraConnection> Connect(const TCameraDevice& Device) = 0;
};

// The library's own detection, followed by ExtraDevices (model and port as the library
// names them), which reach devices it does not find by itself, such as a folder that
// holds a card's pictures.
class TGPhotoCameraSource : public TCameraSource {
public:
    std::vector<std::pair<std::string, std::string>> ExtraDevices;
    std::vector<TCameraDevice> ListDevices() override;
    std::unique_ptr<TCameraConnection> Connect(const TCameraDevice& Device) override;
};

// Printable text for showing: bytes that are not UTF-8, control and direction-changing
// characters become "?", and the text is cut to MaxChars characters.
std::string SanitizeDeviceText(std::string_view Text, std::size_t MaxChars = 128);
// A name that is safe as a file name in one folder: cleaned as above, "/" replaced,
// never empty, "." or "..", and not starting with a dot.
std::string SafePictureName(std::string_view Text);

} // namespace vesk
