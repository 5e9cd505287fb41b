// Event types of the archiver and the built-in prompts the engine falls back on when
// the host assigns no handler.
#pragma once

#include "ZATypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk {

class TComponent;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TZAProgressEvent = std::function<void(TComponent* Sender, double Progress, TZAProcessOperation Operation,
                                            TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAFileProgressEvent =
    std::function<void(TComponent* Sender, const std::string& FileName, double Progress,
                       TZAProcessOperation Operation, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZACopyTempFileProgressEvent =
    std::function<void(TComponent* Sender, double Progress, TZAProgressPhase ProgressPhase, bool& Cancel)>;
using TZAConfirmOverwriteEvent = std::function<void(TComponent* Sender, const std::string& SourceFileName,
                                                    std::string& DestFileName, bool& Confirm)>;
using TZAConfirmProcessFileEvent = std::function<void(TComponent* Sender, const std::string& FileName,
                                                      TZAProcessOperation Operation, bool& Confirm)>;
using TZAOnPasswordEvent = std::function<void(TComponent* Sender, const std::string& FileName,
                                              std::string& NewPassword, bool& SkipFile)>;
using TZAProcessFileFailureEvent =
    std::function<void(TComponent* Sender, const std::string& FileName, TZAProcessOperation Operation,
                       int NativeError, int ErrorCode, const std::string& ErrorMessage, TZAAction& Action)>;
using TZAOnRequestBlankVolumeEvent =
    std::function<void(TComponent* Sender, int VolumeNumber, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TComponent* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestLastVolumeEvent = TZAOnRequestFirstVolumeEvent;
using TZAOnRequestMiddleVolumeEvent = TZAOnRequestBlankVolumeEvent;
using TZAOnDiskFullEvent =
    std::function<void(TComponent* Sender, int VolumeNumber, const std::string& VolumeFileName, bool& Cancel)>;
using TZAOnStoreFileEvent = std::function<void(TComponent* Sender, std::string& FileName, std::uint32_t& FileAttr,
                                               std::string& Comment, const std::string& OriginalFileName)>;
using TZAOnExtractFileEvent = std::function<void(TComponent* Sender, std::string& FileName,
                                                 std::uint32_t& FileAttr, const std::string& Comment)>;
using TZAInternalEvent = std::function<void(TComponent* Sender, std::int32_t, std::int32_t, std::int32_t,
                                            std::int32_t)>;

// Answers of the built-in message boxes.
enum class TZAPromptAnswer { Yes, No, NoToAll, YesToAll, Ok, Cancel, Abort, Retry, Ignore, Closed };
enum class TZAPromptButtons { YesNoNoToAllYesToAll, OkCancel, AbortIgnore, AbortRetryIgnore };

// The engine's own questions to the user, asked when no event handler is assigned.
// The engine links no user interface: a program that has one installs its own
// prompter; without one, each question gets the answer that changes nothing
// (decline, skip, cancel, abort).
class IZAPrompter {
public:
    virtual ~IZAPrompter() = default;
    // A modal confirmation box with the given buttons.
    virtual TZAPromptAnswer Ask(const std::string& Text, TZAPromptButtons Buttons) = 0;
    // An input box; false when the user cancelled. Text holds the initial value.
    virtual bool InputPassword(const std::string& Caption, const std::string& Prompt, std::string& Text) = 0;
};

// The prompter every archiver uses; never null.
IZAPrompter& ZAPrompter();
// Installs a prompter for the whole process; null restores the non-interactive one.
void SetZAPrompter(std::shared_ptr<IZAPrompter> Prompter);

} // namespace vesk
