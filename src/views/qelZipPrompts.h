// What the ZIP view, the wizard's windows and veskaction's windows do alike with their
// ZIP engines: the settings they give them, and the questions they ask: the password of
// an entry and what to do with an entry that failed. Each window passes itself (or the
// main window) as the owner of the question.
#pragma once

#include "ZipArchiverVesk.h"

#include <string>
#include <string_view>

class QWidget;

namespace vesk {

// The engine settings these windows share: corrupted files not extracted, normal
// Deflate, no spanning, code-page names without the UTF-8 flag, on disk, Zip64 where
// needed, traditional encryption. Each window then sets its name, flushing and sharing.
void SetZipDesignSettings(TZipArchiverVesk& Engine);

// Asks for the password of FileName. Asked again for the file whose password was just
// given (the engine holds it in NewPassword), the prompt says that the password was
// wrong. Skip leaves NewPassword empty; Cancel also ends the whole operation instead of
// going on with the next file.
void AskZipPassword(QWidget* Owner, TZipArchiverVesk& Engine, const std::string& FileName,
                    std::string& NewPassword, bool& SkipFile);

// The end of the failure question for an operation the user is asked about ("... was not
// added."); empty where the engine's own answer stands.
std::string_view FileFailureSuffix(TZAProcessOperation Operation);
// The same for the failure the engine is reporting now: an extracted entry whose path
// led out of the target folder was written inside it, not left out.
std::string_view FileFailureSuffix(const TZipArchiverVesk& Engine, TZAProcessOperation Operation);

// Asks Abort, Retry or Ignore about FileName, which failed with ErrorMessage; Suffix is
// the operation's FileFailureSuffix.
TZAAction AskFileFailure(QWidget* Owner, const std::string& FileName, std::string_view Suffix,
                         const std::string& ErrorMessage);

} // namespace vesk
