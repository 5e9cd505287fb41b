/*
 * Maps the splitter's and the self-extractor maker's numeric error identifiers to the user-visible
 * texts declared beside them. An identifier with no case yields an empty string.
 * SplitterErrorMessage relies on that empty result to decide how to join the splitter's extra
 * detail.
 */
#include "xarcStrings.h"

namespace vesk {

// Only the seven E_ codes have a text; code 0, or any identifier of the maker, returns empty.
std::string SplitterErrorText(int Code) {
    switch (Code) {
    case E_SAME_FILENAMES:
        return std::string(SSameFileNames);
    case E_FOPEN:
        return std::string(SErrorOpeningFile);
    case E_INVALIDARC:
        return std::string(SInvalidArcType);
    case E_NOTHINGTODO:
        return std::string(SNothingToDo);
    case E_REQUIREDEVENT:
        return std::string(SRequiredEvent);
    case E_SIZETOSMALL:
        return std::string(SSizeToSmall);
    case E_USERCANCEL:
        return std::string(SUserCanceled);
    default:
        return {};
    }
}

std::string SplitterErrorMessage(int Code, const std::string& ExtendedMsg) {
    std::string text = SplitterErrorText(Code);
    if (!ExtendedMsg.empty()) {
        // The separator is used only when both parts exist. For example, E_FOPEN with "a.zip"
        // gives "Error opening file: a.zip", and code 0 with "a.zip" gives just "a.zip".
        text += text.empty() ? ExtendedMsg : ": " + ExtendedMsg;
    }
    return text;
}

// Only the twelve SFX_ identifiers map to a text; any other value returns empty.
std::string SfxMakerErrorText(int Ident) {
    switch (Ident) {
    case SFX_SOURCE_MISSING:
        return std::string(SSfxMakerSourceMissing);
    case SFX_STRING_TOO_LONG:
        return std::string(SSfxMakerStringTooLong);
    case SFX_NO_STUB:
        return std::string(SSfxMakerNoStub);
    case SFX_NO_END_RECORD:
        return std::string(SSfxMakerNoEndRecord);
    case SFX_BAD_CENTRAL_RECORD:
        return std::string(SSfxMakerBadCentralRecord);
    case SFX_CENTRAL_RECORD_SHORT:
        return std::string(SSfxMakerCentralRecordShort);
    case SFX_COMMENT_READ:
        return std::string(SSfxMakerCommentRead);
    case SFX_CENTRAL_WRITE:
        return std::string(SSfxMakerCentralWrite);
    case SFX_END_WRITE:
        return std::string(SSfxMakerEndWrite);
    case SFX_COMMENT_WRITE:
        return std::string(SSfxMakerCommentWrite);
    case SFX_SPLIT_SOURCE:
        return std::string(SSfxMakerSplitSource);
    case SFX_NAMES_ENCRYPTED:
        return std::string(SSfxMakerNamesEncrypted);
    default:
        return {};
    }
}

} // namespace vesk
