// What the units of the main window share and no one else needs.
#pragma once

#include "qelZipForm.h"

namespace vesk {

// The view as the ZIP view, or nothing when it is another kind.
inline TfrmZip* AsZipView(TfrmBaseZip* View) {
    return dynamic_cast<TfrmZip*>(View);
}

} // namespace vesk
