// The life of the veskmain process: the start-up checks and objects, the main window,
// the message loop, and the saving and freeing at the end.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// True when the streaming-compression component (Deflate64) is loaded; otherwise shows
// "Vesk could not load a required component. Program will terminate." first.
//
// Tests force the missing-component path with the environment variable
// VESK_TEST_CODEC_UNAVAILABLE set to anything but "" or "0"; nothing else reads it.
bool CheckCodecComponent();

// The main block, run with the application object already made (message boxes need
// it): the globals and certificates, the codec check (exit code 1 when it fails, with
// nothing created or written), the options store, the options, the title, the main
// window, the splash when the option asks, the message loop until the window closes,
// the options saved, the store freed. Args are argv[1] on, as their bytes. Returns the
// exit code.
int RunMainProgram(const std::vector<std::string>& Args);

// SIGTERM, SIGINT and SIGHUP in a program with windows: they are caught, and once one
// comes every window's loop ends and every question asked from then on is answered at
// once as by closing its window; the run under way stops at its next check as Cancel
// stops it. The program then cleans up and ends by that signal. Needs the application
// object.
void WatchStopSignals();

} // namespace vesk
