// The bzip2 adapter's exception classes.
#pragma once

#include "rtl/SysUtils.h"

namespace vesk {

// An internal consistency failure reported by bzip2 itself: "Compression Error %d".
class EBZip2Error : public Exception {
public:
    explicit EBZip2Error(int ErrorNumber);
    int ErrorCode() const noexcept { return FCode; }

protected:
    EBZip2Error(std::string Message, int Code) : Exception(std::move(Message)), FCode(Code) {}

private:
    int FCode;
};

// A negative bzip2 result of a compress call: "error %d".
class EBZCompressionError : public EBZip2Error {
public:
    explicit EBZCompressionError(int Result);
};

// A negative bzip2 result of a decompress call: "error %d".
class EBZDecompressionError : public EBZip2Error {
public:
    explicit EBZDecompressionError(int Result);
};

} // namespace vesk
