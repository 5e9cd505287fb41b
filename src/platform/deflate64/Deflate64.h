// Deflate64 (ZIP method 9): Deflate with a 64 KiB window, lengths up to 65538 (length
// symbol 285 carries 16 extra bits on a base of 3) and the distance symbols 30 and 31
// (bases 32769 and 49153, 14 extra bits each). Both classes work on a stream split into
// any number of calls; each keeps its state between calls until the stream ends.
#pragma once

#include "rtl/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// Corrupt, truncated or oversized Deflate64 data, or a bad encoder setting.
class EDeflate64Error : public Exception {
    using Exception::Exception;
};

class TDeflate64Encoder {
public:
    // Levels 0..9: 0 writes stored blocks only, 1..3 match greedily, 4..9 match lazily
    // with longer searches. Another level raises EDeflate64Error.
    explicit TDeflate64Encoder(int Level = 6);
    ~TDeflate64Encoder();
    TDeflate64Encoder(const TDeflate64Encoder&) = delete;
    TDeflate64Encoder& operator=(const TDeflate64Encoder&) = delete;

    // Applies from the next stream; the open stream keeps the level it started with.
    void SetLevel(int Level);
    int Level() const;

    // Consumes all of In and appends whatever compressed bytes are ready to Out.
    // Finish ends the stream (final block, byte-aligned) and readies the encoder for a
    // new stream.
    void Compress(const std::uint8_t* In, std::size_t InLen, bool Finish, std::vector<std::uint8_t>& Out);
    // Abandons the open stream; the next call starts a new one.
    void Reset();

private:
    struct TState;
    // Made with the first stream: a program that never packs Deflate64 data does not
    // pay for the window and tables at start-up.
    std::unique_ptr<TState> FState;
    int FNextLevel = 6;
};

class TDeflate64Decoder {
public:
    TDeflate64Decoder();
    ~TDeflate64Decoder();
    TDeflate64Decoder(const TDeflate64Decoder&) = delete;
    TDeflate64Decoder& operator=(const TDeflate64Decoder&) = delete;

    // Consumes In (a partial symbol or header is kept for the next call) and appends the
    // output to Out. Raises EDeflate64Error on corrupt data, when Finish is true but the
    // final block has not ended, and when the stream would produce more than MaxOutput
    // bytes in total. Input after the end of the final block is ignored.
    // After a call with Finish true the next call starts a new stream (StreamEnded stays
    // readable until then). After an error in a call without Finish every further call
    // raises the same error until Reset or a call with Finish, so the rest of a broken
    // stream is never taken for a new one.
    // A call appends at most MaxCallOutput bytes. When it stops there with output still
    // to come, it keeps the input it has not used (a copy) and OutputPending is true; the
    // next calls, with more input or none, go on from there, and a Finish given meanwhile
    // ends the stream only on the call that leaves nothing pending.
    void Decompress(const std::uint8_t* In, std::size_t InLen, bool Finish, std::vector<std::uint8_t>& Out,
                    std::uint64_t MaxOutput = UINT64_MAX, std::size_t MaxCallOutput = SIZE_MAX);
    // True when the last call stopped at MaxCallOutput with output still to come.
    bool OutputPending() const;
    // True once the final block of the stream has ended.
    bool StreamEnded() const;
    // Abandons the open stream; the next call starts a new one.
    void Reset();

private:
    struct TState;
    // Made with the first stream, as the encoder's.
    std::unique_ptr<TState> FState;
};

} // namespace vesk
