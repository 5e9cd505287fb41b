// Every user-visible text of the format bridges: the splitter's error codes with the
// string-table texts they stand for, and the self-extractor maker's messages.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// --- Splitter error codes (each is the identifier of its message) ---------------------
constexpr int E_SAME_FILENAMES = 25191;
constexpr int E_FOPEN = 25235;
constexpr int E_INVALIDARC = 25244;
constexpr int E_NOTHINGTODO = 25268;
constexpr int E_REQUIREDEVENT = 25270;
constexpr int E_SIZETOSMALL = 25298;
constexpr int E_USERCANCEL = 25443;

inline constexpr std::string_view SSameFileNames = "Same input and output file-names";
inline constexpr std::string_view SErrorOpeningFile = "Error opening file";
inline constexpr std::string_view SInvalidArcType = "Invalid or unsupported archive type for this operation";
inline constexpr std::string_view SNothingToDo = "Nothing to do";
inline constexpr std::string_view SRequiredEvent = "Required event not assigned";
inline constexpr std::string_view SSizeToSmall = "Size to small";
inline constexpr std::string_view SUserCanceled = "User canceled";

// What a refusal for the part size adds to "Size to small".
inline constexpr std::string_view SPartBelowMinimum =
    "A part must hold at least %s bytes, and a part of %s bytes was asked";
inline constexpr std::string_view SArchiveBelowMinimum =
    "The archive takes %s bytes, less than the smallest part of %s bytes, so it cannot be split";
inline constexpr std::string_view SArchiveFitsOnePart =
    "The archive takes %s bytes, which fit in one part of %s bytes, so there is nothing to split";
// A split refused before any volume is written: every set has a volume of the part size,
// which the process's file-size limit would cut (code 0: this text alone).
inline constexpr std::string_view SPartOverFileSizeLimit =
    "A part of %s bytes is larger than the file size limit of %s bytes: no volume of that size can be "
    "written, so the archive was not split";
// A volume the disk or the file-size limit gave no room to while it was written (code 0:
// this text alone): "%s" the volume, "%s" the split archive, and the limit or the
// system's reason.
inline constexpr std::string_view SVolumeNoSpace = "There is not enough space on the disk for the volume "
                                                   "\"%s\" of the split archive \"%s\". The archive was "
                                                   "not split, and no volume of it was left";
inline constexpr std::string_view SVolumeOverFileSizeLimit =
    "The volume \"%s\" of the split archive \"%s\" cannot grow past the file size limit of %s bytes. The "
    "archive was not split, and no volume of it was left";
inline constexpr std::string_view SVolumeNotWritten =
    "The volume \"%s\" of the split archive \"%s\" could not be written (%s). The archive was not split, and "
    "no volume of it was left";
// What the other refusals for "Nothing to do" add.
inline constexpr std::string_view SNoSplitName = "No name was given for the split archive";
inline constexpr std::string_view SNoSplitChosen = "No part size was chosen, so the archive is not to be split";
inline constexpr std::string_view STooManyVolumes =
    "Parts of %s bytes would make more than 65,535 volumes of this archive, more than a ZIP set can number; "
    "choose a larger part size";

// What the refusal of an archive whose directory is encrypted adds.
inline constexpr std::string_view SEncryptedDirectory =
    "The archive's directory is encrypted: the splitter cannot read where its entries lie "
    "without the password, so it cannot divide them among volumes";

// A splitter refusal as a user reads it: the code's text, then what the splitter added.
std::string SplitterErrorMessage(int Code, const std::string& ExtendedMsg);

// The string-table text of a splitter code; empty for a code that has none.
std::string SplitterErrorText(int Code);

// The preset part-size names in the order of TPartType.
inline constexpr std::string_view SPartTypeNames[] = {"1.0mb",         "1.2mb floppy",  "1.44mb floppy",
                                                      "2.88mb floppy", "100mb ZipDisk", "250mb ZipDisk",
                                                      "650mb CD-Rom",  "700mb CD-Rom",  "Other Size"};

// The extended message of a split that found no handler for an existing target.
inline constexpr std::string_view SOnFileExistsEvent = "OnFileExists";

// A file that begins as another kind of archive and holds a ZIP archive as its last
// file, refused by the splitter and the self-extractor maker: "%s" the file, "%s" its
// format ("a tar archive").
inline constexpr std::string_view SOtherFormatNotZip =
    "The file \"%s\" is %s, not a ZIP archive: any ZIP archive in it is one of its files. Nothing was made "
    "from it, and it was left as it was";

// --- Self-extractor maker ---------------------------------------------------------------
inline constexpr std::string_view SSfxVersion = "05-01-2004";
inline constexpr std::string_view SSfxMissingStringPrefix =
    "ZipMsgXX.res is probably not linked to the executable";
inline constexpr std::string_view SSfxMissingStringId = "Missing String ID is: ";

// Identifiers of the maker's errors.
constexpr int SFX_SOURCE_MISSING = 10102;
constexpr int SFX_STRING_TOO_LONG = 10801;
constexpr int SFX_NO_STUB = 10802;
constexpr int SFX_NO_END_RECORD = 11011;
constexpr int SFX_BAD_CENTRAL_RECORD = 11013;
constexpr int SFX_CENTRAL_RECORD_SHORT = 11019;
constexpr int SFX_COMMENT_READ = 11023;
constexpr int SFX_CENTRAL_WRITE = 11029;
constexpr int SFX_END_WRITE = 11030;
constexpr int SFX_COMMENT_WRITE = 11044;
constexpr int SFX_SPLIT_SOURCE = 11050;
constexpr int SFX_NAMES_ENCRYPTED = 11051;

// The texts of the maker's errors. The stub is only looked for when a program is made,
// and a missing source means a different thing to each direction.
inline constexpr std::string_view SSfxMakerSourceMissing =
    "The source Zip file does not exist. Self-Extracting archive could not be created.";
// A self-extractor or a converted archive refused before it is written: "%s" its size,
// "%s" the process's file-size limit, in bytes.
inline constexpr std::string_view SSfxMakerOverFileSizeLimit =
    "The file to be made would take %s bytes, more than the file size limit of %s bytes lets be written, "
    "so it was not made";
inline constexpr std::string_view SSfxMakerConvertSourceMissing =
    "The Self-Extracting file does not exist. It could not be converted to a Zip file.";
inline constexpr std::string_view SSfxMakerStringTooLong =
    "A text of the Self-Extracting archive (title, folder, "
    "command line or message) is longer than 255 bytes.";
inline constexpr std::string_view SSfxMakerNoStub =
    "Could not locate SFX stub. Self-Extracting archive could not be created.";
inline constexpr std::string_view SSfxMakerNoEndRecord =
    "The end of the central directory could not be found: the file is not a Zip file or it is damaged.";
inline constexpr std::string_view SSfxMakerBadCentralRecord =
    "A central directory record of the Zip file is damaged.";
inline constexpr std::string_view SSfxMakerCentralRecordShort =
    "A central directory record of the Zip file is cut short.";
inline constexpr std::string_view SSfxMakerCommentRead = "The comment of the Zip file could not be read.";
inline constexpr std::string_view SSfxMakerCentralWrite = "A central directory record could not be written.";
inline constexpr std::string_view SSfxMakerEndWrite =
    "The end of the central directory could not be written.";
inline constexpr std::string_view SSfxMakerCommentWrite = "The comment of the Zip file could not be written.";
// Refused before anything is written: the copy would hold only this volume's share of
// the set, or a directory whose offsets cannot be moved without the password.
inline constexpr std::string_view SSfxMakerSplitSource =
    "The Zip file is one volume of a split archive: a Self-Extracting archive is made only of an archive "
    "that is whole in one file. Nothing was created.";
inline constexpr std::string_view SSfxMakerNamesEncrypted =
    "The file names of the Zip file are encrypted, and a Self-Extracting archive cannot read encrypted "
    "file names. Nothing was created.";

// The text of a maker's error identifier; empty for an identifier that has none.
std::string SfxMakerErrorText(int Ident);

} // namespace vesk
