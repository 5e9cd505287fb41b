// The ZIP engine's own questions (overwrite an existing file, the disks of a spanned
// archive, a failure without a handler, a password without a handler) as Qt message
// boxes and input boxes owned by the main window. veskmain installs it at start-up;
// without it the engine answers every question with the choice that changes nothing.
#pragma once

#include "ZAEvents.h"

namespace vesk {

class TQtEnginePrompter : public IZAPrompter {
public:
    TZAPromptAnswer Ask(const std::string& Text, TZAPromptButtons Buttons) override;
    bool InputPassword(const std::string& Caption, const std::string& Prompt, std::string& Text) override;
};

} // namespace vesk
