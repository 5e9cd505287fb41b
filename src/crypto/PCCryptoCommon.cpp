#include "PCCryptoCommon.h"

#include "cryptoapi/CryptoApi.h"
#include "qelCryptoMessages.h"

namespace vesk {

void RaiseCryptoAPIError(std::uint32_t Code) {
    if (Code == 0) {
        throw ECryptoAPIException(crypto_msg::PCCryptoCallFailed, 0);
    }
    std::string text = CryptoErrorMessage(Code);
    const char* extra = Code == NTE_BAD_KEYSET       ? crypto_msg::PCKeysetMissing
                        : Code == NTE_KEYSET_NOT_DEF ? crypto_msg::PCProviderMissing
                                                     : nullptr;
    if (extra != nullptr) {
        // The explanation follows the first line of the system's text, or stands alone
        // when that text is a single line.
        const auto lineEnd = text.find_first_of("\r\n");
        text = lineEnd == std::string::npos ? std::string(extra) : text.substr(0, lineEnd + 1) + extra;
    }
    throw ECryptoAPIException(
        Format(crypto_msg::PCCryptoErrorFormat, {static_cast<std::int64_t>(Code)}) + "\r\n" + text, Code);
}

void RaiseLastCryptoAPIError() {
    RaiseCryptoAPIError(GetLastCryptoError());
}

void CryptoCheck(bool Result) {
    if (!Result) {
        RaiseLastCryptoAPIError();
    }
}

const TPCIdentMap& PCAlgorithmMap() {
    static const TPCIdentMap map = {
        {0x8001, "MD2"},
        {0x8002, "MD4"},
        {0x8003, "MD5"},
        {0x8004, "SHA1"},
        {0x800C, "SHA_256"},
        {0x800D, "SHA_384"},
        {0x800E, "SHA_512"},
        {0x8005, "MAC"},
        {0x2400, "RSA_SIGN"},
        {0x2200, "DSS_SIGN"},
        {0xA400, "RSA_KEYX"},
        {0x6601, "DES"},
        {0x6609, "TRIPLE_DES_112"},
        {0x6603, "TRIPLE_DES"},
        {0x6602, "RC2"},
        {0x6801, "RC4"},
        {0x6802, "SEAL"},
        {0xAA01, "DH_SF"},
        {0xAA02, "DH_EPHEM"},
        {0xAA03, "AGREEDKEY_ANY"},
        {0xAA04, "KEA_KEYX"},
        {0xA003, "HUGHES_MD5"},
        {0x660A, "SKIPJACK"},
        {0x660B, "TEK"},
        {0x660C, "CYLINK_MEK"},
        {0x8008, "SSL3_SHAMD5"},
        {0x4C01, "SSL3_MASTER"},
        {0x4C02, "SCHANNEL_MASTER_HASH"},
        {0x4C03, "SCHANNEL_MAC_KEY"},
        {0x4C07, "SCHANNEL_ENC_KEY"},
        {0x4C04, "PCT1_MASTER"},
        {0x4C05, "SSL2_MASTER"},
        {0x4C06, "TLS1_MASTER"},
        {0x660D, "RC5"},
        {0x8009, "HMAC"},
        {0x800A, "TLS1PRF"},
        {0x800B, "HASH_REPLACE_OWF"},
        {0x660E, "AES_128"},
        {0x660F, "AES_192"},
        {0x6610, "AES_256"},
        {0x6611, "AES"},
    };
    return map;
}

const TPCIdentMap& PCProviderTypeMap() {
    static const TPCIdentMap map = {
        {1, "RSA_FULL"},       {2, "RSA_SIG"},       {3, "DSS"},           {4, "FORTEZZA"},
        {5, "MS_EXCHANGE"},    {6, "SSL"},           {7, "STT_MER"},       {8, "STT_ACQ"},
        {9, "STT_BRND"},       {10, "STT_ROOT"},     {11, "STT_ISS"},      {12, "RSA_SCHANNEL"},
        {13, "DSS_DH"},        {14, "EC_ECDSA_SIG"}, {15, "EC_ECNRA_SIG"}, {16, "EC_ECDSA_FULL"},
        {17, "EC_ECNRA_FULL"}, {18, "DH_SCHANNEL"},  {20, "SPYRUS_LYNKS"}, {21, "RNG"},
        {22, "INTEL_SEC"},     {23, "REPLACE_OWF"},  {24, "RSA_AES"},
    };
    return map;
}

const TPCIdentMap& PCCipherModeMap() {
    static const TPCIdentMap map = {{1, "CBC"}, {2, "ECB"}, {3, "OFB"}, {4, "CFB"}, {5, "CTS"}};
    return map;
}

bool PCIntToIdent(const TPCIdentMap& Map, std::uint32_t Value, std::string& Ident) {
    if (&Map == &PCAlgorithmMap() && Value == 0) {
        Ident.clear(); // no algorithm streams as an empty name
        return true;
    }
    for (const auto& e : Map) {
        if (e.Value == Value) {
            Ident = e.Name;
            return true;
        }
    }
    return false;
}

bool PCIdentToInt(const TPCIdentMap& Map, const std::string& Ident, std::uint32_t& Value) {
    if (&Map == &PCAlgorithmMap() && Ident.empty()) {
        Value = 0;
        return true;
    }
    for (const auto& e : Map) {
        if (Ident == e.Name) {
            Value = e.Value;
            return true;
        }
    }
    return false;
}

} // namespace vesk
