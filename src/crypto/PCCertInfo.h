// The names of the current user's system certificate stores, read once on the first
// request and kept for the component's life.
#pragma once

#include "rtl/Classes.h"

#include <string>
#include <vector>

namespace vesk {

using TPCSystemStoreArray = std::vector<std::string>;

class TPCCertInfo : public TComponent {
public:
    TPCCertInfo() = default;

    // The store names in the order the system gives them; the system's error when they
    // cannot be listed.
    const TPCSystemStoreArray& SystemStores();

private:
    TPCSystemStoreArray FStores;
    bool FRead = false;
};

} // namespace vesk
