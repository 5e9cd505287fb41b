#include "xarcStrings.h"

namespace vesk {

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

} // namespace vesk
