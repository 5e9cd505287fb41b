// The decoding sources veskarc puts under libarchive for GZIP and UUE, whose own readers
// leave too much unchecked (each class says what), and for BZIP2 and XZ, whose checks
// reach the end of the stream only when it is read to there. Apart because the kind detection,
// the listing and the extraction all read through them.
#pragma once

#include "veskarc.h"

#include <archive.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace vesk::xarc {

// A compressed stream decoded under libarchive's tar reader (or its single-stream one).
class TDecodedSource {
public:
    TDecodedSource() = default;
    virtual ~TDecodedSource() = default;
    TDecodedSource(const TDecodedSource&) = delete;
    TDecodedSource& operator=(const TDecodedSource&) = delete;

    // Opens A over this source.
    virtual int Open(struct archive* A) = 0;
    // The stream ended before its end: the file was cut short.
    virtual bool Truncated() const = 0;
    // The stream was found damaged or cut short, whether or not the reader has met that yet.
    virtual bool Failed() const = 0;
    // Compressed bytes taken so far.
    virtual std::int64_t Consumed() const = 0;
    // Decodes the rest of the stream for its checks alone, once the reader over it has
    // what it wants: a tar archive ends at its end marker, and the padding behind it may
    // run on past the piece that the reader took last, so that the checks at the end of
    // the stream would otherwise go unmade. True when the stream came whole.
    virtual bool ReadToEnd(struct archive* A) = 0;
};

// The inflated bytes of a GZIP stream, one member or several in a row, for libarchive to
// read as a tar archive or as the one stream. Each member's CRC-32 and length are
// checked against its trailer (zlib does it for the gzip wrapper); what follows the
// last member and is not another one (a tape's zero padding) ends the stream, as it
// does for gzip itself. A damaged member fails at once, before the bytes inflated with
// it are handed on, so that the entry they belong to is never taken for whole; telling
// the kind and listing take those bytes first (HandOnBeforeFailing), to show what comes
// before the damage.
class TGzipSource : public TDecodedSource {
public:
    explicit TGzipSource(XarcStream* S, bool HandOnBeforeFailing = false)
        : FS(S), FHandOnBeforeFailing(HandOnBeforeFailing) {
        FReady = ::inflateInit2(&FZ, 16 + MAX_WBITS) == Z_OK;
    }
    ~TGzipSource() override {
        if (FReady) {
            ::inflateEnd(&FZ);
        }
    }

    int Open(struct archive* A) override {
        return archive_read_open(A, this, nullptr, &TGzipSource::Read, nullptr);
    }
    // The stream ended inside a member.
    bool Truncated() const override { return FTruncated; }
    bool Failed() const override { return FFailed; }
    std::int64_t Consumed() const override { return FTaken - static_cast<std::int64_t>(FZ.avail_in); }
    // True when every member came whole, the last one's trailer read too.
    bool ReadToEnd(struct archive* A) override;

private:
    static la_ssize_t Read(struct archive* A, void* D, const void** Out) {
        return static_cast<TGzipSource*>(D)->Next(A, Out);
    }
    la_ssize_t Next(struct archive* A, const void** Out);
    la_ssize_t Fail(struct archive* A, int Code, const char* Text);

    XarcStream* FS;
    bool FHandOnBeforeFailing;
    z_stream FZ{};
    bool FReady = false;
    bool FInMember = false;
    bool FDone = false;
    bool FFailed = false;
    bool FTruncated = false;
    int FMembers = 0;
    std::int64_t FTaken = 0;
    std::vector<Bytef> FIn = std::vector<Bytef>(1 << 16);
    std::vector<Bytef> FOut = std::vector<Bytef>(1 << 18);
};

// The decoded bytes of a BZIP2 or XZ stream (Type atTarBZip2 or atTarXz) holding a tar
// archive. libarchive's own filter decodes and checks it (the CRC of each block, and of
// the stream at its end); it is read here as one raw stream and handed on to the tar
// reader above, so that ReadToEnd can take the stream through its last check, which the
// tar reader, stopping at its end marker, would leave unmade. Bytes decoded in front of
// damage that the filter fails on are not handed on.
class TFilterSource : public TDecodedSource {
public:
    TFilterSource(XarcStream* S, int Type) : FS(S), FType(Type) {}
    ~TFilterSource() override;

    int Open(struct archive* A) override;
    // The stream failed once the file had no more bytes to give.
    bool Truncated() const override { return FTruncated; }
    bool Failed() const override { return FFailed; }
    std::int64_t Consumed() const override { return FTaken; }
    bool ReadToEnd(struct archive* A) override;

private:
    static la_ssize_t Read(struct archive* A, void* D, const void** Out) {
        return static_cast<TFilterSource*>(D)->Next(A, Out);
    }
    static la_ssize_t ReadPacked(struct archive* A, void* D, const void** Out);
    la_ssize_t Next(struct archive* A, const void** Out);
    void Fail(struct archive* A);

    XarcStream* FS;
    int FType;
    struct archive* FInner = nullptr;
    bool FDone = false;
    bool FFailed = false;
    bool FTruncated = false;
    bool FAtEnd = false;
    std::int64_t FTaken = 0;
    std::vector<std::uint8_t> FIn = std::vector<std::uint8_t>(1 << 16);
    std::vector<std::uint8_t> FOut = std::vector<std::uint8_t>(1 << 18);
};

// The decoded bytes of a UUE stream, for libarchive to read as the one file. Decoded
// here rather than by libarchive, which writes the encoded text itself as the file when
// a line of it holds a character outside the alphabet, and takes a line for as many
// bytes as its length character says whatever characters follow. Every data line is
// checked as Python's binascii checks it: its length character and the characters that
// carry its bytes are of the alphabet (" " to "`"), and whatever follows them on the
// line is padding (" " or "`"). A line shorter than its length needs is damage too
// (binascii would take the missing characters for zero bits). The last data line alone
// may carry other characters in the rest of its last group, where old encoders left
// the bytes of the line before (and only those). An empty line ends the data as the
// length 0 does; then only blank lines (or more of length 0) may come before the "end"
// line. A damaged line fails the stream and is named by its number (the "begin" line
// is line 1); the bytes decoded before it are handed on first.
class TUueSource {
public:
    explicit TUueSource(XarcStream* S) : FS(S) {}
    TUueSource(const TUueSource&) = delete;
    TUueSource& operator=(const TUueSource&) = delete;

    int Open(struct archive* A) { return archive_read_open(A, this, nullptr, &TUueSource::Read, nullptr); }
    // The stream ended before its "end" line: the file was cut short.
    bool Truncated() const { return FTruncated; }
    bool Failed() const { return FFailed; }
    // The damaged line, "" when no line was found damaged.
    std::string BadLine() const { return FBadLine > 0 ? std::to_string(FBadLine) : std::string(); }
    // Encoded bytes taken so far.
    std::int64_t Consumed() const { return FTaken - static_cast<std::int64_t>(FInEnd - FInPos); }

private:
    enum class TState { Header, Data, Trailer, Done };
    // A data line is 61 characters as encoders write it; a far longer one is no line of
    // the format, and is not kept whole.
    static constexpr std::size_t MaxLine = 1024;

    static la_ssize_t Read(struct archive* A, void* D, const void** Out) {
        return static_cast<TUueSource*>(D)->Next(A, Out);
    }

    static bool InAlphabet(std::uint8_t C) { return C >= 0x20 && C <= 0x60; }
    static bool Padding(std::uint8_t C) { return C == ' ' || C == '`'; }

    // The next line without its line end (and carriage returns); false at the end of
    // the stream, or when it cannot be read (FReadError).
    bool NextLine();
    bool IsEndLine() const;

    // The bytes the Count characters from S carry, six bits each, into Out (room for
    // Count * 3 / 4 of them); answers how many.
    static std::size_t DecodeChars(const std::uint8_t* S, std::size_t Count, std::uint8_t* Out);

    // Decodes the data line in FLine into FOut; false when it is damaged.
    bool DecodeLine();
    la_ssize_t Fail(struct archive* A, std::int64_t Line);
    la_ssize_t Next(struct archive* A, const void** Out);

    XarcStream* FS;
    TState FState = TState::Header;
    std::vector<std::uint8_t> FIn = std::vector<std::uint8_t>(1 << 16);
    std::size_t FInPos = 0;
    std::size_t FInEnd = 0;
    std::int64_t FTaken = 0;
    std::string FLine;
    bool FLineTooLong = false;
    std::int64_t FLineNo = 0;
    std::int64_t FLeftOverLine = 0;
    std::array<std::uint8_t, 64> FPrevious{}; // the bytes of the data line before
    std::size_t FPreviousSize = 0;
    std::vector<std::uint8_t> FOut;
    bool FFailed = false;
    bool FTruncated = false;
    bool FReadError = false;
    std::int64_t FBadLine = 0;
};

} // namespace vesk::xarc
