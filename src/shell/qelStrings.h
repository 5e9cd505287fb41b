// Every text of the application shell that a user can see, in one place.
#pragma once

#include <array>
#include <string_view>

namespace vesk {

// Options store.
inline constexpr std::string_view SRegistryAccessDenied =
    "Registry access denied. Could not access Vesk settings.";

// Message boxes.
inline constexpr std::string_view SErrorCaption = "Error";
inline constexpr std::string_view SOpenWithCaption = "Open With";

// Date and time conversions.
inline constexpr std::string_view SFileTimeToSystemTimeFailed = "FileTimeToSystemTime failed. Error code %d";
inline constexpr std::string_view SSystemTimeToFileTimeFailed = "SystemTimeToFileTime failed. Error code %d";
inline constexpr std::string_view SInvalidDateEncode = "Invalid argument to date encode";
inline constexpr std::string_view SInvalidTimeEncode = "Invalid argument to time encode";

// System queries.
inline constexpr std::string_view SBadProcessHandle = "Bad process handle";

// Column texts: what the archive views show in the Method column, by method index.
inline constexpr std::array<std::string_view, 28> SMethodNames = {
    "Unknown",    "Store",      "DeflateN",   "DeflateS", "DeflateF",    "DeflateX", "Deflate64N",
    "Deflate64S", "Deflate64F", "Deflate64X", "BZip2",    "DCL Implode", "PPMd",     "ISO",
    "CAB",        "RAR",        "ACE",        "7zip",     "Arj",         "ARC",      "GZIP",
    "JAR",        "ZOO",        "LHA",        "LZH",      "LZMA",        "WavPack",  "JPEG"};

} // namespace vesk
