// The TLS library binding: where the library is found, how it is loaded, and
// OpenSSL (directly and through Boost.Asio) working through the forwarders.
//
// The forwarders use the loader of the process, whose directory is that of
// this test program (the component is linked into it): the build places
// tlsbridge_1_1.so next to it. Tests of finding and loading build loaders of
// their own over temporary directories.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "component/sendara/base/detail/common/utf_convert.h"
#include "component/tlsbridge/openssl_functions.h"
#include "component/tlsbridge/tls_bridge_loader.h"
#include "temp_directory.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;
using tlsbridge::TlsBridgeLoader;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kLibraryFileName = "tlsbridge_1_1.so";
constexpr std::string_view kConfigFileName = "tlsbridge.config";

// A self-signed certificate for "localhost" and 127.0.0.1 (P-256, valid until
// 2126) and its key: both ends of the test handshakes use it, and trust it.
constexpr std::string_view kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUNn+dWEYWJlyfTFhoLzsqItiPxYwwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIwNjE4MjIyMVoYDzIxMjYxMTEy
MTgyMjIxWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQ58piJWAoKTfLgqfcpIgye9+wdh3AipWxlMqUMpqLVHiwiVeBpJJ1x
NwuaAQSC5khjk5zwXQWWbry3JHyUD7doo28wbTAdBgNVHQ4EFgQUxqaaZT3MuszU
L86ZzrAQ/rx6RP4wHwYDVR0jBBgwFoAUxqaaZT3MuszUL86ZzrAQ/rx6RP4wDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI
zj0EAwIDSAAwRQIgcX8kJSlpXwBosLsMfbKx0VM7MWRvbbqtcQrrF1cesrUCIQC0
hUNQ24zKk7SBNPhYELVsEp+wQpRSVPzdHs0Q9IMJcA==
-----END CERTIFICATE-----
)";
constexpr std::string_view kPrivateKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQghusBUHmIFpq+06Sk
2DsB2bttrdi1aImR8AGIf+WqN56hRANCAAQ58piJWAoKTfLgqfcpIgye9+wdh3Ai
pWxlMqUMpqLVHiwiVeBpJJ1xNwuaAQSC5khjk5zwXQWWbry3JHyUD7do
-----END PRIVATE KEY-----
)";

fs::path BuiltLibrary() { return fs::path(EDR_TLSBRIDGE_LIBRARY_PATH); }

void CopyLibraryTo(const fs::path& directory) {
  fs::create_directories(directory);
  fs::copy_file(BuiltLibrary(), directory / kLibraryFileName,
                fs::copy_options::overwrite_existing);
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// "tlsbridge.config" as the loader expects it: a byte-order mark, then the
// text (given in UTF-8) in UTF-16LE.
void WriteConfig(const fs::path& directory, std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : sendara::base::ToUtf16(text)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  WriteBytes(directory / kConfigFileName, bytes);
}

// The message of the std::runtime_error that `action` throws; fails the test
// when it throws nothing or something else.
std::string RuntimeErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  } catch (...) {
    ADD_FAILURE() << "threw something other than std::runtime_error";
    return {};
  }
  ADD_FAILURE() << "threw nothing";
  return {};
}

// Sets an environment variable for the life of the object.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::string& value) : m_name(std::move(name)) {
    ::setenv(m_name.c_str(), value.c_str(), 1);
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  ~ScopedEnvironmentVariable() { ::unsetenv(m_name.c_str()); }

 private:
  std::string m_name;
};

using VersionNumberFunction = decltype(&::OpenSSL_version_num);

// --- Finding and loading the library --------------------------------------

TEST(TlsBridgeLoader, WithoutConfigTakesTheLibraryFromItsOwnDirectory) {
  const TempDirectory own;
  CopyLibraryTo(own.Path());
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), own.Path() / kLibraryFileName);
  const auto versionNumber =
      reinterpret_cast<VersionNumberFunction>(loader.Resolve("OpenSSL_version_num"));
  ASSERT_NE(versionNumber, nullptr);
  EXPECT_GE(versionNumber(), 0x10100000UL);
}

TEST(TlsBridgeLoader, MissingLibraryFailsAndALaterCallLoadsIt) {
  const TempDirectory own;
  TlsBridgeLoader loader(own.Path());
  const std::string message = RuntimeErrorOf([&] { loader.Resolve("OpenSSL_version_num"); });
  EXPECT_THAT(message, StartsWith("TlsBridge-loader: Can't load tlsbridge module: '" +
                                  (own.Path() / kLibraryFileName).string() + "'. Error: "));

  CopyLibraryTo(own.Path());
  EXPECT_NE(loader.Resolve("OpenSSL_version_num"), nullptr);
}

TEST(TlsBridgeLoader, UnknownNameFailsWithoutUnloading) {
  const TempDirectory own;
  CopyLibraryTo(own.Path());
  TlsBridgeLoader loader(own.Path());
  EXPECT_THAT(RuntimeErrorOf([&] { loader.Resolve("SSL_no_such_function"); }),
              StartsWith("TlsBridge-loader: Can't resolve address of 'SSL_no_such_function': "));
  EXPECT_NE(loader.Resolve("SSL_CTX_new"), nullptr);
}

TEST(TlsBridgeLoader, ConfigNamesTheDirectoryOfTheLibrary) {
  const TempDirectory own;
  const TempDirectory elsewhere;
  CopyLibraryTo(elsewhere.Path());
  WriteConfig(own.Path(), elsewhere.Path().string());
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), elsewhere.Path() / kLibraryFileName);
  EXPECT_NE(loader.Resolve("OpenSSL_version_num"), nullptr);
}

TEST(TlsBridgeLoader, ConfigNamingADirectoryWithoutTheLibraryFailsUntilFixed) {
  const TempDirectory own;
  const TempDirectory empty;
  const TempDirectory withLibrary;
  CopyLibraryTo(withLibrary.Path());
  CopyLibraryTo(own.Path());  // must not be taken instead
  WriteConfig(own.Path(), empty.Path().string());
  TlsBridgeLoader loader(own.Path());
  const std::string message = RuntimeErrorOf([&] { loader.Resolve("OpenSSL_version_num"); });
  EXPECT_THAT(message, StartsWith("TlsBridge-loader: "));
  EXPECT_THAT(message, HasSubstr("Config file contains invalid path: '" +
                                 (empty.Path() / kLibraryFileName).string() + "'. Error: "));

  WriteConfig(own.Path(), withLibrary.Path().string());
  EXPECT_NE(loader.Resolve("OpenSSL_version_num"), nullptr);
  EXPECT_EQ(loader.LibraryPath(), withLibrary.Path() / kLibraryFileName);
}

TEST(TlsBridgeLoader, ConfigOutsideTheSizeLimitsIsRefused) {
  const TempDirectory own;
  CopyLibraryTo(own.Path());
  TlsBridgeLoader loader(own.Path());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65537}}) {
    WriteBytes(own.Path() / kConfigFileName, std::string(size, ' '));
    const std::string message = RuntimeErrorOf([&] { loader.LibraryPath(); });
    EXPECT_EQ(message, "TlsBridge-loader: Error during parse config file: Invalid config file size")
        << size;
  }
}


TEST(TlsBridgeLoader, ConfigOfTheLargestSizeIsRead) {
  const TempDirectory own;
  const TempDirectory elsewhere;
  CopyLibraryTo(elsewhere.Path());
  // Padded with blanks to 65536 bytes: the BOM and 32767 characters.
  std::string text = elsewhere.Path().string();
  text.resize(32767, ' ');
  WriteConfig(own.Path(), text);
  ASSERT_EQ(fs::file_size(own.Path() / kConfigFileName), 65536u);
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), elsewhere.Path() / kLibraryFileName);
}

TEST(TlsBridgeLoader, RelativeOrEmptyDirectoryIsRefused) {
  const TempDirectory own;
  CopyLibraryTo(own.Path());
  CopyLibraryTo(own.Path() / "lib");
  TlsBridgeLoader loader(own.Path());
  for (const std::string_view directory : {"lib", "./lib", "", " \r\n"}) {
    WriteConfig(own.Path(), directory);
    const std::string message = RuntimeErrorOf([&] { loader.Resolve("OpenSSL_version_num"); });
    EXPECT_THAT(message, StartsWith("TlsBridge-loader: ")) << directory;
    EXPECT_THAT(message, HasSubstr("Config file contains invalid path: '")) << directory;
  }
}

TEST(TlsBridgeLoader, LibraryThatIsADirectoryOrALinkIsRefused) {
  const TempDirectory own;
  const TempDirectory elsewhere;
  CopyLibraryTo(own.Path());
  fs::create_directory(elsewhere.Path() / kLibraryFileName);
  WriteConfig(own.Path(), elsewhere.Path().string());
  TlsBridgeLoader loader(own.Path());
  EXPECT_THAT(RuntimeErrorOf([&] { loader.LibraryPath(); }),
              HasSubstr("Config file contains invalid path: '"));

  const fs::path linked = elsewhere.Path() / "linked";
  fs::create_directory(linked);
  fs::create_symlink(BuiltLibrary(), linked / kLibraryFileName);
  WriteConfig(own.Path(), linked.string());
  EXPECT_THAT(RuntimeErrorOf([&] { loader.LibraryPath(); }),
              HasSubstr("Config file contains invalid path: '"));
}

TEST(TlsBridgeLoader, ConfigThatIsADirectoryCountsAsNoConfig) {
  const TempDirectory own;
  fs::create_directory(own.Path() / kConfigFileName);
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), own.Path() / kLibraryFileName);
}

TEST(TlsBridgeLoader, ConfigTextIsTrimmedOfBlanksAndLineEnds) {
  const TempDirectory own;
  WriteConfig(own.Path(), " \t" + own.Path().string() + "/lib \r\n");
  CopyLibraryTo(own.Path() / "lib");
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), own.Path() / "lib" / kLibraryFileName);
}

TEST(TlsBridgeLoader, ConfigTextIsUtf16) {
  const TempDirectory own;
  const fs::path directory = own.Path() / "Zürich 東京 😀";
  CopyLibraryTo(directory);
  WriteConfig(own.Path(), directory.string());
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), directory / kLibraryFileName);
  EXPECT_NE(loader.Resolve("OpenSSL_version_num"), nullptr);
}

TEST(TlsBridgeLoader, ExpandsEnvironmentVariables) {
  const TempDirectory own;
  const ScopedEnvironmentVariable root("EDR_TLSBRIDGE_TEST_ROOT", own.Path().string());
  const ScopedEnvironmentVariable leaf("EDR_TLSBRIDGE_TEST_LEAF", "lib");
  CopyLibraryTo(own.Path() / "lib");
  WriteConfig(own.Path(), "%EDR_TLSBRIDGE_TEST_ROOT%/%EDR_TLSBRIDGE_TEST_LEAF%");
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), own.Path() / "lib" / kLibraryFileName);
}

TEST(TlsBridgeLoader, UndefinedNamesAndALonePercentStayAsWritten) {
  const TempDirectory own;
  const ScopedEnvironmentVariable leaf("EDR_TLSBRIDGE_TEST_LEAF", "lib");
  ::unsetenv("EDR_TLSBRIDGE_TEST_UNDEFINED");
  struct Case {
    std::string written;
    std::string expanded;
  };
  const std::vector<Case> cases = {
      {"%EDR_TLSBRIDGE_TEST_UNDEFINED%", "%EDR_TLSBRIDGE_TEST_UNDEFINED%"},
      {"%EDR_TLSBRIDGE_TEST_UNDEFINED%%EDR_TLSBRIDGE_TEST_LEAF%",
       "%EDR_TLSBRIDGE_TEST_UNDEFINED%lib"},
      {"50%", "50%"},
      {"50%x/%EDR_TLSBRIDGE_TEST_LEAF%", "50%x/%EDR_TLSBRIDGE_TEST_LEAF%"},
      {"100%%", "100%%"},
      {"%EDR_TLSBRIDGE_TEST_LEAF%%", "lib%"},
  };
  TlsBridgeLoader loader(own.Path());
  for (const Case& c : cases) {
    CopyLibraryTo(own.Path() / c.expanded);
    WriteConfig(own.Path(), own.Path().string() + "/" + c.written);
    EXPECT_EQ(loader.LibraryPath(), own.Path() / c.expanded / kLibraryFileName) << c.written;
  }
}

TEST(TlsBridgeLoader, ConcurrentFirstCallsAgree) {
  const TempDirectory own;
  CopyLibraryTo(own.Path());
  TlsBridgeLoader loader(own.Path());
  constexpr int kThreads = 8;
  std::vector<void*> addresses(kThreads, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      addresses[i] = loader.Resolve(i % 2 ? "SSL_CTX_new" : "OpenSSL_version_num");
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(addresses[i], nullptr);
    EXPECT_EQ(addresses[i], addresses[i % 2]);
  }
}

TEST(TlsBridgeLoader, EveryForwardedNameResolves) {
  TlsBridgeLoader loader(BuiltLibrary().parent_path());
#define TLSBRIDGE_TEST_NAME(name) #name,
  const char* const names[] = {TLSBRIDGE_OPENSSL_FUNCTIONS(TLSBRIDGE_TEST_NAME)};
#undef TLSBRIDGE_TEST_NAME
  EXPECT_GE(std::size(names), 79u + 24u);
  for (const char* name : names) {
    EXPECT_NO_THROW(loader.Resolve(name)) << name;
  }
}

// --- OpenSSL through the forwarders ----------------------------------------

TEST(TlsBridgeForwarders, LoadTheLibraryNextToTheComponent) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_TRUE(fs::equivalent(TlsBridgeLoader::Instance().LibraryPath(),
                             program.parent_path() / kLibraryFileName));
  EXPECT_GE(OpenSSL_version_num(), 0x10100000UL);
  EXPECT_THAT(OpenSSL_version(OPENSSL_VERSION), StartsWith("OpenSSL "));
}

std::string ReadAll(BIO* bio) {
  std::string text(BIO_ctrl_pending(bio), '\0');
  const int read = BIO_read(bio, text.data(), static_cast<int>(text.size()));
  text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return text;
}

TEST(TlsBridgeForwarders, CertificateRoundTrip) {
  BIO* in = BIO_new_mem_buf(kCertificate.data(), static_cast<int>(kCertificate.size()));
  ASSERT_NE(in, nullptr);
  X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  ASSERT_NE(certificate, nullptr);

  char subject[256] = {};
  X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=localhost");
  EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(certificate, "other.example", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);

  BIO* out = BIO_new(BIO_s_mem());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(PEM_write_bio_X509(out, certificate), 1);
  EXPECT_EQ(ReadAll(out), kCertificate);
  BIO_free(out);

  unsigned char* der = nullptr;
  const int derSize = i2d_X509(certificate, &der);
  ASSERT_GT(derSize, 0);
  const unsigned char* cursor = der;
  X509* copy = d2i_X509(nullptr, &cursor, derSize);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(X509_cmp(certificate, copy), 0);
  X509_free(copy);
  OPENSSL_free(der);  // CRYPTO_free, forwarded too
  X509_free(certificate);
}

TEST(TlsBridgeForwarders, PrivateKeyMatchesItsCertificate) {
  BIO* keyIn = BIO_new_mem_buf(kPrivateKey.data(), static_cast<int>(kPrivateKey.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyIn, nullptr, nullptr, nullptr);
  BIO_free(keyIn);
  ASSERT_NE(key, nullptr);
  BIO* certificateIn =
      BIO_new_mem_buf(kCertificate.data(), static_cast<int>(kCertificate.size()));
  X509* certificate = PEM_read_bio_X509(certificateIn, nullptr, nullptr, nullptr);
  BIO_free(certificateIn);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_check_private_key(certificate, key), 1);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

// One TLS connection over the loopback interface, both ends Boost.Asio
// streams, each requiring and checking the other's certificate; the client
// checks the server's against `verifiedHost` and sends one line.
struct HandshakeOutcome {
  bool finished = false;
  boost::system::error_code client;
  boost::system::error_code server;
  std::string received;
};

HandshakeOutcome RunHandshake(const std::string& verifiedHost) {
  asio::io_context io;
  const auto configure = [](ssl::context& context) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                        ssl::context::no_tlsv1_1);
    context.use_certificate(asio::buffer(kCertificate), ssl::context::pem);
    context.use_private_key(asio::buffer(kPrivateKey), ssl::context::pem);
    context.add_certificate_authority(asio::buffer(kCertificate));
    context.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  };
  ssl::context serverContext(ssl::context::tls_server);
  configure(serverContext);
  ssl::context clientContext(ssl::context::tls_client);
  configure(clientContext);

  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  ssl::stream<asio::ip::tcp::socket> server(io, serverContext);
  ssl::stream<asio::ip::tcp::socket> client(io, clientContext);
  client.set_verify_callback(ssl::host_name_verification(verifiedHost));
  SSL_set_tlsext_host_name(client.native_handle(), verifiedHost.c_str());

  HandshakeOutcome outcome;
  std::string line;
  const std::string message = "<14>1 telemetry\n";
  int done = 0;
  const auto finish = [&] {
    if (++done == 2) outcome.finished = true;
  };

  acceptor.async_accept(server.next_layer(), [&](boost::system::error_code error) {
    if (error) {
      outcome.server = error;
      return finish();
    }
    server.async_handshake(ssl::stream_base::server, [&](boost::system::error_code error) {
      if (error) {
        outcome.server = error;
        return finish();
      }
      asio::async_read_until(
          server, asio::dynamic_buffer(line), '\n',
          [&](boost::system::error_code error, std::size_t) {
            outcome.received = line;
            if (error) {
              outcome.server = error;
              return finish();
            }
            server.async_shutdown([&](boost::system::error_code error) {
              outcome.server = error;
              finish();
            });
          });
    });
  });
  client.next_layer().async_connect(acceptor.local_endpoint(), [&](boost::system::error_code error) {
    if (error) {
      outcome.client = error;
      return finish();
    }
    client.async_handshake(ssl::stream_base::client, [&](boost::system::error_code error) {
      if (error) {
        outcome.client = error;
        return finish();
      }
      asio::async_write(client, asio::buffer(message),
                        [&](boost::system::error_code error, std::size_t) {
                          if (error) {
                            outcome.client = error;
                            return finish();
                          }
                          client.async_shutdown([&](boost::system::error_code error) {
                            outcome.client = error;
                            finish();
                          });
                        });
    });
  });
  io.run_for(std::chrono::seconds(30));
  return outcome;
}

TEST(TlsBridgeForwarders, AsioHandshakeWithVerifiedHostSendsData) {
  const HandshakeOutcome outcome = RunHandshake("localhost");
  ASSERT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.client) << outcome.client.message();
  EXPECT_FALSE(outcome.server) << outcome.server.message();
  EXPECT_EQ(outcome.received, "<14>1 telemetry\n");
}

TEST(TlsBridgeForwarders, AsioHandshakeWithOtherHostFailsVerification) {
  const HandshakeOutcome outcome = RunHandshake("other.example");
  ASSERT_TRUE(outcome.finished);
  ASSERT_TRUE(outcome.client);
  EXPECT_EQ(&outcome.client.category(), &asio::error::get_ssl_category());
  // The text comes from OpenSSL's error strings, through the forwarders.
  EXPECT_THAT(outcome.client.message(), HasSubstr("certificate verify failed"));
  EXPECT_TRUE(outcome.server);
}

bool OpenSslMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libssl.so") != std::string::npos ||
         text.find("libcrypto.so") != std::string::npos;
}

// In a fresh process (the death-test child runs this test alone), after all
// static initialisation, Boost.Asio's included: OpenSSL arrives with the
// first call, not before.
TEST(TlsBridgeForwardersDeathTest, OpenSslIsLoadedOnTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (OpenSslMapped()) std::_Exit(1);
        ssl::context context(ssl::context::tls_client);
        std::_Exit(OpenSslMapped() ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
