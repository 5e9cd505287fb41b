// The self-extractor maker: a ZIP archive becomes stub + header + the archive with its
// offsets moved by the length of the first two, and such a file becomes a plain ZIP
// again. The header tells the stub (sfxstub/) how to behave.
//
// Both directions write to a scratch file beside the target and put it in place only
// when it is complete: a failure leaves no partial target and keeps an existing one.
// Zip64 records are moved along with the directory.
#pragma once

#include "rtl/Classes.h"
#include "xarcBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

enum TSFXOption : std::uint8_t {
    soAskCmdLine,
    soAskFiles,
    soHideOverWriteBox,
    soAutoRun,
    soNoSuccessMsg,
    soExpandVariables,
    soInitiallyHideFiles,
    soForceHideFiles,
    soCheckAutoRunFileName,
    soCanBeCancelled,
    soDetached
};
// Bit n for the option with ordinal n.
using TSFXOptions = std::uint16_t;
constexpr TSFXOptions SFXOptionBit(TSFXOption Option) {
    return static_cast<TSFXOptions>(1u << Option);
}

enum TSFXOverwriteMode : std::uint8_t { somOverwrite = 0, somSkip = 1, somAsk = 2 };

constexpr std::uint32_t SFXHeaderSig = 0x01004B56;  // "VK", 0, 1
constexpr std::uint32_t SFXTrailerSig = 0x02004B56; // "VK", 0, 2
constexpr std::int64_t SFXTrailerSize = 8;

// The header's values, strings in UTF-8.
struct TSFXHeaderFields {
    TSFXOptions Options = 0;
    TSFXOverwriteMode OverwriteMode = somAsk;
    std::uint32_t MessageFlags = 0;
    std::string DialogTitle, DefaultExtractPath, CommandLine, FallbackExtractPath, Message;
};

// The header and its trailer as stored: strings in the ANSI code page (Windows-1252).
// ESfxMakerError 10801 when one of them is longer than 255 bytes.
std::vector<std::uint8_t> BuildSFXHeader(const TSFXHeaderFields& Fields);
// Reads the header that ends with its trailer just before ZipStart; false when there is
// none or it is malformed.
bool ReadSFXHeader(TStream& Stream, std::int64_t ZipStart, TSFXHeaderFields& Fields);

// The end record of Stream (its last min(size, 65558) bytes); ESfxMakerError 11011
// when there is none. Returns its position.
std::int64_t FindEndOfCentral(TStream& Stream, TZipEnd& End);
// The position of the archive's first byte in a self-extractor: the lowest local header
// the directory names (offsets taken either from the file's start or from the archive
// data's); ESfxMakerError 11013 for a broken directory record.
std::int64_t FindZipStart(TStream& Stream);

// The archive of a stream from its current position, to be copied behind what a target
// already holds, with every offset moved accordingly.
class TZipArchiveStream {
public:
    explicit TZipArchiveStream(TStream& Source) : FSource(Source) {}
    void CopyToShifted(TStream& Target);
    // Told the bytes of each block of entry data copied; may raise to stop the copy.
    std::function<void(std::int64_t Count)> OnCopied;

private:
    TStream& FSource;
};

// The central-directory records in the Size bytes at Source's position, into Target;
// offsets of records on Disk grow by Shift. Returns how many records there were.
std::uint64_t CopyCentralShifted(TStream& Source, TStream& Target, std::uint64_t Size, std::int64_t Shift,
                                 std::uint32_t Disk);

class TCustomZipSFX : public TComponent {
public:
    TCustomZipSFX() = default;

    std::string SFXPath;
    TSFXOptions Options = 0;
    TSFXOverwriteMode OverwriteMode = somAsk;
    std::string Message;
    std::uint32_t MessageFlags = 0;
    std::string DefaultExtractPath;
    std::string DialogTitle;
    std::string CommandLine;
    std::string FallbackExtractPath;
    std::string SourceFile;
    std::string TargetFile;
    // Told after every block that CreateSFX or ConvertToZip copies, with the bytes
    // copied so far and all it will copy; setting Cancel stops the copy, and then no
    // target is written and an existing one stays as it was.
    std::function<void(std::int64_t Done, std::int64_t Total, bool& Cancel)> OnProgress;
    // Whether the last CreateSFX or ConvertToZip was stopped through OnProgress.
    bool Cancelled() const { return FCancelled; }

    static std::string Version();
    const std::string& SFXLanguage() const { return FSFXLanguage; }
    // Also makes SFXPath "DZSFX" + the language + ".BIN".
    void SetSFXLanguage(const std::string& Value);

    // TargetFile := stub + header + the shifted archive of SourceFile.
    void CreateSFX();
    // TargetFile := the archive of the self-extractor SourceFile with its offsets moved
    // back.
    void ConvertToZip();

protected:
    // The stub file to use; ESfxMakerError 10802 when there is none.
    std::string LocateStub() const;
    TSFXHeaderFields HeaderFields() const;

private:
    std::string FSFXLanguage = "US";
    bool FCancelled = false;
};

class TZipSFX : public TCustomZipSFX {};

} // namespace vesk
