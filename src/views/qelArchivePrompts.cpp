#include "qelArchivePrompts.h"

#include "qelDialogSupport.h"
#include "qelFormatStrings.h"
#include "qelMnemonics.h"
#include "qelPasswordOther.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace vesk {

std::string PathNamePart(std::string Path) {
    while (!Path.empty() && Path.back() == '/') {
        Path.pop_back();
    }
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool DecideOverwrite(QWidget* Owner, TZAOverwriteMode& Mode, const std::string& Existing,
                     const std::string& NewName, double ExistingTime, double NewTime) {
    switch (Mode) {
    case omAlways:
        return true;
    case omNever:
        return false;
    case omIfNewer:
        return !(ExistingTime >= NewTime);
    case omIfOlder:
        return !(ExistingTime <= NewTime);
    default:
        break;
    }
    QMessageBox box(QMessageBox::Question, ToQt(SConfirmCaption),
                    PathToQt(Format(SOverwriteFileWith, {Existing, NewName})), QMessageBox::NoButton, Owner);
    box.setObjectName(QStringLiteral("OverwritePrompt"));
    QPushButton* yes = box.addButton(ToQt(SButtonYes), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("btnYes"));
    QPushButton* no = box.addButton(ToQt(SButtonNo), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("btnNo"));
    QPushButton* noAll = box.addButton(ToQt(SButtonNoToAll), QMessageBox::NoRole);
    noAll->setObjectName(QStringLiteral("btnNoToAll"));
    QPushButton* yesAll = box.addButton(ToQt(SButtonYesToAll), QMessageBox::YesRole);
    yesAll->setObjectName(QStringLiteral("btnYesToAll"));
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    AssignMnemonics(&box);
    box.exec();
    if (box.clickedButton() == yesAll) {
        Mode = omAlways;
        return true;
    }
    if (box.clickedButton() == noAll) {
        Mode = omNever;
        return false;
    }
    return box.clickedButton() == yes;
}

bool AskArchivePassword(QWidget* Owner, const std::string& Path, std::string& Password) {
    TfrmPasswordOther prompt(Owner);
    prompt.SetFileName(PathNamePart(Path));
    if (prompt.exec() == mrOk) {
        // As typed: the outside library and the 7-Zip library key with the UTF-8 text, and
        // the RAR component makes its 8-bit form itself.
        Password = prompt.GetPassword();
        return true;
    }
    Password.clear();
    return false;
}

void ShowArchiveError(const std::string& Text1, const std::string& Text2, int Id, bool PasswordAsked,
                      bool& Cancelled, const std::string& Text3) {
    if (Cancelled) {
        return;
    }
    if (IsArchiveNotice(Id)) {
        TMessageRequest r;
        r.Owner = MainWindowHandle;
        r.Text = Text3.empty() ? Format(SArchiveNoEndMarker, {Text1})
                               : Format(SArchiveNoEndMarkerAfter, {Text1, Text3});
        r.Caption = std::string(SWarningCaption);
        r.Icon = TMsgIcon::Warning;
        r.Buttons = TMsgButtons::OK;
        DesktopServices().MessageBox(r);
        return;
    }
    std::string text;
    if (Id == 26517 || (Id == 25116 && PasswordAsked)) {
        text = std::string(SCouldNotDecrypt);
        Cancelled = true;
    } else if (Id == 25140) {
        text = std::string(SErrorWhileExtracting);
        text += Text2;
        text += "\r\n";
        text += SArchiveIsCorrupt;
    } else if (Id == 25245 && !Text2.empty() && Text2 != Text1) {
        // An entry (Text1) whose path was changed, written inside the target folder
        // (Text2), said as the 7-Zip view says it: only a path that would have ended
        // outside leads out ("a/../a/x" does not). The library names an entry with "\"
        // already turned into "/" where its format takes it as a separator; a "\" left
        // is a character of the name (a tar's "a/../..\x" stays inside).
        text = Format(EntryNameEscapes(Text1, false) ? SPathLeadsOut : SPathChanged, {Text1, Text2});
    } else if (Id == 25176) {
        // An archive cut short (Text1), said as the 7-Zip view says it.
        text = Text3.empty() ? Format(SArchiveUnexpectedEnd, {Text1})
                             : Format(SArchiveUnexpectedEndAfter, {Text1, Text3});
    } else if (Id == 25238) {
        text = Text3.empty() ? Format(SArchiveHeadersDamaged, {Text1})
                             : Format(SArchiveHeadersDamagedAfter, {Text1, Text3});
    } else if (Id == 25237 && !Text3.empty()) {
        // A hard link or file copy whose entry was not extracted.
        text = Format(SCopyNotExtracted, {Text1, Text3});
    } else if (Id == 25910) {
        text = Format(SLaterFilesNotExtracted, {Text1, Text3});
    } else if (Id == 25902 && !Text1.empty()) {
        // The rest of a file begun in another volume, said as the 7-Zip view says it.
        text = Format(SContinuedFileNotExtracted, {Text1});
    } else {
        text = "Unknown error";
        for (const TXarcMessage& m : SXarcMessages) {
            if (m.Id == Id) {
                text = std::string(m.Text);
                break;
            }
        }
        if (Id == 25136) {
            text += " ";
            text += Text1;
        } else if ((Id == 25290 || Id == 25245 || Id == 25327 || Id == 25237) && !Text1.empty()) {
            // Said once per entry: the entry's name tells the messages apart.
            text += ": ";
            text += Text1;
        }
    }
    const bool lineNumber = !Text3.empty() && std::all_of(Text3.begin(), Text3.end(),
                                                          [](char C) { return C >= '0' && C <= '9'; });
    if (lineNumber && (Id == 25140 || Id == 25116) && !Cancelled) {
        text += "\r\n";
        text += Format(SArchiveLineDamaged, {Text3, Text1});
    }
    ShowErrorMessage(text, true);
}

} // namespace vesk
