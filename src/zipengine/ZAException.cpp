#include "ZAException.h"

#include "ZAMessages.h"

#include <algorithm>

namespace vesk {

std::string EZAException::ComposeMessage(std::int32_t NativeCode, const TComponent* Component,
                                         std::initializer_list<FormatArg> Args) {
    std::string text = ZAMessageText(ZAMessageNumberOf(NativeCode));
    if (Args.size() > 0) {
        text = Format(text, Args);
    }
    if (Component != nullptr && !Component->Name().empty()) {
        text = Format("%s: %s", {Component->Name(), text});
    }
    std::string code = Format("%5d", {static_cast<std::int64_t>(NativeCode)});
    std::replace(code.begin(), code.end(), ' ', '0');
    return text + " - Native error: " + code;
}

EZAException::EZAException(std::int32_t NativeCode, const TComponent* Component)
    : EZAException(NativeCode, Component, {}) {}

EZAException::EZAException(std::int32_t NativeCode, const TComponent* Component,
                           std::initializer_list<FormatArg> Args)
    : Exception(ComposeMessage(NativeCode, Component, Args)), FErrorCode(ZAMessageNumberOf(NativeCode)),
      FNativeError(NativeCode) {}

} // namespace vesk
