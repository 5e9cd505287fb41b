// The volume files' naming helper that the open path shares with ZAVolumeFiles.cpp.
// Internal to the engine.
#pragma once

#include <string>

namespace vesk::volumefiles {

std::string Lower(std::string S);

} // namespace vesk::volumefiles
