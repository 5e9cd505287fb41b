// Build tool: packs the self-extractor stub into "sfxdat.bin", the password-protected
// container the program takes it from. The password is the container password the
// program's settings default to.
#include "ZipArchiverVesk.h"
#include "qelGlobal.h"
#include "rtl/Classes.h"
#include "rtl/StopSignals.h"

#include <cstdio>
#include <exception>

using namespace vesk;

int main(int argc, char** argv) {
    // Past a file-size limit the write fails and says so.
    IgnoreFileSizeLimitSignal();
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s CONTAINER STUB\n", argv[0]);
        return 2;
    }
    try {
        const std::string container = argv[1];
        DeleteFile(container);
        TMemoryStream stub;
        stub.LoadFromFile(argv[2]);
        TZipArchiverVesk zip;
        zip.SetFileName(container);
        zip.OpenArchive();
        zip.SetPassword(std::string(DefaultSfxContainerPassword()));
        zip.EncryptionType = 1;
        zip.SetCompressionMethod(zcmDeflate);
        zip.AddFromStream(std::string(SfxStubEntryName), stub, true, 0,
                          static_cast<std::int32_t>(stub.Size()), faArchive, 0);
        zip.CloseArchive();
        if (!FileExists(container)) {
            throw Exception("the container was not written");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
