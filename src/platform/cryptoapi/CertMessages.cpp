// Stores in memory, the PKCS #7 messages that carry certificates inside files (read into
// a store and written from one), and certificates named by issuer and serial number.
#include "cryptoapi/CryptoInternal.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

// Deleter so a PKCS7 parsed or built here is freed on every return path.
struct Pkcs7Free {
    void operator()(PKCS7* P) const noexcept { PKCS7_free(P); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// An integer as the platform compares it: without the high-order bytes that only repeat
// its sign (0x00 before a byte below 0x80, 0xFF before one from 0x80 up).
std::vector<std::uint8_t> Significant(std::vector<std::uint8_t> LittleEndian) {
    // Drops the top byte while it only repeats the sign of the byte under it: little-endian {0x7F,
    // 0x00} becomes {0x7F}, {0x80, 0xFF} becomes {0x80}, and {0x80, 0x00} stays, since there the
    // 0x00 marks the value as positive.
    while (LittleEndian.size() > 1) {
        const std::uint8_t top = LittleEndian.back();
        const std::uint8_t next = LittleEndian[LittleEndian.size() - 2];
        if ((top == 0x00 && (next & 0x80) == 0) || (top == 0xFF && (next & 0x80) != 0)) {
            LittleEndian.pop_back();
        } else {
            break;
        }
    }
    return LittleEndian;
}

} // namespace

namespace cryptoapi_detail {

// Fills Id with the DER encoding of the issuer name and the serial number's content bytes in
// little-endian order; Id is reset first, so a failure leaves it empty or only partly filled.
bool IssuerSerialOf(X509* Cert, CERT_ISSUER_SERIAL_NUMBER& Id) {
    Id = CERT_ISSUER_SERIAL_NUMBER{};
    unsigned char* name = nullptr;
    // With a null output pointer, i2d allocates the buffer, which is freed once the name has been
    // copied.
    const int nameLength = i2d_X509_NAME(X509_get_issuer_name(Cert), &name);
    if (nameLength <= 0) {
        ERR_clear_error();
        return false;
    }
    Id.Issuer.assign(name, name + nameLength);
    OPENSSL_free(name);

    // The serial number's content octets, as the certificate encodes them (a leading
    // sign byte included), turned around.
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(Cert), &der);
    if (derLength <= 0) {
        ERR_clear_error();
        return false;
    }
    const unsigned char* p = der;
    long length = 0;
    int tag = 0, cls = 0;
    // The return value carries 0x80 when the header cannot be read; the tag and the claimed length
    // must also describe an INTEGER that lies wholly inside the encoding.
    const int rc = ASN1_get_object(&p, &length, &tag, &cls, derLength);
    const bool ok = (rc & 0x80) == 0 && tag == V_ASN1_INTEGER && length > 0 && p + length <= der + derLength;
    if (ok) {
        Id.SerialNumber.assign(p, p + length);
        // For example, the encoding 02 02 00 85 has content bytes 00 85, which are stored as
        // {0x85, 0x00}.
        std::reverse(Id.SerialNumber.begin(), Id.SerialNumber.end());
    }
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

// The issuer must match byte for byte and the serial after Significant trims both sides, so {0x01,
// 0x00} matches a certificate whose serial is stored as {0x01}. An empty serial in Id never
// matches.
bool MatchesIssuerSerial(X509* Cert, const CERT_ISSUER_SERIAL_NUMBER& Id) {
    CERT_ISSUER_SERIAL_NUMBER own;
    return IssuerSerialOf(Cert, own) && own.Issuer == Id.Issuer && !Id.SerialNumber.empty() &&
           Significant(own.SerialNumber) == Significant(Id.SerialNumber);
}

} // namespace cryptoapi_detail

// Builds a writable in-memory store from the certificates of a signed PKCS #7 message; Prov and
// Flags must be 0, and the signers are not checked. Length is capped at INT_MAX so it fits the
// long the parser takes.
HCERTSTORE CryptGetMessageCertificates(std::uint32_t Encoding, std::uintptr_t Prov, std::uint32_t Flags,
                                       const std::uint8_t* Data, std::uint32_t Length) {
    if ((Encoding & PKCS_7_ASN_ENCODING) == 0 || Prov != 0 || Flags != 0 || Data == nullptr || Length == 0 ||
        Length > static_cast<std::uint32_t>(INT_MAX)) {
        return Fail<HCERTSTORE>(E_INVALIDARG, nullptr);
    }
    const unsigned char* p = Data;
    // d2i advances p past what it parsed, which the next check compares with the end of the
    // buffer.
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(Length)));
    // The message is the whole of the bytes; anything behind it is damage.
    if (!p7 || p != Data + Length || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
        ERR_clear_error();
        return Fail<HCERTSTORE>(CRYPT_E_BAD_ENCODE, nullptr);
    }
    // The entries carry neither a key nor a source file, so the store is not tied to any file.
    std::vector<TCertEntry> entries;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
        TCertEntry e;
        e.Cert = UpRef(sk_X509_value(certs, i));
        entries.push_back(std::move(e));
    }
    ERR_clear_error();
    return PublishStore(std::move(entries), false);
}

// Only PKCS #7 into memory. With Data null, Length receives the size needed and the call succeeds;
// with a buffer too small, Length also receives the size needed, nothing is copied and
// ERROR_MORE_DATA is returned.
bool CertSaveStore(HCERTSTORE Store, std::uint32_t Encoding, std::uint32_t SaveAs, std::uint32_t SaveTo,
                   std::uint8_t* Data, std::uint32_t& Length, std::uint32_t Flags) {
    if (SaveAs != CERT_STORE_SAVE_AS_PKCS7 || SaveTo != CERT_STORE_SAVE_TO_MEMORY ||
        (Encoding & PKCS_7_ASN_ENCODING) == 0 || Flags != 0) {
        return Fail(E_INVALIDARG, false);
    }
    std::vector<X509Ptr> certs;
    {
        auto& r = CertRegistry();
        std::lock_guard<std::mutex> guard(r.Lock);
        TCertStore* s = FindStore(Store);
        if (s == nullptr || !s->HandleOpen) {
            return Fail(E_INVALIDARG, false);
        }
        for (const auto& c : s->Certs) {
            if (!c->Deleted) {
                certs.push_back(UpRef(c->Cert.get()));
            }
        }
    }
    // Signed data with no content and no signers: the platform's certificate bundle.
    Pkcs7Ptr p7(PKCS7_new());
    // The signed-data type with an empty data content is set before any certificate is added; a
    // failure at any step makes n -1 and the result a bad-encode error.
    bool ok = p7 && PKCS7_set_type(p7.get(), NID_pkcs7_signed) == 1 &&
              PKCS7_content_new(p7.get(), NID_pkcs7_data) == 1;
    for (std::size_t i = 0; ok && i < certs.size(); ++i) {
        ok = PKCS7_add_certificate(p7.get(), certs[i].get()) == 1;
    }
    unsigned char* der = nullptr;
    const int n = ok ? i2d_PKCS7(p7.get(), &der) : -1;
    ERR_clear_error();
    if (n <= 0) {
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    const auto needed = static_cast<std::uint32_t>(n);
    bool fits = true;
    if (Data != nullptr) {
        fits = Length >= needed;
        if (fits) {
            std::memcpy(Data, der, needed);
        }
    }
    OPENSSL_free(der);
    // Length is set on both outcomes, so a caller can retry with a buffer of this size.
    Length = needed;
    if (!fits) {
        return Fail(ERROR_MORE_DATA, false);
    }
    SetLastError(0);
    return true;
}

// Works on a snapshot of the certificate, so the encoding runs outside the registry lock; an
// unknown context is an argument error, a failed encoding a bad-encode error.
bool CertGetIssuerSerialNumber(PCCERT_CONTEXT Context, CERT_ISSUER_SERIAL_NUMBER& Id) {
    X509Ptr cert;
    if (!SnapshotContext(Context, cert, nullptr, nullptr)) {
        return Fail(E_INVALIDARG, false);
    }
    if (!IssuerSerialOf(cert.get(), Id)) {
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    SetLastError(0);
    return true;
}

} // namespace vesk
