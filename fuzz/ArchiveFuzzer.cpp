// The directory reader and the archiver's read-only road: the input is a whole archive
// file, opened, listed and tested as a user's archive is (password "vesk", so that the
// encrypted seeds reach their data).
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static vesk::fuzz::TMemoryFile file;
    file.Assign(Data, Size);
    vesk::fuzz::OpenListTest(file.Path(), "vesk");
    return 0;
}
