// The steps a commit and the naming of a new archive or set pass, told to the hook that
// tests set. Its own unit: every unit that writes a step calls it, so that none of them
// reaches into another for it.
#include "ZipArchiverEx.h"

#include <functional>

namespace vesk {

std::function<void(const char*)> ZACommitStepHook;

void TZABaseArchiverEx::CommitStep(const char* Step) {
    if (ZACommitStepHook) {
        ZACommitStepHook(Step);
    }
}

} // namespace vesk
