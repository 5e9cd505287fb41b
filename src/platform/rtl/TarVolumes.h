// A volume of a GNU multi-volume tar set that begins inside a file, seen from its own
// bytes where its readers do not see it: in the pax format (tar --format=posix -M) the
// volume starts with a global header whose records name the file it continues
// ("GNU.volume.filename", "GNU.volume.offset"), and the rest of that file follows as
// an ordinary entry (GNUFileParts/name.2). Written alone it would be a file cut short
// that looks whole. (The GNU format marks such an entry with type "M", which the readers
// see.)
#pragma once

#include <string>

namespace vesk {

// The name of the file whose rest is the first entry of the tar archive Path, when Path
// is such a volume; empty otherwise (and for a file that cannot be read).
std::string TarContinuedFileName(const std::string& Path);

} // namespace vesk
