// What the certificate components share: their two exception classes, the routine that
// turns a CryptoAPI error code into an exception, and the identifier maps that let
// algorithm, provider-type and cipher-mode numbers be written and read as the
// CryptoAPI constants' names.
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Misuse of a component ("Can't do this unless Active." and the like).
class EPCCryptoException : public Exception {
    using Exception::Exception;
};

// A failed CryptoAPI call; the error code travels in ErrorCode.
class ECryptoAPIException : public EOSError {
public:
    ECryptoAPIException(std::string Message, std::uint32_t Code)
        : EOSError(std::move(Message), static_cast<int>(Code)) {}
    std::uint32_t Code() const noexcept { return static_cast<std::uint32_t>(ErrorCode()); }
};

// Code 0: "A call to a CryptoAPI function failed.". Otherwise "CryptoAPI Error. Code:
// 0x%x." CR LF and the system's text for Code; for a missing key container or
// provider that text carries its explanation.
[[noreturn]] void RaiseCryptoAPIError(std::uint32_t Code);
// RaiseCryptoAPIError with the calling thread's last CryptoAPI error.
[[noreturn]] void RaiseLastCryptoAPIError();
void CryptoCheck(bool Result);

// Integer properties of these types stream as the constants' names.
using TPCAlgorithm = std::uint32_t;
using TPCProviderType = std::uint32_t;
using TPCCipherMode = std::uint32_t;

struct TPCIdentMapEntry {
    std::uint32_t Value;
    const char* Name;
};
using TPCIdentMap = std::vector<TPCIdentMapEntry>;

// The CALG_, PROV_ and CRYPT_MODE_ constants by their names without the prefix.
const TPCIdentMap& PCAlgorithmMap();
const TPCIdentMap& PCProviderTypeMap();
const TPCIdentMap& PCCipherModeMap();
// The name of Value in Map (an algorithm of 0 is the empty name); false when it has none.
bool PCIntToIdent(const TPCIdentMap& Map, std::uint32_t Value, std::string& Ident);
// The value of Ident in Map (exact spelling); false when Map has no such name.
bool PCIdentToInt(const TPCIdentMap& Map, const std::string& Ident, std::uint32_t& Value);

} // namespace vesk
