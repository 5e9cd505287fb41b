#include "ZAException.h"

#include "ZAMessages.h"

#include <algorithm>

namespace vesk {

namespace {

std::string Compose(std::string text, std::int32_t NativeCode, const TComponent* Component) {
    if (Component != nullptr && !Component->Name().empty()) {
        text = Format("%s: %s", {Component->Name(), text});
    }
    // The code is the engine's own number for the failure, never the system's: it is
    // not shown as an error number a user could look up (12 would read as ENOMEM).
    std::string code = Format("%5d", {static_cast<std::int64_t>(NativeCode)});
    std::replace(code.begin(), code.end(), ' ', '0');
    return text + ZAEngineCodeSuffix + code;
}

} // namespace

std::string EZAException::ComposeMessage(std::int32_t NativeCode, const TComponent* Component,
                                         std::initializer_list<FormatArg> Args) {
    std::string text = ZAMessageText(ZAMessageNumberOf(NativeCode));
    if (Args.size() > 0) {
        text = Format(text, Args);
    }
    return Compose(std::move(text), NativeCode, Component);
}

EZAException EZAException::WithText(std::int32_t NativeCode, const TComponent* Component,
                                    const std::string& Text) {
    return EZAException(TTextGiven{}, NativeCode, Component, Text);
}

EZAException::EZAException(TTextGiven, std::int32_t NativeCode, const TComponent* Component,
                           const std::string& Text)
    : Exception(Compose(Text, NativeCode, Component)), FErrorCode(ZAMessageNumberOf(NativeCode)),
      FNativeError(NativeCode) {}

EZAException::EZAException(std::int32_t NativeCode, const TComponent* Component)
    : EZAException(NativeCode, Component, {}) {}

EZAException::EZAException(std::int32_t NativeCode, const TComponent* Component,
                           std::initializer_list<FormatArg> Args)
    : Exception(ComposeMessage(NativeCode, Component, Args)), FErrorCode(ZAMessageNumberOf(NativeCode)),
      FNativeError(NativeCode) {}

} // namespace vesk
