// Pictures for the camera tests: small JPEG files made by cjpeg, and a model that
// libgphoto2 knows as a music player rather than a camera.
#pragma once

#include "TestSupport.h"

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-result.h>

#include <gtest/gtest.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk::test {

// A small JPEG from cjpeg, different for each Seed.
inline Bytes MakeJpeg(int Seed) {
    TTempDir dir;
    std::string ppm = "P6 8 8 255\n";
    for (int i = 0; i < 8 * 8 * 3; ++i) {
        ppm += static_cast<char>((i * 7 + Seed * 31) & 255);
    }
    WriteFileText(dir / "in.ppm", ppm);
    const TToolResult r = RunTool({"cjpeg", "-outfile", dir / "out.jpg", dir / "in.ppm"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return ReadFileBytes(dir / "out.jpg");
}

inline std::string AudioPlayerModel() {
    static const std::string found = [] {
        GPContext* context = gp_context_new();
        CameraAbilitiesList* list = nullptr;
        gp_abilities_list_new(&list);
        gp_abilities_list_load(list, context);
        std::string model;
        for (int i = 0, n = gp_abilities_list_count(list); i < n && model.empty(); ++i) {
            CameraAbilities a{};
            if (gp_abilities_list_get_abilities(list, i, &a) >= GP_OK &&
                (a.device_type & GP_DEVICE_AUDIO_PLAYER)) {
                model = a.model;
            }
        }
        gp_abilities_list_free(list);
        gp_context_unref(context);
        return model;
    }();
    return found;
}

} // namespace vesk::test
