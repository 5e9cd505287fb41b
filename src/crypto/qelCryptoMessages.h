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

#include <array>
#include <string_view>

namespace vesk {

// The texts of the encryption dialogs and the certificate picker.
inline constexpr std::string_view SEncryptCaption = "Encrypt Files";
inline constexpr std::string_view SEncryptPasswordGroup = "Password";
inline constexpr std::string_view SEncryptEnterPassword = "Enter password:";
inline constexpr std::string_view SEncryptConfirmPassword = "Confirm password:";
inline constexpr std::string_view SEncryptMaskPassword = "Mask password";
inline constexpr std::string_view SEncryptDetailsGroup = "Encryption Details";
inline constexpr std::string_view SEncryptStrongOption = "Strong Encryption Option:";
inline constexpr std::string_view SEncryptFilenames = "Encrypt filenames";
inline constexpr std::string_view SEncryptMasterkey = "Enable Masterkey support";
inline constexpr std::string_view SEncryptWarningGroup = "Warning";
inline constexpr std::string_view SEncryptWarning =
    "It is very important to remember your password. Without the password, you will not be able to extract your "
    "files!";
inline constexpr std::string_view SEncryptHelpTopic = "FrmEncryptFiles";
inline constexpr std::array<std::string_view, 4> SEncryptionTypes = {
    "Traditional PKZip Encryption", "Strong Encryption (Password)", "Strong Encryption (Certificate)",
    "Strong Encryption (Both)"};
inline constexpr std::array<std::string_view, 12> SStrongEncryptionOptions = {
    "AES (256-bit)",  "AES (192-bit)", "AES (128-bit)", "3DES (168-bit)", "3DES (112-bit)", "DES (56-bit)",
    "RC2 (128-bit)",  "RC2 (64-bit)",  "RC2 (40-bit)",  "RC4 (128-bit)",  "RC4 (64-bit)",  "RC4 (40-bit)"};
inline constexpr std::string_view SPasswordsDoNotMatch = "The passwords do not match. Please retype them.";
inline constexpr std::string_view SMinimumStrongPassword =
    "The minimum password length for strong encryption is eight characters.";
inline constexpr std::string_view SEnterSomePassword = "You must enter something for the password.";
inline constexpr std::string_view SCryptoLibraryNotReady =
    "Could not initialise the cryptographic keys.\r\nEnsure that the folder VeskCrypto in your configuration "
    "folder can be written.";

inline constexpr std::string_view SCertificatesCaption = "Certificates";
inline constexpr std::string_view SSelectEncryptionCertificates = "Select Encryption Certificates";
inline constexpr std::string_view SSelectSigningCertificates = "Select Signing Certificates";
inline constexpr std::string_view SPersonalCertificateNode = "Vesk Personal Certificate";
inline constexpr std::string_view SNoCertificatesSelected =
    "No certificates are selected. You must select at least one certificate.";
inline constexpr std::string_view SCertStatusGroup = "Certificate Status";
inline constexpr std::string_view SCertValid = "Certificate is valid";
inline constexpr std::string_view SCertNotEnoughInfo = "Not enough information to verify certificate";
inline constexpr std::string_view SCertNotValid = "Certificate is not valid";
inline constexpr std::string_view SCertRevoked = "Certificate has been revoked";
inline constexpr std::string_view SCertNotRevoked = "Certificate has not been revoked";
inline constexpr std::string_view SCertExpired = "Certificate has expired";
inline constexpr std::string_view SCertNotExpired = "Certificate has not expired";
inline constexpr std::string_view SCertNotTrusted = "Certificate is not trusted";
inline constexpr std::string_view SCertTrusted = "Certificate is trusted";
inline constexpr std::string_view SCryptoButtonOK = "OK";
inline constexpr std::string_view SCryptoButtonCancel = "Cancel";
inline constexpr std::string_view SCryptoButtonHelp = "Help";

} // namespace vesk

namespace vesk {

// The single-file encryption dialogs.
inline constexpr std::string_view SEncryptFileCaption = "Encrypt File";
inline constexpr std::string_view SDecryptFileCaption = "Decrypt File";
inline constexpr std::string_view SFileInputLabel = "File:";
inline constexpr std::string_view SFileAlgorithmLabel = "Algorithm:";
inline constexpr std::array<std::string_view, 5> SFileAlgorithms = {
    "AES (256 bit)", "AES (192 bit)", "AES (128 bit)", "Triple-DES (168 bit)", "DES (56 bit)"};
inline constexpr std::string_view SFileCompress = "Compress data before encrypting";
inline constexpr std::string_view SFileDeleteAfterEncrypt = "Delete source after encrypting";
inline constexpr std::string_view SFileDeleteAfterDecrypt = "Delete source after decrypting";
inline constexpr std::string_view SFileOverwrite = "Automatically overwrite file when decrypting";
inline constexpr std::string_view SFileEncryptButton = "Encrypt";
inline constexpr std::string_view SFileDecryptButton = "Decrypt";
inline constexpr std::string_view SEncryptFileHelpTopic = "FrmEncryptFile";
inline constexpr std::string_view SDecryptFileHelpTopic = "FrmDecyptFile";
inline constexpr std::string_view SEncryptFileFilter = "All files (*.*)|*.*";
inline constexpr std::string_view SDecryptFileFilter = "Vesk encrypted files|*.vkc|All files (*.*)|*.*";
inline constexpr std::string_view SEncryptFileMissing = "Could not encrypt file. The specified file does not exist.";
inline constexpr std::string_view SDecryptFileMissing = "Could not decrypt file. The specified file does not exist.";
inline constexpr std::string_view SDecryptNotVkc = "Could not decrypt file. The file is not a valid encryption file.";
inline constexpr std::string_view SDeleteSourceFailed =
    "Could not delete the source file. Make sure that no other program is using the file.";
inline constexpr std::string_view SCancelEncryptingQuestion = "Do you want to cancel encrypting files?";
inline constexpr std::string_view SCancelDecryptingQuestion = "Do you want to cancel decrypting files?";
inline constexpr std::string_view SDecryptWrongPassword = "Could not decrypt file. The password entered is not valid.";
inline constexpr std::string_view SDecryptCrcError = "CRC error encountered. The file is most likely corrupt.";
inline constexpr std::string_view SDecryptSizeError = "File size error encountered. The file is most likely corrupt.";
inline constexpr std::string_view SDecryptOtherError =
    "Could not decrypt file. Invalid password entered or the file is corrupt.";

} // namespace vesk
