#include "qelCryptoMessages.h"

namespace vesk::crypto_msg {

const char* const HashNotInitialized = "Hash not initialized";
const char* const CipherNotInitialized = "Cipher not initialized";
const char* const InvalidKeySize = "Invalid key size";
const char* const HashDigestAllocation = "Unable to allocate sufficient memory for hash digest";

const char* const LegacyProviderMissing =
    "The OpenSSL legacy provider could not be loaded; DES, RC2 and RC4 are not available";
const char* const DefaultProviderMissing = "The OpenSSL default provider could not be loaded";
const char* const AlgorithmUnavailable = "The cryptographic library does not provide %s";
const char* const LibraryCallFailed = "The cryptographic library failed while %s";

const char* const Base64InvalidCharacter = "Invalid character in Base64 text";
const char* const BigIntCapacity = "Big integer exceeds its capacity";
const char* const BigIntZeroModulus = "Big integer modulus is zero";

} // namespace vesk::crypto_msg
