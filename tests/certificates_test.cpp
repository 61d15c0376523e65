// Certificate helpers: reading and writing certificates, error classes, the
// server certificate handler, and PKCS#12 client certificates turned into
// PEM. The certificates come from TestCertificates, made at run time.

#if defined(_WIN32)
#include "windows_headers.h"
#else
#include <sys/mman.h>
#endif

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "catch_as.h"
#include "component/oru/exception.h"
#include "component/oru/ref_ptr.h"
#include "component/oru/result_code.h"
#include "component/sendara/base/detail/certificates/certificate_error_class.h"
#include "component/sendara/base/detail/certificates/certificate_status.h"
#include "component/sendara/base/detail/certificates/i_server_certificate_handler.h"
#include "component/sendara/base/detail/certificates/openssl_ptr.h"
#include "component/sendara/base/detail/certificates/pkcs12_to_pem.h"
#include "component/sendara/base/detail/certificates/server_certificate_handler.h"
#include "component/sendara/base/detail/certificates/x509_cer_to_der_blob.h"
#include "component/sendara/base/detail/certificates/x509_from_der.h"
#include "component/sendara/base/detail/certificates/x509_from_pem.h"
#include "component/sendara/base/detail/common/contract_exception.h"
#include "component/sendara/base/detail/common/internal_exception.h"
#include "host/tracer.h"
#include "test_certificates.h"

namespace {

namespace rc = oru::rc;
using sendara::base::CertificateErrorClass;
using sendara::base::CertificateErrorClassOf;
using sendara::base::CertificateStatus;
using sendara::base::IServerCertificateHandler;
using sendara::base::Pkcs12ToPem;
using sendara::base::ServerCertificateHandler;
using sendara::base::X509CerToDerBlob;
using sendara::base::X509FromDer;
using sendara::base::X509FromPem;
using sendara::base::X509Ptr;
using testing::HasSubstr;

const TestCertificates& Certificates() { return TestCertificates::Get(); }

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string LowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// The text of the "additional_info" property of a check failure.
std::string AdditionalInfoOf(const oru::Exception& e) {
  const auto* value = e.FindProperty(oru::property::kAdditionalInfo);
  if (!value) return {};
  const auto* text = std::get_if<std::string>(value);
  return text ? *text : std::string();
}

// --- Reading and writing certificates --------------------------------------

TEST(CertificateReaders, PemGivesItsFirstCertificateSkippingOtherBlocks) {
  const X509Ptr server = X509FromPem(Certificates().serverCertPem);
  ASSERT_NE(server, nullptr);
  const X509Ptr ca = X509FromPem(Certificates().caPem);
  ASSERT_NE(ca, nullptr);
  EXPECT_NE(X509_cmp(server.get(), ca.get()), 0);

  // A key block first, then two certificates: the first certificate.
  const X509Ptr first = X509FromPem(Bytes(Certificates().serverKeyPem + Certificates().serverCertPem +
                                          Certificates().caPem));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(X509_cmp(first.get(), server.get()), 0);
}

TEST(CertificateReaders, WhatIsNoCertificateIsNoneAndLeavesNoOpenSslError) {
  ERR_clear_error();
  EXPECT_EQ(X509FromPem(std::string_view()), nullptr);
  EXPECT_EQ(X509FromPem(std::string_view("no certificate here")), nullptr);
  EXPECT_EQ(X509FromPem(Certificates().serverKeyPem), nullptr);
  EXPECT_EQ(X509FromPem(std::string_view("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")),
            nullptr);
  EXPECT_EQ(X509FromDer({}), nullptr);
  EXPECT_EQ(X509FromDer(Bytes("not DER")), nullptr);
  std::vector<std::uint8_t> der = TestCertificates::PemToDer(Certificates().caPem);
  der.resize(der.size() / 2);
  EXPECT_EQ(X509FromDer(der), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CertificateReaders, NullOrEmptyCertificateIsNotSerialized) {
  const auto null = CatchAs<sendara::base::contract_exception>([] { X509CerToDerBlob(nullptr); });
  ASSERT_TRUE(null);
  EXPECT_EQ(null->Code(), rc::InvalidArgument);
  EXPECT_EQ(null->Message(), "[sendara::base::X509CerToDerBlob] failed expression");
  EXPECT_EQ(AdditionalInfoOf(*null), "certificate is null");
  // A fresh X509 has no key and no signature algorithm: OpenSSL finds no
  // encoding for it.
  const X509Ptr empty(X509_new());
  ASSERT_NE(empty, nullptr);
  const auto unencodable = CatchAs<sendara::base::internal_exception>([&] { X509CerToDerBlob(empty.get()); });
  ASSERT_TRUE(unencodable);
  EXPECT_EQ(unencodable->Code(), rc::UnspecifiedError);
  EXPECT_EQ(AdditionalInfoOf(*unencodable), "could not serialize certificate");
  ERR_clear_error();
}

// --- Error classes ---------------------------------------------------------

TEST(CertificateErrorClass, OpenSslVerificationErrorsMapToTheirClasses) {
  static_assert(CertificateErrorClass::kIssuer == 1 && CertificateErrorClass::kValidity == 2 &&
                CertificateErrorClass::kSignature == 4 && CertificateErrorClass::kOther == 8 &&
                CertificateErrorClass::kHostName == 16);
  for (const int error : {2, 20, 21}) EXPECT_EQ(CertificateErrorClassOf(error), 1u) << error;
  for (const int error : {9, 10, 13, 14}) EXPECT_EQ(CertificateErrorClassOf(error), 2u) << error;
  for (const int error : {4, 6, 7}) EXPECT_EQ(CertificateErrorClassOf(error), 4u) << error;
  // Among them the CRL's look-alikes of the validity and signature errors.
  for (const int error : {1, 3, 5, 8, 11, 12, 15, 18, 19, 22, 24, 26, 62, 65, -1}) {
    EXPECT_EQ(CertificateErrorClassOf(error), 8u) << error;
  }
  EXPECT_EQ(CertificateErrorClassOf(X509_V_OK), 0u);
}

// --- Server certificate handler --------------------------------------------

class CertificateHandlerTest : public ::testing::Test {
 protected:
  oru::RefPtr<ServerCertificateHandler> Handler(std::string_view serverCerts,
                                                std::optional<std::uint64_t> validTlsErrors) {
    return ServerCertificateHandler::Create(oru::RefPtr<oru::ITracer>(m_tracer.Get()),
                                            Bytes(serverCerts), validTlsErrors);
  }

  oru::RefPtr<reference_host::Tracer> m_tracer = reference_host::Tracer::Create(800);
  const std::vector<std::uint8_t> m_caDer = TestCertificates::PemToDer(Certificates().caPem);
  const std::vector<std::uint8_t> m_serverDer = TestCertificates::PemToDer(Certificates().serverCertPem);
  const std::vector<std::uint8_t> m_expiredDer = TestCertificates::PemToDer(Certificates().expiredCertPem);
  const std::vector<std::uint8_t> m_selfSignedDer =
      TestCertificates::PemToDer(Certificates().selfSignedCertPem);
  const std::vector<std::uint8_t> m_untrustedCaDer =
      TestCertificates::PemToDer(Certificates().untrustedCaPem);
};

// Each chain is checked by a fresh handler; `warning` is the one warning it
// traces, or empty for none.
TEST_F(CertificateHandlerTest, ChainIsValidByTheToleratedErrorsOrByTheConfiguredCertificate) {
  using Chain = std::vector<CertificateStatus>;
  using Mask = std::optional<std::uint64_t>;
  constexpr std::uint64_t kIssuer = CertificateErrorClass::kIssuer;
  constexpr std::uint64_t kValidity = CertificateErrorClass::kValidity;
  constexpr std::uint64_t kOther = CertificateErrorClass::kOther;
  const std::string allTolerated = "certificates are valid because all errors are valid";
  const std::string expired = "not valid, because certificate is expired or not yet valid";
  const std::string noneSet = "not valid, because no server certificate is set in settings";
  const std::string unparsed = "not valid, because server certificate can't be parsed: server certificate (Der) = ";
  std::vector<std::uint8_t> appended = m_serverDer;
  appended.push_back(0);
  const std::vector<std::uint8_t> garbage = {0x30, 0x03, 0x02, 0x01};
  struct Case {
    const char* what;
    std::string_view configured;
    Mask mask;
    Chain chain;
    bool valid;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"expired, validity tolerated", Certificates().expiredCertPem, kValidity,
       Chain{{m_expiredDer, kValidity}, {m_caDer, 0}}, true, allTolerated},
      // Even though the expired certificate is the configured one.
      {"expired, no mask", Certificates().expiredCertPem, Mask(), Chain{{m_expiredDer, kValidity}, {m_caDer, 0}},
       false, expired},
      {"expired, validity not in the mask", Certificates().expiredCertPem, kIssuer | kOther,
       Chain{{m_expiredDer, kValidity}, {m_caDer, 0}}, false, expired},
      {"error outside the mask, configured leaf", Certificates().serverCertPem, kIssuer,
       Chain{{m_serverDer, kOther}}, true, ""},
      {"error outside the mask, other leaf", Certificates().caPem, kIssuer, Chain{{m_serverDer, kOther}}, false,
       "not valid, because server certificate not equal settings"},
      {"mask 0, chain without errors", Certificates().caPem, 0, Chain{{m_untrustedCaDer, 0}}, true, allTolerated},
      {"no mask, configured leaf", Certificates().selfSignedCertPem, Mask(), Chain{{m_selfSignedDer, kOther}}, true,
       ""},
      {"no mask, other leaf", Certificates().selfSignedCertPem, Mask(), Chain{{m_untrustedCaDer, kOther}}, false,
       "[sendara::base::ServerCertificateHandler::IsCertificatesValid] not valid, because server certificate "
       "not equal settings: server certificate (Der) = " +
           LowerHex(m_untrustedCaDer)},
      {"no chain", Certificates().serverCertPem, ~std::uint64_t{0}, Chain{}, false,
       "not valid, because not exists server certificate"},
      {"nothing configured", "", Mask(), Chain{{m_serverDer, kIssuer}}, false, noneSet},
      {"no certificate configured", "no certificate", Mask(), Chain{{m_serverDer, kIssuer}}, false, noneSet},
      {"nothing configured, error tolerated", "", kIssuer, Chain{{m_serverDer, kIssuer}}, true, allTolerated},
      {"leaf is no certificate", Certificates().serverCertPem, Mask(), Chain{{garbage, 0}}, false,
       unparsed + "30030201"},
      {"leaf is empty", Certificates().serverCertPem, Mask(), Chain{{{}, 0}}, false, unparsed + "{empty}"},
      // The configured certificate with anything after it is another blob.
      {"leaf is the configured one and more", Certificates().serverCertPem, Mask(), Chain{{appended, 0}}, false,
       unparsed + LowerHex(appended)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_tracer->Clear();
    EXPECT_EQ(Handler(c.configured, c.mask)->ValidateCertificateChain("https://localhost/", 1, c.chain),
              c.valid ? rc::NoError : rc::False);
    std::vector<std::string> warnings;
    for (const auto& line : m_tracer->Lines()) {
      if (line.level == 500) warnings.push_back(line.text);
    }
    if (c.warning.empty()) {
      EXPECT_THAT(warnings, testing::IsEmpty());
    } else {
      EXPECT_THAT(warnings, testing::ElementsAre(HasSubstr(c.warning)));
    }
  }
}

TEST_F(CertificateHandlerTest, ValidationTracesItsInputAndResult) {
  const std::vector<std::uint8_t> der = {0x01, 0x02, 0xAB};
  const CertificateStatus chain[] = {{der, 3}, {{}, 0}};
  EXPECT_EQ(Handler(Certificates().serverCertPem, 0x12)
                ->ValidateCertificateChain("https://siem.example:8443/events", 2, chain),
            rc::False);
  const auto lines = m_tracer->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().level, 700);
  EXPECT_EQ(lines.front().text,
            "[sendara::base::ServerCertificateHandler::ValidateCertificateChain] in: url = "
            "https://siem.example:8443/events; request type = 2; status = { \"errors\" : 3, \"cert\" : "
            "\"0102ab\"}, { \"errors\" : 0, \"cert\" : \"{empty}\"}; accepting tls check: true, "
            "accepted errors: 0x12");
  EXPECT_EQ(lines.back().level, 700);
  EXPECT_EQ(lines.back().text,
            "[sendara::base::ServerCertificateHandler::ValidateCertificateChain] out: result = "
            "0x00000001");

  m_tracer->Clear();
  Handler(Certificates().serverCertPem, std::nullopt)->ValidateCertificateChain("u", 0, {});
  EXPECT_EQ(m_tracer->Lines().front().text,
            "[sendara::base::ServerCertificateHandler::ValidateCertificateChain] in: url = u; request "
            "type = 0; status = ; accepting tls check: false");
}

// --- PKCS#12 to PEM --------------------------------------------------------

class Pkcs12ToPemTest : public ::testing::Test {
 protected:
  static std::vector<std::uint8_t> Password(std::string_view text) { return Bytes(text); }
  static std::vector<std::uint8_t> Terminated(std::string_view text) {
    std::vector<std::uint8_t> bytes = Bytes(text);
    bytes.push_back(0);
    return bytes;
  }

  oru::Result Convert(std::span<const std::uint8_t> container, std::span<const std::uint8_t> password) {
    return Pkcs12ToPem(container, password, m_certificate, m_key, m_tracer.Get());
  }

  // The one error line, which must be `text`, at level 300.
  void ExpectOnlyError(std::string_view text) const {
    const auto lines = m_tracer->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 300);
    EXPECT_EQ(lines[0].text, "[sendara::base::Pkcs12ToPem] " + std::string(text));
  }

  // The outputs hold the client's certificate and its key.
  void ExpectClientCertificateAndKey() const {
    EXPECT_THAT(m_certificate, testing::StartsWith("-----BEGIN CERTIFICATE-----\n"));
    const X509Ptr certificate = X509FromPem(m_certificate);
    ASSERT_NE(certificate, nullptr);
    const X509Ptr client = X509FromPem(Certificates().clientCertPem);
    EXPECT_EQ(X509_cmp(certificate.get(), client.get()), 0);

    const std::string keyText(m_key.begin(), m_key.end());
    EXPECT_THAT(keyText, testing::StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    const sendara::base::BioPtr in(BIO_new_mem_buf(m_key.data(), static_cast<int>(m_key.size())));
    ASSERT_NE(in, nullptr);
    const sendara::base::EvpPkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
  }

  oru::RefPtr<reference_host::Tracer> m_tracer = reference_host::Tracer::Create(800);
  std::string m_certificate;
  std::vector<std::uint8_t> m_key;
};

TEST_F(Pkcs12ToPemTest, ItsPasswordGivesCertificateAndMatchingKey) {
  // No bytes at all, and the terminating zero alone (what the task hands
  // over for an empty password), are both the empty password.
  const std::vector<std::pair<const std::vector<std::uint8_t>*, std::vector<std::uint8_t>>> cases = {
      {&Certificates().clientPkcs12, Terminated("secret")},
      {&Certificates().clientPkcs12NoPassword, {}},
      {&Certificates().clientPkcs12NoPassword, Terminated("")},
      {&Certificates().clientPkcs12EmptyPassword, {}},
      {&Certificates().clientPkcs12EmptyPassword, Terminated("")},
  };
  ERR_clear_error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    m_certificate.clear();
    m_key.clear();
    ASSERT_EQ(Convert(*cases[i].first, cases[i].second), rc::NoError);
    ExpectClientCertificateAndKey();
  }
  EXPECT_TRUE(m_tracer->Lines().empty());
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// A refusal is an answer: it leaves the outputs as they were and nothing in
// OpenSSL's error queue.
TEST_F(Pkcs12ToPemTest, RefusalsNameTheirCauseAndLeaveTheOutputs) {
  const TestCertificates& certificates = Certificates();
  const std::string mac = "Mac signature is not valid (most probably incorrect password)";
  const std::string notPkcs12 = "Format of PKCS12 container is invalid";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> container;
    std::vector<std::uint8_t> password;
    oru::Result result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"wrong password", certificates.clientPkcs12, Terminated("wrong"), rc::InvalidSignature, mac},
      {"no password, protected container", certificates.clientPkcs12, {}, rc::InvalidSignature, mac},
      {"password, container without one", certificates.clientPkcs12NoPassword, Terminated("secret"),
       rc::InvalidSignature, mac},
      {"password, container with the empty one", certificates.clientPkcs12EmptyPassword, Terminated("secret"),
       rc::InvalidSignature, mac},
      {"password without its zero", certificates.clientPkcs12, Password("secret"), rc::InvalidArgument,
       "Password must be zero-terminated"},
      {"zero inside", certificates.clientPkcs12, Password(std::string_view("sec\0ret\0", 8)), rc::InvalidArgument,
       "Password must not contain zeros inside"},
      {"zero after the terminating one", certificates.clientPkcs12, Password(std::string_view("secret\0\0", 8)),
       rc::InvalidArgument, "Password must not contain zeros inside"},
      {"empty container", {}, Terminated("secret"), rc::InvalidArgument, "PKCS12 container is empty"},
      {"PEM certificate", Bytes(certificates.clientCertPem), Terminated("secret"), rc::InvalidType, notPkcs12},
      {"DER certificate", TestCertificates::PemToDer(certificates.clientCertPem), Terminated("secret"),
       rc::InvalidType, notPkcs12},
      {"one zero byte", {0x00}, Terminated("secret"), rc::InvalidType, notPkcs12},
      {"certificate only", certificates.certificateOnlyPkcs12, Terminated("secret"), rc::BasesCorrupted,
       "Parsing error"},
      {"key only", certificates.keyOnlyPkcs12, Terminated("secret"), rc::BasesCorrupted, "Parsing error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_tracer->Clear();
    ERR_clear_error();
    m_certificate = "untouched";
    m_key = Bytes("untouched");
    EXPECT_EQ(Convert(c.container, c.password), c.result);
    ExpectOnlyError(c.error);
    EXPECT_EQ(m_certificate, "untouched");
    EXPECT_EQ(m_key, Bytes("untouched"));
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// Address space of more than 2^31 - 1 bytes, reserved but never touched:
// the size checks must come before anything reads the bytes.
class HugeRegion {
 public:
  static constexpr std::size_t kSize = static_cast<std::size_t>(INT_MAX) + 1;
#if defined(_WIN32)
  // Reserved only: a read of it would fault.
  HugeRegion() {
    m_address = static_cast<const std::uint8_t*>(::VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS));
  }
  ~HugeRegion() {
    if (m_address) ::VirtualFree(const_cast<std::uint8_t*>(m_address), 0, MEM_RELEASE);
  }
#else
  HugeRegion() {
    void* address = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    m_address = address == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(address);
  }
  ~HugeRegion() {
    if (m_address) ::munmap(const_cast<std::uint8_t*>(m_address), kSize);
  }
#endif
  HugeRegion(const HugeRegion&) = delete;
  HugeRegion& operator=(const HugeRegion&) = delete;
  std::span<const std::uint8_t> Bytes() const { return {m_address, kSize}; }
  explicit operator bool() const { return m_address != nullptr; }

 private:
  const std::uint8_t* m_address = nullptr;
};

TEST_F(Pkcs12ToPemTest, OversizedContainerOrPasswordIsRefused) {
  const HugeRegion huge;
  if (!huge) GTEST_SKIP() << "cannot reserve 2 GiB of address space";
  EXPECT_EQ(Convert(huge.Bytes(), Terminated("secret")), rc::InvalidArgument);
  ExpectOnlyError("PKCS12 container has invalid size");
  m_tracer->Clear();
  EXPECT_EQ(Convert(Certificates().clientPkcs12, huge.Bytes()), rc::InvalidArgument);
  ExpectOnlyError("Password has invalid size");
}

}  // namespace
