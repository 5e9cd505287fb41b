// The ZIP engine's questions that the ZIP view and the wizard's windows ask alike: the
// password of an entry and what to do with an entry that failed. Each window passes
// itself (or the main window) as the owner of the question.
#pragma once

#include "ZipArchiverVesk.h"

#include <string>
#include <string_view>

class QWidget;

namespace vesk {

// Asks for the password of FileName. Skip leaves NewPassword empty; Cancel also ends the
// whole operation instead of going on with the next file.
void AskZipPassword(QWidget* Owner, TZipArchiverVesk& Engine, const std::string& FileName,
                    std::string& NewPassword, bool& SkipFile);

// The end of the failure question for an operation the user is asked about ("... was not
// added."); empty where the engine's own answer stands.
std::string_view FileFailureSuffix(TZAProcessOperation Operation);

// Asks Abort, Retry or Ignore about FileName, which failed with ErrorMessage; Suffix is
// the operation's FileFailureSuffix.
TZAAction AskFileFailure(QWidget* Owner, const std::string& FileName, std::string_view Suffix,
                         const std::string& ErrorMessage);

} // namespace vesk
