// One encrypted entry, traditional (VESK_FUZZ_WINZIP_AES undefined) or WinZip AES, with
// its stored bytes and header fields taken from the input, wrapped in a valid archive
// and tested with the right password "vesk". Input layout:
//   method of the data (16 bits), flag bit 3 (data descriptor) from bit 0 of one byte,
//   CRC-32, uncompressed size, DOS time; for WinZip AES also the key strength (one
//   byte) and vendor version (16 bits); then the entry's stored bytes (encryption
//   header or salt and verifier, data, authentication code).
#include "FuzzSupport.h"

using namespace vesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static TMemoryFile file;
    TInputReader in(Data, Size);
    TEntryFields f;
    const std::uint16_t method = in.U16();
    f.Flags = static_cast<std::uint16_t>(0x0001 | ((in.U8() & 1) << 3));
    f.Crc = in.U32();
    f.Size = in.U32();
    f.Time = in.U16();
#ifdef VESK_FUZZ_WINZIP_AES
    const std::uint8_t strength = in.U8();
    const std::uint16_t vendor = in.U16();
    f.Method = 99;
    // The 0x9901 field: vendor version, "AE", strength, the real method.
    PutLE16(f.Extra, 0x9901);
    PutLE16(f.Extra, 7);
    PutLE16(f.Extra, vendor);
    f.Extra.push_back('A');
    f.Extra.push_back('E');
    f.Extra.push_back(strength);
    PutLE16(f.Extra, method);
#else
    f.Method = method;
#endif
    const Bytes archive = WrapEntry(f, in.Rest(), in.RestSize());
    file.Assign(archive.data(), archive.size());
    OpenListTest(file.Path(), "vesk");
    return 0;
}
