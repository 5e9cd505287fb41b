/*
 * Holds the one registered TMainWindowServices pointer, which SetMainWindowServices sets and
 * MainWindowServices returns unchanged.
 */
#include "qelMainServices.h"

namespace vesk {

namespace {

TMainWindowServices* Current = nullptr;

} // namespace

TMainWindowServices* MainWindowServices() {
    return Current;
}

void SetMainWindowServices(TMainWindowServices* Services) {
    Current = Services;
}

} // namespace vesk
