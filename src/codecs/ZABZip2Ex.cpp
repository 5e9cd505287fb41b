#include "ZABZip2Ex.h"

#include "CodecMessages.h"

namespace vesk {

EBZip2Error::EBZip2Error(int ErrorNumber)
    : Exception(Format(codec_msg::BZip2InternalError, {static_cast<std::int64_t>(ErrorNumber)})),
      FCode(ErrorNumber) {}

EBZCompressionError::EBZCompressionError(int Result)
    : EBZip2Error(Format(codec_msg::BZip2ResultError, {static_cast<std::int64_t>(Result)}), Result) {}

EBZDecompressionError::EBZDecompressionError(int Result)
    : EBZip2Error(Format(codec_msg::BZip2ResultError, {static_cast<std::int64_t>(Result)}), Result) {}

} // namespace vesk
