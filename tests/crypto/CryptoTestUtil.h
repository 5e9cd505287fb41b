// Helpers shared by the crypto tests: deterministic data, hex, and OpenSSL's command
// line as an oracle (data through files, so its messages never mix with the output).
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

// Deterministic bytes for a seed (xorshift), so failures reproduce.
inline Bytes PseudoRandomBytes(std::size_t N, std::uint32_t Seed) {
    Bytes b(N);
    std::uint64_t s = 0x9E3779B97F4A7C15ull ^ Seed;
    for (auto& v : b) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        v = static_cast<std::uint8_t>(s >> 24);
    }
    return b;
}

inline std::string ToHex(const std::uint8_t* P, std::size_t N) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < N; ++i) {
        s += digits[P[i] >> 4];
        s += digits[P[i] & 15];
    }
    return s;
}

inline std::string ToHex(const Bytes& B) {
    return ToHex(B.data(), B.size());
}

// Runs "openssl <Args> -in <file> -out <file>" over Input and returns the output bytes;
// fails the test when openssl does not succeed.
inline Bytes OpenSslFilter(const std::vector<std::string>& Args, const Bytes& Input) {
    TTempDir dir;
    WriteFileBytes(dir / "in", Input);
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    argv.insert(argv.end(), {"-in", dir / "in", "-out", dir / "out"});
    const TToolResult r = RunTool(argv);
    if (r.ExitCode != 0) {
        ADD_FAILURE() << "openssl failed: " << r.Output;
        return {};
    }
    return ReadFileBytes(dir / "out");
}

} // namespace vesk::test
