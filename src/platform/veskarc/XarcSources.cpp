// The GZIP, BZIP2/XZ and UUE decoding sources: the inflating, the filtering and the
// line-by-line decoding with every check they make (XarcSources.h says why they are ours).
#include "XarcSources.h"

#include "XarcInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vesk::xarc {

// Pulls every piece through Next and throws the bytes away, so it only checks that the whole
// stream inflates. It stops at the end or at the first failure. With FHandOnBeforeFailing, a
// failing call can still return a positive count, but FFailed then ends the loop.
bool TGzipSource::ReadToEnd(struct archive* A) {
    while (!FDone && !FFailed) {
        const void* out = nullptr;
        if (Next(A, &out) < 0) {
            break;
        }
    }
    return !FFailed;
}

// Fills FOut from zlib, reading FS in FIn-sized pieces whenever zlib has used up its input. It
// goes on across concatenated members and returns how many bytes of FOut this call wrote. Once
// FDone is set, the loop does not run, so the result is 0, which marks the end for libarchive.
la_ssize_t TGzipSource::Next(struct archive* A, const void** Out) {
    *Out = FOut.data();
    if (FFailed) {
        return -1;
    }
    // When FReady is unset, the inflater could not be started. This is reported once as ENOMEM,
    // and every later call fails through the FFailed check above.
    if (!FReady) {
        archive_set_error(A, ENOMEM, "Cannot start inflating");
        FFailed = true;
        return -1;
    }
    // The output window starts again at FOut's beginning on each call, so *Out and the returned
    // count cover only this call's bytes.
    FZ.next_out = FOut.data();
    FZ.avail_out = static_cast<uInt>(FOut.size());
    // The loop runs until FOut is full or the stream has ended; a full buffer returns and the next
    // call continues where zlib stopped.
    while (FZ.avail_out > 0 && !FDone) {
        if (FZ.avail_in == 0) {
            const std::int64_t n = FS->Read(FS->Data, FIn.data(), static_cast<std::int64_t>(FIn.size()));
            if (n < 0) {
                return Fail(A, EIO, "Cannot read the archive");
            }
            if (n == 0) {
                // A stream ends after a whole member; one of no member at all is no
                // empty file, but nothing.
                if (FInMember || FMembers == 0) {
                    // For example, an empty file reaches here with FMembers at 0 and is reported
                    // as cut short, not as an empty entry.
                    FTruncated = true;
                    return Fail(A, EILSEQ, "Unexpected end of gzip data");
                }
                FDone = true;
                break;
            }
            FZ.next_in = FIn.data();
            FZ.avail_in = static_cast<uInt>(n);
            // FTaken counts the packed bytes taken from FS, for the caller's progress.
            FTaken += n;
        }
        // Between members, or before the first. Only after at least one member does the magic
        // decide whether more follows.
        if (!FInMember) {
            if (FMembers > 0) {
                // Another member starts with both magic bytes; anything else ends the
                // stream, as gzip leaves it behind. The second byte may be in the next
                // piece; a lone first byte at the very end is a member cut short.
                if (FZ.avail_in == 1 && FZ.next_in[0] == 0x1F) {
                    // The lone 0x1F is kept at FIn[0] and the next piece is read behind it. If
                    // that read gives 0, avail_in stays 1 and the check below does not end the
                    // stream. The member is then started, and the later end of input with
                    // FInMember set reports it as cut short.
                    FIn[0] = 0x1F;
                    const std::int64_t n =
                        FS->Read(FS->Data, FIn.data() + 1, static_cast<std::int64_t>(FIn.size() - 1));
                    if (n < 0) {
                        return Fail(A, EIO, "Cannot read the archive");
                    }
                    FZ.next_in = FIn.data();
                    FZ.avail_in = static_cast<uInt>(1 + n);
                    FTaken += n;
                }
                if (FZ.next_in[0] != 0x1F || (FZ.avail_in > 1 && FZ.next_in[1] != 0x8B)) {
                    FDone = true;
                    break;
                }
                ::inflateReset(&FZ);
            }
            FInMember = true;
        }
        // Z_BUF_ERROR with no input left only means zlib wants more bytes. The loop reads them, so
        // only other results are damage.
        const int r = ::inflate(&FZ, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            FInMember = false;
            ++FMembers;
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && FZ.avail_in == 0)) {
            return Fail(A, EILSEQ, FZ.msg != nullptr ? FZ.msg : "The gzip data is damaged");
        }
    }
    return static_cast<la_ssize_t>(FOut.size() - FZ.avail_out);
}

// Marks the stream failed and sets libarchive's error. When FHandOnBeforeFailing is set and this
// call already inflated bytes, those bytes are returned first, and the next call gives -1 through
// FFailed.
la_ssize_t TGzipSource::Fail(struct archive* A, int Code, const char* Text) {
    FFailed = true;
    archive_set_error(A, Code, "%s", Text);
    const std::size_t ready = FOut.size() - FZ.avail_out;
    return FHandOnBeforeFailing && ready > 0 ? static_cast<la_ssize_t>(ready) : -1;
}

TFilterSource::~TFilterSource() {
    if (FInner != nullptr) {
        archive_read_free(FInner);
    }
}

// Callback of the inner reader; D is this source. It hands the packed bytes straight from FS.
// FAtEnd records a read of 0, so Fail can tell a cut-short stream from a damaged one.
la_ssize_t TFilterSource::ReadPacked(struct archive* A, void* D, const void** Out) {
    auto* self = static_cast<TFilterSource*>(D);
    *Out = self->FIn.data();
    const std::int64_t n =
        self->FS->Read(self->FS->Data, self->FIn.data(), static_cast<std::int64_t>(self->FIn.size()));
    if (n < 0) {
        archive_set_error(A, EIO, "Cannot read the archive");
        return -1;
    }
    self->FAtEnd = n == 0;
    self->FTaken += n;
    return static_cast<la_ssize_t>(n);
}

// A failure counts as truncated only when the inner reader had already seen the end of FS. The
// inner reader's own message is preferred over both fixed texts.
void TFilterSource::Fail(struct archive* A) {
    FFailed = true;
    FTruncated = FAtEnd;
    const char* why = FInner != nullptr ? archive_error_string(FInner) : nullptr;
    archive_set_error(A, EILSEQ, "%s",
                      why != nullptr ? why
                      : FTruncated   ? "Unexpected end of the compressed data"
                                     : "The compressed data is damaged");
}

// Stacks two readers. FInner decodes the BZIP2 or XZ filter over ReadPacked, and A is opened over
// this source only after FInner has shown the stream is that filter's and has given its one raw
// entry. Next then reads decoded bytes out of that entry.
int TFilterSource::Open(struct archive* A) {
    FInner = archive_read_new();
    if (FInner == nullptr) {
        FFailed = true;
        archive_set_error(A, ENOMEM, "Cannot start decoding");
        return ARCHIVE_FATAL;
    }
    // Any kind but atTarXz is decoded as BZIP2.
    const int filter = FType == atTarXz ? ARCHIVE_FILTER_XZ : ARCHIVE_FILTER_BZIP2;
    if (filter == ARCHIVE_FILTER_XZ) {
        archive_read_support_filter_xz(FInner);
    } else {
        archive_read_support_filter_bzip2(FInner);
    }
    archive_read_support_format_raw(FInner);
    struct archive_entry* e = nullptr;
    // Anything but the one filter's stream (the raw reader takes any bytes) is no such stream.
    if (archive_read_open(FInner, this, nullptr, &TFilterSource::ReadPacked, nullptr) != ARCHIVE_OK ||
        archive_filter_code(FInner, 0) != filter || archive_read_next_header(FInner, &e) != ARCHIVE_OK) {
        Fail(A);
        return ARCHIVE_FATAL;
    }
    return archive_read_open(A, this, nullptr, &TFilterSource::Read, nullptr);
}

// Hands on the next decoded piece of FInner's raw entry. A read of 0 sets FDone, and later calls
// keep returning 0.
la_ssize_t TFilterSource::Next(struct archive* A, const void** Out) {
    *Out = FOut.data();
    if (FFailed) {
        return -1;
    }
    if (FDone) {
        return 0;
    }
    const la_ssize_t n = archive_read_data(FInner, FOut.data(), FOut.size());
    if (n < 0) {
        Fail(A);
        return -1;
    }
    FDone = n == 0;
    return n;
}

// Like TGzipSource::ReadToEnd, it drains the decoded stream only to learn whether all of it
// decodes.
bool TFilterSource::ReadToEnd(struct archive* A) {
    while (!FDone && !FFailed) {
        const void* out = nullptr;
        if (Next(A, &out) < 0) {
            break;
        }
    }
    return !FFailed;
}

// Collects one line from the buffered input, keeping at most MaxLine + 1 characters; anything
// longer sets FLineTooLong and the rest is dropped. A last line without a newline still counts. It
// returns false only on a read error or when no byte was left at all.
bool TUueSource::NextLine() {
    FLine.clear();
    FLineTooLong = false;
    bool any = false;
    for (;;) {
        if (FInPos == FInEnd) {
            const std::int64_t n = FS->Read(FS->Data, FIn.data(), static_cast<std::int64_t>(FIn.size()));
            if (n < 0) {
                FReadError = true;
                return false;
            }
            if (n == 0) {
                break;
            }
            FInPos = 0;
            FInEnd = static_cast<std::size_t>(n);
            FTaken += n;
        }
        any = true;
        const auto* from = FIn.data() + FInPos;
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(from, '\n', FInEnd - FInPos));
        const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - from) : FInEnd - FInPos;
        // Once FLine already holds MaxLine + 1 characters, room is 0; later bytes are skipped but
        // still consumed up to the newline.
        const std::size_t room = MaxLine + 1 - std::min(FLine.size(), MaxLine + 1);
        FLine.append(reinterpret_cast<const char*>(from), std::min(take, room));
        FLineTooLong = FLineTooLong || take > room;
        FInPos += take;
        if (nl != nullptr) {
            ++FInPos;
            break;
        }
    }
    if (!any) {
        return false;
    }
    ++FLineNo;
    // Carriage returns are dropped so that CRLF files decode like LF ones.
    while (!FLine.empty() && FLine.back() == '\r') {
        FLine.pop_back();
    }
    return true;
}

// Only trailing blanks and tabs are ignored; a line with anything before "end" is not the end
// line.
bool TUueSource::IsEndLine() const {
    std::string_view s(FLine);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s == "end";
}

// Each character minus 0x20, kept to 6 bits, is one sextet, so a backquote counts as zero. Four
// characters make three bytes, and a tail of k characters gives 6k/8 bytes rounded down. For
// example, two characters give one byte and three give two.
std::size_t TUueSource::DecodeChars(const std::uint8_t* S, std::size_t Count, std::uint8_t* Out) {
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        const std::uint32_t v = ((S[i] - 0x20u) & 0x3Fu) << 18 | ((S[i + 1] - 0x20u) & 0x3Fu) << 12 |
                                ((S[i + 2] - 0x20u) & 0x3Fu) << 6 | ((S[i + 3] - 0x20u) & 0x3Fu);
        Out[n++] = static_cast<std::uint8_t>(v >> 16);
        Out[n++] = static_cast<std::uint8_t>(v >> 8);
        Out[n++] = static_cast<std::uint8_t>(v);
    }
    std::uint32_t bits = 0;
    unsigned count = 0;
    for (; i < Count; ++i) {
        bits = (bits << 6) | ((S[i] - 0x20u) & 0x3Fu);
        count += 6;
        if (count >= 8) {
            count -= 8;
            Out[n++] = static_cast<std::uint8_t>(bits >> count);
        }
    }
    return n;
}

// For example, length 5 needs (20+2)/3 = 7 characters, and its whole groups take 8. An eighth
// character must be padding, or else part of a full group whose extra decoded byte repeats the
// line before.
bool TUueSource::DecodeLine() {
    if (FLineTooLong) {
        return false;
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(FLine.data());
    const std::size_t size = FLine.size();
    // An empty line is taken as the zero-length line and ends the data.
    if (size == 0) {
        FState = TState::Trailer; // a length character " " whose line lost its blank
        return true;
    }
    if (!InAlphabet(s[0])) {
        return false;
    }
    const std::size_t length = (s[0] - 0x20u) & 0x3Fu;
    const std::size_t need = (length * 4 + 2) / 3; // characters that carry the bytes
    const std::size_t group = (length + 2) / 3 * 4;
    if (size - 1 < need || !std::all_of(s + 1, s + size, InAlphabet)) {
        return false;
    }
    // Past the characters the length needs come blanks, as encoders pad. An encoder
    // that reuses its line buffer fills the rest of the last group with the bytes the
    // line before left there: taken only when they are exactly those, since any other
    // character there is a length that disagrees with the data (a byte cut off).
    const bool blanks = std::all_of(s + need + 1, s + size, Padding);
    // A length of at most 63 decodes from at most 84 characters to 63 bytes, so 64 bytes are
    // always enough.
    std::array<std::uint8_t, 64> line{}; // a length of at most 63, in groups of 3
    if (!blanks) {
        if (size - 1 != group) {
            return false;
        }
        const std::size_t whole = DecodeChars(s + 1, group, line.data());
        // With length 5, whole is 6: byte 5 must equal the previous line's byte 5, and that line
        // must have held at least 6 bytes.
        if (FPreviousSize < whole || !std::equal(line.begin() + static_cast<std::ptrdiff_t>(length),
                                                 line.begin() + static_cast<std::ptrdiff_t>(whole),
                                                 FPrevious.begin() + static_cast<std::ptrdiff_t>(length))) {
            return false;
        }
    } else {
        DecodeChars(s + 1, need, line.data());
    }
    FOut.insert(FOut.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(length));
    // Kept so the next line's leftover bytes can be compared with it.
    FPrevious = line;
    FPreviousSize = length;
    if (length == 0) {
        FState = TState::Trailer;
    } else {
        // Records the line that had leftovers; Next fails on it if another data line follows.
        FLeftOverLine = blanks ? 0 : FLineNo;
    }
    return true;
}

la_ssize_t TUueSource::Fail(struct archive* A, std::int64_t Line) {
    FFailed = true;
    FBadLine = Line;
    archive_set_error(A, EILSEQ, "Damaged line %lld", static_cast<long long>(Line));
    return -1;
}

// Walks the lines through Header, Data, Trailer and Done, decoding about 64 KiB per call. Bytes
// decoded before a failure in the same call are still returned, and the next call gives -1.
la_ssize_t TUueSource::Next(struct archive* A, const void** Out) {
    FOut.clear(); // every byte was handed on at the last call
    *Out = FOut.data();
    if (FFailed) {
        return -1; // the bytes before the damage went at the last call
    }
    // A line adds at most 63 bytes, so FOut may end slightly past 1 << 16.
    while (!FFailed && FState != TState::Done && FOut.size() < (1u << 16)) {
        // Running out of lines before "end" is an error in every state, including before the
        // header.
        if (!NextLine()) {
            FFailed = true;
            if (FReadError) {
                archive_set_error(A, EIO, "Cannot read the archive");
            } else {
                FTruncated = true;
                archive_set_error(A, EILSEQ, "Unexpected end of the encoded data");
            }
            break;
        }
        switch (FState) {
        case TState::Header:
            if (FLine.rfind("begin ", 0) != 0) {
                Fail(A, FLineNo);
            } else {
                FState = TState::Data;
            }
            break;
        case TState::Data: {
            if (IsEndLine()) {
                FState = TState::Done;
                break;
            }
            const std::int64_t before = FLeftOverLine;
            if (!DecodeLine()) {
                Fail(A, FLineNo);
            } else if (before != 0 && FState == TState::Data) {
                // The line before carried characters past its data and was not the last.
                Fail(A, before);
            }
            break;
        }
        // After the zero-length line, only lines of blanks, backquotes and tabs may come before
        // "end".
        case TState::Trailer:
            if (IsEndLine()) {
                FState = TState::Done;
            } else if (FLine.find_first_not_of(" `\t") != std::string::npos) {
                Fail(A, FLineNo); // data after the data's end
            }
            break;
        case TState::Done:
            break;
        }
    }
    // If nothing was decoded, the result is -1 after a failure and 0 at the end.
    if (FOut.empty()) {
        return FFailed ? -1 : 0;
    }
    *Out = FOut.data();
    return static_cast<la_ssize_t>(FOut.size());
}

} // namespace vesk::xarc
