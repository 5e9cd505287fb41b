// Every text the cryptography subsystem puts into an error.
#pragma once

namespace vesk::crypto_msg {

extern const char* const HashNotInitialized;
extern const char* const CipherNotInitialized;
extern const char* const InvalidKeySize;
extern const char* const HashDigestAllocation;

// Failures of the underlying cryptographic library.
extern const char* const LegacyProviderMissing;
extern const char* const DefaultProviderMissing;
extern const char* const AlgorithmUnavailable; // %s: the library's algorithm name
extern const char* const LibraryCallFailed;    // %s: what was being done

extern const char* const Base64InvalidCharacter;
extern const char* const BigIntCapacity;
extern const char* const BigIntZeroModulus;

// Certificate components and CryptoAPI errors.
extern const char* const PCComponentVersion;
extern const char* const PCCantWhileActive;
extern const char* const PCCantUnlessActive;
extern const char* const PCAcquiredHandleAlready;
extern const char* const PCNoHandleToRelease;
extern const char* const PCContextNotSet;
extern const char* const PCCannotChangeContext;
extern const char* const PCCryptoCallFailed;
extern const char* const PCCryptoErrorFormat; // %x: the error code
extern const char* const PCKeysetMissing;
extern const char* const PCProviderMissing;

// Recipient keys of certificate-encrypted entries.
extern const char* const SessionKeyRetrieval;

// Single-file encryption.
extern const char* const VkcSameName;
extern const char* const VkcOverwriteQuestion; // %s: the output file
extern const char* const VkcInvalidOrCorrupt;
extern const char* const VkcUnsupportedMethod;
extern const char* const VkcRandomFailed;
extern const char* const VkcNotRegularFile; // %s: the file
extern const char* const VkcSourceChanged;  // %s: the file
extern const char* const VkcWriteFailed;    // %s: the file, %s: the reason
extern const char* const VkcReadBackFailed; // %s: the file

} // namespace vesk::crypto_msg
