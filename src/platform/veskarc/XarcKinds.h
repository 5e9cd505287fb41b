// Kinds of archive: detection by first bytes, which kinds veskarc reads itself, their
// names, and the libarchive reader of each (XarcKinds.cpp says more).
#pragma once

#include "XarcInternal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace vesk::xarc {

class TDecodedSource;

// The kind of an archive by its first bytes.
int DetectBytes(const std::vector<std::uint8_t>& B);
// A volume of a split or spanned ZIP set, seen from its own bytes.
bool ZipSetVolume(XarcStream* S, const std::vector<std::uint8_t>& Head);
// A file that is one of the numbered pieces of a ZIP archive, or a volume of a split set.
bool ZipSetFile(const std::string& Name);
// The kinds the host's fallback reader reads.
bool FallbackKind(int Type);
// The kinds this library reads itself.
bool OwnKind(int Type);
const char* TypeName(int Type);
// The first Max bytes of S (fewer in a shorter stream); S keeps its place.
std::vector<std::uint8_t> Head(XarcStream* S, std::size_t Max);
// A reader for Type on top of libarchive's formats and filters.
struct archive* NewReader(int Type);
bool IsRarKind(int Type);
bool IsGZipKind(int Type);
// The kinds read through a decoding source of ours (GZIP, and a tar archive in a GZIP,
// BZIP2 or XZ stream), and that source for Type over S.
bool IsDecodedKind(int Type);
std::unique_ptr<TDecodedSource> NewDecodedSource(int Type, XarcStream* S, bool HandOnBeforeFailing);
// The one stream of a single-stream kind (GZIP, UUE), an empty one included.
bool SingleStream(struct archive* A);

} // namespace vesk::xarc
