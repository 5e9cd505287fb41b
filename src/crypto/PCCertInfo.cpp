#include "PCCertInfo.h"

#include "PCCryptoCommon.h"
#include "cryptoapi/CryptoApi.h"

namespace vesk {

const TPCSystemStoreArray& TPCCertInfo::SystemStores() {
    if (!FRead) {
        TPCSystemStoreArray names;
        if (!CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, [&names](const std::string& Name) {
                names.push_back(Name);
                return true;
            })) {
            RaiseLastCryptoAPIError();
        }
        FStores = std::move(names);
        FRead = true;
    }
    return FStores;
}

} // namespace vesk
