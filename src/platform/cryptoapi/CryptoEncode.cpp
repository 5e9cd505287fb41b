// Encoding of public-key information, the platform's public-key blob, RSA keys from
// their numbers, and the platform's texts for error codes.
#include "cryptoapi/CryptoInternal.h"
#include "rtl/SysUtils.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstring>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

// Deleter that lets BnPtr free a BIGNUM on every early return in RsaPublicKeyFrom and
// RsaPublicParts.
struct BnFree {
    void operator()(BIGNUM* P) const noexcept { BN_free(P); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The platform's way of handing out a variable-size result.
bool GiveOut(const std::vector<std::uint8_t>& Result, std::uint8_t* Out, std::uint32_t& Length) {
    // The result size is cast to 32 bits once and used for both the size report and the length
    // check.
    const auto needed = static_cast<std::uint32_t>(Result.size());
    // A size query: with no buffer, only the needed length is reported and the call succeeds.
    if (Out == nullptr) {
        Length = needed;
        SetLastError(0);
        return true;
    }
    // A buffer that is too small is left untouched, and the caller learns the needed size. For
    // example, a 270-byte result against Length 256 returns false with Length set to 270 and
    // ERROR_MORE_DATA.
    if (Length < needed) {
        Length = needed;
        return Fail(ERROR_MORE_DATA, false);
    }
    std::memcpy(Out, Result.data(), Result.size());
    Length = needed;
    SetLastError(0);
    return true;
}

// Appends V least significant byte first. For example, 0x00010001 appends 01 00 01 00.
void PutLE32(std::vector<std::uint8_t>& Out, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) {
        Out.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
    }
}

} // namespace

namespace cryptoapi_detail {

// Reads the modulus as a big-endian unsigned number and the exponent as a machine word. It builds
// an OSSL_PARAM set holding n and e and creates the key from it. Each failure clears the library's
// error queue and returns null, so callers can set their own error code. n and e are freed on
// return whichever path is taken.
PKeyPtr RsaPublicKeyFrom(const std::uint8_t* Modulus, std::size_t ModulusLen, std::uint32_t Exponent) {
    BnPtr n(BN_bin2bn(Modulus, static_cast<int>(ModulusLen), nullptr));
    BnPtr e(BN_new());
    // A zero modulus is refused, as is a failed allocation of either number.
    if (!n || !e || BN_set_word(e.get(), Exponent) != 1 || BN_is_zero(n.get())) {
        ERR_clear_error();
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   OSSL_PARAM_free);
    // The key is built by name on the default library context. EVP_PKEY_PUBLIC_KEY selects only
    // the public part, so n and e are all it needs.
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Ownership of the new key passes to the caller.
    return PKeyPtr(key);
}

// Null and non-RSA keys are refused before any parameter is read.
bool RsaPublicParts(EVP_PKEY* Key, std::vector<std::uint8_t>& Modulus, std::uint32_t& Exponent) {
    if (Key == nullptr || EVP_PKEY_get_base_id(Key) != EVP_PKEY_RSA) {
        return false;
    }
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // Each successful get allocates a new BIGNUM. Wrapping both right after means they are freed
    // even when only n was obtained.
    const bool got = EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                     EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    BnPtr nOwned(n), eOwned(e);
    ERR_clear_error();
    // The exponent must fit the 32-bit out value. For example, 65537 has 17 bits and passes.
    if (!got || BN_num_bits(e) > 32) {
        return false;
    }
    // The modulus is written in its minimal big-endian length, with no leading zero bytes. A
    // 2048-bit modulus gives 256 bytes.
    Modulus.resize(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, Modulus.data());
    Exponent = static_cast<std::uint32_t>(BN_get_word(e));
    return true;
}

// A null key on either side compares as different. The queue is cleared because the comparison may
// leave errors behind for keys of unlike types.
bool SamePublicKey(EVP_PKEY* A, EVP_PKEY* B) {
    const bool same = A != nullptr && B != nullptr && EVP_PKEY_eq(A, B) == 1;
    ERR_clear_error();
    return same;
}

} // namespace cryptoapi_detail

// Only public-key info under the X.509 ASN encoding is accepted. The algorithm, optional
// parameters and key bits are assembled into an X509_PUBKEY and written out as DER.
bool CryptEncodeObject(std::uint32_t Encoding, std::uint32_t StructType, const void* StructInfo,
                       std::uint8_t* Encoded, std::uint32_t& EncodedLength) {
    if ((Encoding & X509_ASN_ENCODING) == 0 || StructType != X509_PUBLIC_KEY_INFO || StructInfo == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    const auto& info = *static_cast<const CERT_PUBLIC_KEY_INFO*>(StructInfo);
    // The no_name flag of 1 makes only dotted numeric identifier text acceptable.
    ASN1_OBJECT* obj = OBJ_txt2obj(info.AlgorithmObjId.c_str(), 1);
    // A bit string can leave at most 7 bits of its last byte unused.
    if (obj == nullptr || info.UnusedBits > 7) {
        ASN1_OBJECT_free(obj);
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    // Parameters: their own DER (NULL for RSA), or absent.
    int paramType = V_ASN1_UNDEF;
    void* paramValue = nullptr;
    ASN1_TYPE* params = nullptr;
    // The parameters must be exactly one DER element. If p stops short of the end, trailing bytes
    // were present and the input is refused.
    if (!info.AlgorithmParameters.empty()) {
        const unsigned char* p = info.AlgorithmParameters.data();
        params = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(info.AlgorithmParameters.size()));
        if (params == nullptr || p != info.AlgorithmParameters.data() + info.AlgorithmParameters.size()) {
            ASN1_TYPE_free(params);
            ASN1_OBJECT_free(obj);
            ERR_clear_error();
            return Fail(CRYPT_E_BAD_ENCODE, false);
        }
        paramType = params->type;
        // NULL carries no value; every other type hands its value over.
        if (paramType != V_ASN1_NULL) {
            paramValue = params->value.ptr;
            params->value.ptr = nullptr;
        }
        // Only the emptied wrapper is freed here. The detached value stays with this function
        // until X509_PUBKEY_set0_param takes it.
        ASN1_TYPE_free(params);
    }
    X509_PUBKEY* pub = X509_PUBKEY_new();
    unsigned char* key = nullptr;
    if (!info.PublicKey.empty()) {
        // The key bits are copied into library-allocated memory, because set0_param takes
        // ownership of the buffer it is given.
        key = static_cast<unsigned char*>(OPENSSL_malloc(info.PublicKey.size()));
        if (key != nullptr) {
            std::memcpy(key, info.PublicKey.data(), info.PublicKey.size());
        }
    }
    // On success, set0_param owns obj, the parameter value and key. On failure, they are released
    // here.
    if (pub == nullptr || (!info.PublicKey.empty() && key == nullptr) ||
        X509_PUBKEY_set0_param(pub, obj, paramType, paramValue, key,
                               static_cast<int>(info.PublicKey.size())) != 1) {
        X509_PUBKEY_free(pub);
        ASN1_OBJECT_free(obj);
        OPENSSL_free(key);
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    unsigned char* der = nullptr;
    // With der null, i2d allocates the output buffer itself. It is copied into a vector and then
    // freed.
    const int n = i2d_X509_PUBKEY(pub, &der);
    X509_PUBKEY_free(pub);
    if (n <= 0) {
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    const std::vector<std::uint8_t> result(der, der + n);
    OPENSSL_free(der);
    return GiveOut(result, Encoded, EncodedLength);
}

// Turns a DER RSA public key into the platform's public-key blob. Empty input yields no key and
// fails as a bad encoding.
bool CryptDecodeObject(std::uint32_t Encoding, std::uint32_t StructType, const std::uint8_t* Encoded,
                       std::uint32_t EncodedLength, std::uint32_t /*Flags*/, std::uint8_t* StructInfo,
                       std::uint32_t& StructInfoLength) {
    if ((Encoding & X509_ASN_ENCODING) == 0 || StructType != RSA_CSP_PUBLICKEYBLOB ||
        (Encoded == nullptr && EncodedLength != 0)) {
        return Fail(E_INVALIDARG, false);
    }
    const unsigned char* p = Encoded;
    PKeyPtr key(EncodedLength == 0
                    ? nullptr
                    : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(EncodedLength)));
    ERR_clear_error();
    std::vector<std::uint8_t> modulus;
    std::uint32_t exponent = 0;
    // Trailing bytes after the key, an empty modulus, or one over MaxRsaKeyBits are all refused.
    if (!key || p != Encoded + EncodedLength || !RsaPublicParts(key.get(), modulus, exponent) ||
        modulus.empty() || modulus.size() * 8 > MaxRsaKeyBits) {
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    // The blob starts with a 4-byte header: type, version and two zero bytes. Then come the
    // algorithm, the magic value, the bit length and the exponent, each as little-endian 32 bits.
    // The modulus follows in reversed byte order. CryptImportKey reads these same offsets (4, 8,
    // 12, 16 and 20).
    std::vector<std::uint8_t> blob{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, 0};
    PutLE32(blob, CALG_RSA_KEYX);
    PutLE32(blob, RSA1_MAGIC);
    // The bit length counts whole modulus bytes. A 2047-bit modulus takes 256 bytes and is
    // reported as 2048. A 2048-bit key makes a 276-byte blob.
    PutLE32(blob, static_cast<std::uint32_t>(modulus.size() * 8));
    PutLE32(blob, exponent);
    blob.insert(blob.end(), modulus.rbegin(), modulus.rend());
    return GiveOut(blob, StructInfo, StructInfoLength);
}

// Maps the listed error codes to fixed texts. Any other code is formatted as "Unknown error 0x"
// followed by its value in hexadecimal.
std::string CryptoErrorMessage(std::uint32_t Code) {
    switch (Code) {
    case CRYPT_E_NOT_FOUND:
        return "Cannot find object or property.";
    case CRYPT_E_BAD_ENCODE:
        return "An error occurred during encode or decode operation.";
    case CRYPT_E_FILE_ERROR:
        return "An error occurred while reading or writing to a file.";
    case CRYPT_E_EXISTS:
        return "The object or property already exists.";
    case CRYPT_E_NO_KEY_PROPERTY:
        return "Cannot find the certificate and private key for decryption.";
    case E_INVALIDARG:
        return "The parameter is incorrect.";
    case E_ACCESSDENIED:
        return "Access is denied.";
    case ERROR_INVALID_PASSWORD:
        return "The password is not correct.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_MORE_DATA:
        return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
        return "No more data is available.";
    case NTE_BAD_UID:
        return "Bad UID.";
    case NTE_BAD_HASH:
        return "Bad Hash.";
    case NTE_BAD_KEY:
        return "Bad Key.";
    case NTE_BAD_LEN:
        return "Bad Length.";
    case NTE_BAD_DATA:
        return "Bad Data.";
    case NTE_BAD_SIGNATURE:
        return "Invalid Signature.";
    case NTE_BAD_VER:
        return "Bad Version of provider.";
    case NTE_BAD_ALGID:
        return "Invalid algorithm specified.";
    case NTE_BAD_FLAGS:
        return "Invalid flags specified.";
    case NTE_BAD_TYPE:
        return "Invalid type specified.";
    case NTE_BAD_KEY_STATE:
        return "Key not valid for use in specified state.";
    case NTE_BAD_HASH_STATE:
        return "Hash not valid for use in specified state.";
    case NTE_NO_KEY:
        return "Key does not exist.";
    case NTE_EXISTS:
        return "Object already exists.";
    case NTE_PERM:
        return "Access denied.";
    case NTE_BAD_PROV_TYPE:
        return "Invalid provider type specified.";
    case NTE_BAD_PUBLIC_KEY:
        return "Provider's public key is invalid.";
    case NTE_BAD_KEYSET:
        return "Keyset does not exist";
    case NTE_PROV_TYPE_NOT_DEF:
        return "Provider type not defined.";
    case NTE_KEYSET_NOT_DEF:
        return "The keyset is not defined.";
    case NTE_BAD_KEYSET_PARAM:
        return "The Keyset parameter is invalid.";
    case NTE_FAIL:
        return "An internal error occurred.";
    default:
        return Format("Unknown error 0x%x", {static_cast<std::int64_t>(Code)});
    }
}

} // namespace vesk
