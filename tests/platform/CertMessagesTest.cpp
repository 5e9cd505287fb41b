// Stores in memory, PKCS #7 certificate messages and certificates named by issuer and
// serial number, against messages and certificates made and read by the openssl tool.
#include "CertTestSupport.h"
#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoProv.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vesk;
using namespace vesk::test;

namespace {

// A root, a certificate it issued, and a self-signed certificate whose serial number,
// 128, needs a sign byte in its encoding.
class MessageMaterial {
public:
    MessageMaterial() {
        Kit.SelfSigned("ca", "/CN=Message Test Root/O=Orlum Test");
        Kit.Issued("user", "/CN=Message Test User", "ca");
        RunOk({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", Kit.P("signbyte.key"),
               "-out", Kit.P("signbyte.pem"), "-subj", "/CN=Serial With Sign Byte", "-days", "5",
               "-set_serial", "128"});
    }
    TCertKit Kit;
};

MessageMaterial& Messages() {
    static MessageMaterial m;
    return m;
}

std::vector<std::string> MessageSubjects(HCERTSTORE Store) {
    std::vector<std::string> names;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(Store, c)) != nullptr) {
        std::string name;
        CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
        names.push_back(name);
    }
    return names;
}

// Adds the certificate of a file to Store.
void AddFile(HCERTSTORE Store, const std::string& Name) {
    HCERTSTORE file = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                    CERT_STORE_READONLY_FLAG, Messages().Kit.P(Name + ".pem"));
    ASSERT_NE(file, nullptr);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(file, nullptr);
    EXPECT_TRUE(CertAddCertificateContextToStore(Store, c, CERT_STORE_ADD_USE_EXISTING, nullptr));
    CertFreeCertificateContext(c);
    CertCloseStore(file, 0);
}

Bytes Save(HCERTSTORE Store) {
    std::uint32_t length = 0;
    EXPECT_TRUE(CertSaveStore(Store, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                              CERT_STORE_SAVE_TO_MEMORY, nullptr, length, 0));
    Bytes data(length);
    EXPECT_TRUE(CertSaveStore(Store, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                              CERT_STORE_SAVE_TO_MEMORY, data.data(), length, 0));
    EXPECT_EQ(length, data.size());
    return data;
}

HCERTSTORE OpenMessage(const Bytes& Data) {
    return CryptGetMessageCertificates(PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, Data.data(),
                                       static_cast<std::uint32_t>(Data.size()));
}

class CertMessages : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store, context or chain was left open";
    }
    TCryptoHome Home;
};

TEST_F(CertMessages, AStoreInMemoryIsSavedAsAMessageThatOpenSslReads) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, "");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(MessageSubjects(store).empty());
    AddFile(store, "ca");
    AddFile(store, "user");
    AddFile(store, "ca"); // already there: kept once
    EXPECT_EQ(MessageSubjects(store), (std::vector<std::string>{"Message Test Root", "Message Test User"}));

    // Asked with too small a buffer, the call says how much it needs.
    std::uint32_t small = 10;
    Bytes buffer(10);
    EXPECT_FALSE(CertSaveStore(store, PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                               CERT_STORE_SAVE_TO_MEMORY, buffer.data(), small, 0));
    EXPECT_EQ(GetLastCryptoError(), ERROR_MORE_DATA);
    EXPECT_GT(small, 10u);
    std::uint32_t length = 0;
    EXPECT_FALSE(CertSaveStore(store, PKCS_7_ASN_ENCODING, 1, CERT_STORE_SAVE_TO_MEMORY, nullptr, length, 0));
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);

    const Bytes message = Save(store);
    EXPECT_EQ(message.size(), small);
    CertCloseStore(store, 0);
    WriteFileBytes(Home.Dir / "saved.p7b", message);
    const std::string printed = RunOk(
        {"openssl", "pkcs7", "-inform", "DER", "-in", Home.Dir / "saved.p7b", "-print_certs", "-noout"});
    EXPECT_NE(printed.find("subject=CN = Message Test Root"), std::string::npos) << printed;
    EXPECT_NE(printed.find("subject=CN = Message Test User"), std::string::npos) << printed;
    const std::string parsed =
        RunOk({"openssl", "asn1parse", "-inform", "DER", "-in", Home.Dir / "saved.p7b"});
    EXPECT_NE(parsed.find("pkcs7-signedData"), std::string::npos) << parsed;

    // And read back, in the same order.
    HCERTSTORE again = OpenMessage(message);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(MessageSubjects(again), (std::vector<std::string>{"Message Test Root", "Message Test User"}));
    CertCloseStore(again, 0);
}

TEST_F(CertMessages, MessagesMadeByOpenSslOpenAsStoresAndDamagedOnesDoNot) {
    RunOk({"openssl", "crl2pkcs7", "-nocrl", "-certfile", Messages().Kit.P("user.pem"), "-certfile",
           Messages().Kit.P("ca.pem"), "-outform", "DER", "-out", Home.Dir / "two.p7b"});
    const Bytes two = ReadFileBytes(Home.Dir / "two.p7b");
    HCERTSTORE store = OpenMessage(two);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(MessageSubjects(store).size(), 2u);
    // The store is open for more, as the archive's store is when signers are added.
    AddFile(store, "signbyte");
    EXPECT_EQ(MessageSubjects(store).size(), 3u);
    CertCloseStore(store, 0);

    RunOk({"openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", Home.Dir / "none.p7b"});
    HCERTSTORE empty = OpenMessage(ReadFileBytes(Home.Dir / "none.p7b"));
    ASSERT_NE(empty, nullptr) << "a message without certificates is an empty store";
    EXPECT_TRUE(MessageSubjects(empty).empty());
    CertCloseStore(empty, 0);

    Bytes trailing = two;
    trailing.push_back(0);
    const Bytes truncated(two.begin(), two.end() - 1);
    const Bytes certificate = Bytes(Messages().Kit.Der("user"));
    const Bytes garbage = {0x30, 0x82, 0xFF, 0xFF, 0x06};
    for (const Bytes* bad : std::vector<const Bytes*>{&trailing, &truncated, &certificate, &garbage}) {
        EXPECT_EQ(OpenMessage(*bad), nullptr);
        EXPECT_EQ(GetLastCryptoError(), CRYPT_E_BAD_ENCODE);
    }
    EXPECT_EQ(CryptGetMessageCertificates(X509_ASN_ENCODING, 0, 0, two.data(),
                                          static_cast<std::uint32_t>(two.size())),
              nullptr);
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
    EXPECT_EQ(CryptGetMessageCertificates(PKCS_7_ASN_ENCODING, 0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
}

TEST_F(CertMessages, CertificatesAreFoundByIssuerAndSerialNumber) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, "");
    for (const char* name : {"ca", "user", "signbyte"}) {
        AddFile(store, name);
    }
    const auto idOf = [&](const std::string& Subject) {
        CERT_ISSUER_SERIAL_NUMBER id;
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
            std::string name;
            CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
            if (name == Subject) {
                EXPECT_TRUE(CertGetIssuerSerialNumber(c, id));
                CertFreeCertificateContext(c);
                break;
            }
        }
        return id;
    };
    const auto find = [&](const CERT_ISSUER_SERIAL_NUMBER& Id) {
        CERT_ID certId;
        certId.IssuerSerialNumber = Id;
        PCCERT_CONTEXT c = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                      CERT_FIND_CERT_ID, &certId, nullptr);
        std::string name;
        if (c != nullptr) {
            CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name);
            CertFreeCertificateContext(c);
        }
        return name;
    };

    // The serial number as openssl prints it, least significant byte first; the issuer as
    // encoded in the certificate, which is the root's subject.
    const CERT_ISSUER_SERIAL_NUMBER user = idOf("Message Test User");
    const std::string serial = RunOk({"openssl", "x509", "-in", Messages().Kit.P("user.pem"), "-noout", "-serial"});
    Bytes expected =
        FromHex(serial.substr(serial.find('=') + 1, serial.find_last_not_of("\r\n") - serial.find('=')));
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(user.SerialNumber, expected) << serial;
    const Bytes userDer = Messages().Kit.Der("user");
    const Bytes caDer = Messages().Kit.Der("ca");
    EXPECT_NE(std::search(userDer.begin(), userDer.end(), user.Issuer.begin(), user.Issuer.end()),
              userDer.end());
    EXPECT_NE(std::search(caDer.begin(), caDer.end(), user.Issuer.begin(), user.Issuer.end()), caDer.end());
    EXPECT_EQ(find(user), "Message Test User");

    // 128 is encoded 00 80: the sign byte belongs to the number, and more of them change
    // nothing, but without it the number is another one.
    CERT_ISSUER_SERIAL_NUMBER signByte = idOf("Serial With Sign Byte");
    EXPECT_EQ(signByte.SerialNumber, (Bytes{0x80, 0x00}));
    EXPECT_EQ(find(signByte), "Serial With Sign Byte");
    signByte.SerialNumber.push_back(0x00);
    EXPECT_EQ(find(signByte), "Serial With Sign Byte");
    signByte.SerialNumber = {0x80};
    EXPECT_EQ(find(signByte), "");
    EXPECT_EQ(GetLastCryptoError(), CRYPT_E_NOT_FOUND);

    // Another issuer encoding or serial number names no certificate.
    CERT_ISSUER_SERIAL_NUMBER changed = user;
    changed.Issuer.back() ^= 1;
    EXPECT_EQ(find(changed), "");
    changed = user;
    changed.SerialNumber[0] ^= 1;
    EXPECT_EQ(find(changed), "");
    changed.SerialNumber.clear();
    EXPECT_EQ(find(changed), "");

    CERT_ID other;
    other.dwIdChoice = 2;
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_CERT_ID, &other, nullptr),
              nullptr);
    EXPECT_EQ(GetLastCryptoError(), E_INVALIDARG);
    EXPECT_EQ(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_CERT_ID, nullptr, nullptr),
              nullptr);
    CertCloseStore(store, 0);
}

TEST_F(CertMessages, AHeldReferenceIsReleasedWithItsHolder) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, "");
    AddFile(store, "user");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    CertCloseStore(store, 0);
    {
        TCertContextRef adopted = TCertContextRef::Adopt(c);
        TCertContextRef copy = TCertContextRef::Duplicate(adopted.Get());
        TCertContextRef moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.Get(), c);
        EXPECT_EQ(CertLiveObjectCount(), 1u);
    }
    EXPECT_EQ(CertLiveObjectCount(), 0u) << "both references went, and the store with them";
}

} // namespace
