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

const char* const PCComponentVersion = "1.2";
const char* const PCCantWhileActive = "Can't do this while Active.";
const char* const PCCantUnlessActive = "Can't do this unless Active.";
const char* const PCAcquiredHandleAlready = "Acquired a handle already.";
const char* const PCNoHandleToRelease = "No handle to release.";
const char* const PCContextNotSet = "Context has not been set.";
const char* const PCCannotChangeContext = "Cannot change the Context.";
const char* const PCCryptoCallFailed = "A call to a CryptoAPI function failed.";
const char* const PCCryptoErrorFormat = "CryptoAPI Error. Code: 0x%x.";
const char* const PCKeysetMissing = "The container does not exist, or insufficient permissions to access it.";
const char* const PCProviderMissing = "The provider does not exist.";

const char* const SessionKeyRetrieval = "An error occurred when attempting to retrieve the session key.";

const char* const VkcSameName = "The input file and output file cannot have the same name.";
const char* const VkcOverwriteQuestion =
    "The file \"%s\" already exists.\r\n\r\nDo you want to overwrite it?";
const char* const VkcInvalidOrCorrupt =
    "Could not decrypt file. Invalid password entered or the file is corrupt.";
const char* const VkcUnsupportedMethod =
    "Single files can be encrypted with AES, Triple-DES (168 bit) or DES only.";
const char* const VkcRandomFailed = "The system's random number generator failed.";
const char* const VkcNotRegularFile = "Cannot open file \"%s\". It is not a regular file.";
const char* const VkcSourceChanged = "The file \"%s\" changed while it was being read. Nothing was written.";
const char* const VkcWriteFailed = "Cannot write file \"%s\". %s";
const char* const VkcReadBackFailed = "The encrypted file \"%s\" did not read back as the original. Nothing "
                                      "was written and the source was kept.";

} // namespace vesk::crypto_msg
