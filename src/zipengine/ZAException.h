// The engine's own failure: a native error code, the message chosen for it and a
// text composed from the engine's message list.
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <initializer_list>

namespace vesk {

class EZAException : public Exception {
public:
    // The message is the code's text. Component may be null.
    EZAException(std::int32_t NativeCode, const TComponent* Component = nullptr);
    // The code's text is first used as a format with Args ("%s" text, "%d" integer).
    EZAException(std::int32_t NativeCode, const TComponent* Component, std::initializer_list<FormatArg> Args);

    // Number of the message chosen for the code: 0 when the code is not in the table,
    // -1 for the codes that have no text.
    std::int32_t ErrorCode() const noexcept { return FErrorCode; }
    std::int32_t NativeError() const noexcept { return FNativeError; }

    static std::string ComposeMessage(std::int32_t NativeCode, const TComponent* Component,
                                      std::initializer_list<FormatArg> Args);

    // The code with Text, a lower layer's own explanation of the failure, in place of the
    // code's text; the component's name and the code are added as to every message.
    static EZAException WithText(std::int32_t NativeCode, const TComponent* Component,
                                 const std::string& Text);

private:
    struct TTextGiven {};
    EZAException(TTextGiven, std::int32_t NativeCode, const TComponent* Component, const std::string& Text);

    std::int32_t FErrorCode;
    std::int32_t FNativeError;
};

} // namespace vesk
