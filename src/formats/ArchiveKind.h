// What a file is, as every program decides it before it picks the engine that reads it:
// the main window's choice of view, the action program's drivers and the Wizard all ask
// here (the shell extension, which links only the platform, asks DetectZipKind below
// this). A ZIP archive is known by its end records as well as its first bytes, and every
// file of a split set leads to the ZIP engine with the set's last volume, so that no
// road reads one volume of a set for the whole archive.
#pragma once

#include "rtl/ZipKind.h"

#include <cstdint>
#include <string>

namespace vesk {

class TSevenZipBridge;

enum class TArchiveKind : std::uint8_t {
    None,           // nothing here reads it (Why may say more)
    Zip,            // the ZIP engine: one file, or a split or spanned set opened by its last volume
    ZipPieces,      // one ZIP file cut into numbered pieces (name.zip.001 ...): the 7-Zip bridge reads
                    // them laid end to end; the ZIP engine does not
    Rar,            // the RAR component (its self-extractors too)
    OutsideLibrary, // the outside archive library (ACE)
    SevenZip        // a format of the 7-Zip library (SevenZipIndex)
};

struct TArchiveKindInfo {
    TArchiveKind Kind = TArchiveKind::None;
    // The file the engine opens: the file itself, a split set's last volume, the first of
    // numbered pieces.
    std::string OpenName;
    // The archive's own name, no folder (the set's last volume's, the pieces' without
    // their number), for a folder named after it.
    std::string ArchiveName;
    // Why a file of a set cannot be read (a volume or piece of it is missing); empty
    // otherwise. Kind is None then.
    std::string Why;
    // A volume of a split set or a numbered piece: several files stand for the archive.
    bool InVolumes = false;
    int SevenZipIndex = -1; // of the bridge's format table, for SevenZip and ZipPieces
    int OutsideType = 0;    // the outside library's type number, for Rar and OutsideLibrary
};

// The ZIP question alone: DetectZipKind, then, for a file named ".exe" that it does not
// take, whether the ZIP engine opens it (a self-extractor whose archive it finds, or the
// first volume of a split self-extractor). Zip, ZipPieces, or None (Why set for a set
// that lacks a file).
TArchiveKindInfo DetectZipArchive(const std::string& Path);
// The whole question: the ZIP one first, then the outside library's types (RAR and its
// self-extractors, ZIP files it knows by their first bytes, ACE, and the kinds it reads
// first, below), then the 7-Zip library through Bridge (not asked when null or not
// loaded; what it opened is let go), and last the outside library again for a kind of
// its own that the 7-Zip library did not take.
TArchiveKindInfo DetectArchiveKind(const std::string& Path, TSevenZipBridge* Bridge);
// The outside library's type number for the file (2 when it cannot be opened).
int OutsideLibraryTypeOfFile(const std::string& Path);
// The kinds the outside library reads on every road, whatever the 7-Zip library makes of
// them: UUE, which that library does not read; a compressed TAR archive, whose files (not
// the .tar inside) are what users extract; LHA, whose header checksums and links (kept
// as LHa for UNIX stores them) that library passes over.
bool OutsideLibraryReadsFirst(int OutsideType);
// Whether the 7-Zip library is the reader of a file it opens as format Index of its
// table: every format but LHA (the outside library's, above) and BKF (never detected).
// ZIP and RAR are known before it is asked; what it says of them stands.
bool SevenZipReadsFormat(int Index);
// Whether the 7-Zip library is the reader of Path, which it opened as format Index: the
// format is its (above), and a GZip stream is no compressed TAR archive. The views ask
// it of what the library found.
bool SevenZipReadsFile(const std::string& Path, int Index);

} // namespace vesk
