/*
 * Reads pictures from cameras through libgphoto2: it lists detected devices, connects to one,
 * walks its folders into a flat item list, and downloads files or thumbnails. The library's model
 * list is loaded once and shared by detection, connection and device typing, while the port list
 * is reloaded for each use. Each connection owns its own context and camera handle, and the
 * constructor does all setup, so Items, Download and Thumbnail only ever see an initialised
 * camera. Every negative library result becomes an ECameraError, and all device-supplied text
 * passes through SanitizeDeviceText before it is shown or used as a name.
 */
#include "Camera.h"

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-file.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk {

namespace {

// libgphoto2's drivers keep small allocations they never free while the library loads
// them; under the leak checker those are the library's, not ours.
struct TLibraryAllocations {
#if defined(__SANITIZE_ADDRESS__)
    // Leak detection stays off from construction to destruction, so a guard must outlive the
    // library call it covers.
    TLibraryAllocations() {
        __lsan_disable();
    }
    ~TLibraryAllocations() {
        __lsan_enable();
    }
#else
    // User-provided, so that a guard of a build without the leak checker is not an
    // unused variable.
    TLibraryAllocations() {}
    ~TLibraryAllocations() {}
#endif
};

// Decodes one UTF-8 sequence at Text[I]; 0 when it is not valid.
std::size_t Utf8Length(std::string_view Text, std::size_t I, char32_t& Code) {
    // b does no bounds check of its own. The caller must give I < Text.size(), and continuation
    // bytes are read only after the length check below.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(Text[I + k]); };
    const unsigned char c = b(0);
    std::size_t n;
    if (c < 0x80) {
        Code = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2;
        Code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        Code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        Code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than reading past it.
    if (I + n > Text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            return 0;
        }
        Code = (Code << 6) | (b(k) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, 0xC3 0xA9 decodes as 0x03 << 6 | 0x29 = 0xE9, which is at least least[2] =
    // 0x80, so it returns 2. The overlong 0xC0 0x80 decodes to 0, is below 0x80, and is rejected.
    if (Code < least[n] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

bool Unprintable(char32_t C) {
    // Rejects C0 and C1 controls, DEL, and invisible format or bidirectional marks, so device text
    // cannot hide or reorder what is displayed.
    return C < 0x20 || (C >= 0x7F && C < 0xA0) || C == 0x061C || (C >= 0x200B && C <= 0x200F) ||
           (C >= 0x2028 && C <= 0x202E) || (C >= 0x2060 && C <= 0x206F) || C == 0xFEFF ||
           (C >= 0xFFF9 && C <= 0xFFFB);
}

struct TContext {
    GPContext* P = gp_context_new();
    ~TContext() { gp_context_unref(P); }
};

struct TList {
    CameraList* P = nullptr;
    TList() { gp_list_new(&P); }
    ~TList() { gp_list_free(P); }
};

// The library's list of models, loaded once: loading reads every driver of the
// library, which takes long, and the list does not change while the program runs.
CameraAbilitiesList* Abilities() {
    // The static is initialised once, even with concurrent first calls. The context and the leak
    // guard exist only while the load runs, and the list itself is kept for the program's life.
    static CameraAbilitiesList* list = [] {
        CameraAbilitiesList* l = nullptr;
        gp_abilities_list_new(&l);
        TContext context;
        TLibraryAllocations library;
        gp_abilities_list_load(l, context.P);
        return l;
    }();
    return list;
}

struct TPorts {
    GPPortInfoList* P = nullptr;
    TPorts() {
        gp_port_info_list_new(&P);
        TLibraryAllocations library;
        gp_port_info_list_load(P);
    }
    ~TPorts() { gp_port_info_list_free(P); }
};

void Check(int Result) {
    // Only negative values are errors. Lookups that return an index of zero or more pass through,
    // which is why Check can guard them.
    if (Result < GP_OK) {
        std::string m = "The camera reported an error: ";
        m += SanitizeDeviceText(gp_result_as_string(Result) != nullptr ? gp_result_as_string(Result) : "");
        throw ECameraError(m);
    }
}

std::string Lower(std::string S) {
    // Only ASCII letters change, so the bytes of UTF-8 sequences pass through untouched.
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return S;
}

std::string JoinFolder(const std::string& Folder, const char* Name) {
    // Adds a separator only when one is missing: ("/", "DCIM") gives "/DCIM", and ("/DCIM", "100")
    // gives "/DCIM/100".
    std::string s = Folder;
    if (s.empty() || s.back() != '/') {
        s += '/';
    }
    s += Name;
    return s;
}

std::string WithoutExtension(const std::string& Name) {
    const std::size_t dot = Name.rfind('.');
    // "IMG_1.JPG" gives "IMG_1" and "a.b.c" gives "a.b". A name whose only dot is at the front,
    // such as ".hidden", is kept whole.
    return dot == std::string::npos || dot == 0 ? Name : Name.substr(0, dot);
}

class TGPhotoConnection : public TCameraConnection {
public:
    // The abilities and the port must both be set on the camera before gp_camera_init. Any failure
    // throws out of the constructor.
    TGPhotoConnection(const TCameraDevice& Device) {
        Check(gp_camera_new(&FCamera));
        const int model = gp_abilities_list_lookup_model(Abilities(), Device.Model.c_str());
        Check(model);
        CameraAbilities a{};
        Check(gp_abilities_list_get_abilities(Abilities(), model, &a));
        Check(gp_camera_set_abilities(FCamera, a));
        TPorts ports;
        const int port = gp_port_info_list_lookup_path(ports.P, Device.Port.c_str());
        Check(port);
        GPPortInfo info;
        Check(gp_port_info_list_get_info(ports.P, port, &info));
        Check(gp_camera_set_port_info(FCamera, info));
        TLibraryAllocations library;
        Check(gp_camera_init(FCamera, FContext.P));
    }
    ~TGPhotoConnection() override {
        if (FCamera != nullptr) {
            // Exit ends the session with the device before the last reference is dropped.
            gp_camera_exit(FCamera, FContext.P);
            gp_camera_unref(FCamera);
        }
    }

    std::vector<TCameraItem> Items() override {
        std::vector<TCameraItem> items;
        Walk("/", 0, items);
        return items;
    }

    TCameraBytes Download(const TCameraItem& Item) override { return Get(Item, GP_FILE_TYPE_NORMAL); }

    // A preview is optional: a camera error gives empty bytes here, whereas Download lets the
    // error propagate.
    TCameraBytes Thumbnail(const TCameraItem& Item) override {
        try {
            return Get(Item, GP_FILE_TYPE_PREVIEW);
        } catch (const ECameraError&) {
            return {};
        }
    }

private:
    // Builds the list in pre-order: the folder's files come first at Level, then each subfolder's
    // item followed by its contents at Level + 1. The inner scope frees the file list before the
    // recursion starts.
    void Walk(const std::string& Folder, int Level, std::vector<TCameraItem>& Items) {
        {
            TList files;
            Check(gp_camera_folder_list_files(FCamera, Folder.c_str(), files.P, FContext.P));
            // Name order, whatever order the device keeps.
            gp_list_sort(files.P);
            for (int i = 0, n = gp_list_count(files.P); i < n; ++i) {
                const char* name = nullptr;
                gp_list_get_name(files.P, i, &name);
                if (name == nullptr) {
                    continue;
                }
                TCameraItem item;
                item.Folder = Folder;
                item.FileName = name;
                item.Name = SafePictureName(WithoutExtension(name));
                item.Level = Level;
                CameraFileInfo info{};
                // A failed info query is ignored. MimeType then stays empty, and the item keeps
                // the default Flags instead of citFile.
                if (gp_camera_file_get_info(FCamera, Folder.c_str(), name, &info, FContext.P) >= GP_OK &&
                    (info.file.fields & GP_FILE_INFO_TYPE) != 0) {
                    item.MimeType = Lower(info.file.type);
                }
                if (item.MimeType.starts_with("image/")) {
                    item.Flags = citFile;
                }
                Items.push_back(std::move(item));
            }
        }
        TList folders;
        Check(gp_camera_folder_list_folders(FCamera, Folder.c_str(), folders.P, FContext.P));
        gp_list_sort(folders.P);
        std::vector<std::string> names;
        for (int i = 0, n = gp_list_count(folders.P); i < n; ++i) {
            const char* name = nullptr;
            gp_list_get_name(folders.P, i, &name);
            if (name != nullptr) {
                names.emplace_back(name);
            }
        }
        for (const std::string& name : names) {
            TCameraItem item;
            item.Folder = JoinFolder(Folder, name.c_str());
            item.Name = SafePictureName(name);
            item.Flags = citFolder;
            item.Level = Level;
            Items.push_back(item);
            Walk(item.Folder, Level + 1, Items);
        }
    }

    TCameraBytes Get(const TCameraItem& Item, CameraFileType Type) {
        CameraFile* file = nullptr;
        Check(gp_file_new(&file));
        // The guard drops the file on every exit, including when Check throws. That is why the
        // data, which belongs to the file, is copied out before returning.
        struct TFree {
            CameraFile* F;
            ~TFree() { gp_file_unref(F); }
        } free{file};
        Check(
            gp_camera_file_get(FCamera, Item.Folder.c_str(), Item.FileName.c_str(), Type, file, FContext.P));
        const char* data = nullptr;
        unsigned long size = 0;
        Check(gp_file_get_data_and_size(file, &data, &size));
        return TCameraBytes(reinterpret_cast<const std::uint8_t*>(data),
                            reinterpret_cast<const std::uint8_t*>(data) + size);
    }

    TContext FContext;
    Camera* FCamera = nullptr;
};

} // namespace

std::string SanitizeDeviceText(std::string_view Text, std::size_t MaxChars) {
    std::string out;
    std::size_t chars = 0;
    // The limit counts characters, not bytes. Each invalid byte or unprintable character becomes
    // one '?' and counts toward MaxChars, so "A\x01é" becomes "A?é", which is three characters.
    for (std::size_t i = 0; i < Text.size() && chars < MaxChars; ++chars) {
        char32_t code = 0;
        const std::size_t n = Utf8Length(Text, i, code);
        if (n == 0 || Unprintable(code)) {
            out += '?';
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(Text.substr(i, n));
        i += n;
    }
    return out;
}

std::string SafePictureName(std::string_view Text) {
    // The text is capped at 100 characters, and path separators become '_' so that a device name
    // cannot reach outside its folder.
    std::string s = SanitizeDeviceText(Text, 100);
    for (char& c : s) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    // Only the first character can be a dot here, since replacing it ends the loop. ".." becomes
    // "_." and "..x" becomes "_.x".
    while (!s.empty() && s.front() == '.') {
        s.front() = '_';
    }
    if (s.empty()) {
        s = "picture";
    }
    return s;
}

std::vector<TCameraDevice> TGPhotoCameraSource::ListDevices() {
    TContext context;
    std::vector<std::pair<std::string, std::string>> found;
    {
        // What the library's own detection does, over the list of models loaded once.
        TList list;
        TPorts ports;
        TLibraryAllocations library;
        // If detection fails, only the ExtraDevices entries are listed.
        if (gp_abilities_list_detect(Abilities(), ports.P, list.P, context.P) >= GP_OK) {
            const int n = gp_list_count(list.P);
            for (int i = 0; i < n; ++i) {
                const char* model = nullptr;
                const char* port = nullptr;
                gp_list_get_name(list.P, i, &model);
                gp_list_get_value(list.P, i, &port);
                // The bare "usb:" stands for any USB device; it says nothing when a
                // device of its own is listed too.
                if (model != nullptr && port != nullptr && !(n > 1 && std::strcmp(port, "usb:") == 0)) {
                    found.emplace_back(model, port);
                }
            }
        }
    }
    // Extra entries skip the "usb:" filter but get the same naming and typing as detected ones.
    found.insert(found.end(), ExtraDevices.begin(), ExtraDevices.end());
    std::vector<TCameraDevice> devices;
    for (const auto& [model, port] : found) {
        TCameraDevice d;
        d.Model = model;
        d.Port = port;
        d.Name = SanitizeDeviceText(model);
        d.Description = SanitizeDeviceText(port);
        const int index = gp_abilities_list_lookup_model(Abilities(), model.c_str());
        CameraAbilities a{};
        // Models missing from the library's list, and audio players, are typed Other. Every other
        // device keeps the default Type.
        if (index < GP_OK || gp_abilities_list_get_abilities(Abilities(), index, &a) < GP_OK ||
            (a.device_type & GP_DEVICE_AUDIO_PLAYER) != 0) {
            d.Type = TCameraDeviceType::Other;
        }
        devices.push_back(std::move(d));
    }
    return devices;
}

std::unique_ptr<TCameraConnection> TGPhotoCameraSource::Connect(const TCameraDevice& Device) {
    // Connecting happens inside the constructor, so a device that cannot be opened throws
    // ECameraError here rather than returning null.
    return std::make_unique<TGPhotoConnection>(Device);
}

} // namespace vesk
