// The questions and error reports that every extraction through the RAR component or
// the outside archive library shares, whichever window runs it: the generic archive
// view, the wizard's extraction window and veskaction's extract driver. Each caller
// passes the owner of the question and keeps its own state (overwrite mode, the flag
// that a password was asked, the cancel flag).
#pragma once

#include "ZAOptions.h"

#include <string>

class QWidget;

namespace vesk {

// The name of Path without its folder (trailing "/" dropped first).
std::string PathNamePart(std::string Path);

// Whether the existing file Existing is replaced by the entry named NewName, under
// Mode: omAlways replaces, omNever keeps; omIfNewer keeps it when ExistingTime is the
// same as or later than NewTime, omIfOlder when it is the same or earlier; omPrompt asks
// "Overwrite file "Existing" with "NewName"" with Yes, No, No to All and Yes to All,
// where No to All and Yes to All also switch Mode to omNever and omAlways.
bool DecideOverwrite(QWidget* Owner, TZAOverwriteMode& Mode, const std::string& Existing,
                     const std::string& NewName, double ExistingTime, double NewTime);

// Asks with TfrmPasswordOther for the password of the file named Path (shown without
// its folder). OK answers true with Password the typed password as it was typed (UTF-8);
// otherwise false, Password empty.
bool AskArchivePassword(QWidget* Owner, const std::string& Path, std::string& Password);

// The outside library's error Id with its texts, shown as the error box with the beep:
// nothing while Cancelled is set; 26517, or 25116 once a password was asked, is the
// could-not-decrypt error and sets Cancelled; 25140 names the file (Text2) of a corrupt
// archive; 25176 says that the archive Text1 ends before its end, and 25238 that its
// headers are damaged, each after the entry Text3 when there is one; 25902 says that the
// entry Text1 is continued from another volume; 25136 appends the file (Text1), and
// 25290, 25245, 25327 and 25237 the entry (Text1; 25237 also the entry whose bytes it
// takes, Text3), but 25245 with a target path of its own (Text2) says that the entry's
// path led out (or, staying inside, was changed) and where it was written; every other
// number gives its table text. A line number in Text3 (a damaged line of a text archive)
// is said after the damage (25140, 25116) with the archive (Text1). The notice 25172 (the
// archive Text1 has no end marker; its last entry Text3) is a warning box instead, and no
// failure.
void ShowArchiveError(const std::string& Text1, const std::string& Text2, int Id, bool PasswordAsked,
                      bool& Cancelled, const std::string& Text3 = std::string());
// Whether the outside library's Id is a notice rather than a failure.
inline bool IsArchiveNotice(int Id) {
    return Id == 25172;
}

} // namespace vesk
