// The TLS library binding: where the library is found, how it is loaded, and
// OpenSSL (directly and through Boost.Asio) working through the forwarders.
//
// The forwarders use the loader of the process, whose directory is that of
// this test program (the component is linked into it): the build places
// tlsbridge_1_1.so (tlsbridge_1_1.dll) next to it. Tests of finding and loading build loaders of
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

#if defined(_WIN32)
#include "windows_headers.h"
#endif

#include "component/platform/dynamic_library.h"
#include "component/sendara/base/detail/common/utf_convert.h"
#include "component/tlsbridge/openssl_functions.h"
#include "component/tlsbridge/tls_bridge_loader.h"
#include "temp_directory.h"
#include "test_environment.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace fs = std::filesystem;
using tlsbridge::TlsBridgeLoader;
using testing::HasSubstr;
using testing::StartsWith;

const std::string kLibraryFileName = platform::DynamicLibrary::FileNameFor("tlsbridge_1_1");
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

#if !defined(_WIN32)  // links need a privilege on Windows
  const fs::path linked = elsewhere.Path() / "linked";
  fs::create_directory(linked);
  fs::create_symlink(BuiltLibrary(), linked / kLibraryFileName);
  WriteConfig(own.Path(), linked.string());
  EXPECT_THAT(RuntimeErrorOf([&] { loader.LibraryPath(); }),
              HasSubstr("Config file contains invalid path: '"));
#endif
}

TEST(TlsBridgeLoader, ConfigTextIsTrimmedOfBlanksAndLineEnds) {
  const TempDirectory own;
  WriteConfig(own.Path(), " \t" + own.Path().string() + "/lib \r\n");
  CopyLibraryTo(own.Path() / "lib");
  TlsBridgeLoader loader(own.Path());
  EXPECT_EQ(loader.LibraryPath(), own.Path() / "lib" / kLibraryFileName);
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
  UnsetEnvironmentVariableForTest("EDR_TLSBRIDGE_TEST_UNDEFINED");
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
  const fs::path program = platform::DynamicLibrary::PathContaining(reinterpret_cast<const void*>(&RuntimeErrorOf));
  EXPECT_TRUE(fs::equivalent(TlsBridgeLoader::Instance().LibraryPath(),
                             program.parent_path() / kLibraryFileName));
  EXPECT_GE(OpenSSL_version_num(), 0x10100000UL);
  EXPECT_THAT(OpenSSL_version(OPENSSL_VERSION), StartsWith("OpenSSL "));
}

bool OpenSslMapped() {
#if defined(_WIN32)
  // OpenSSL is linked into the TLS library there.
  return ::GetModuleHandleW(L"tlsbridge_1_1.dll") != nullptr;
#else
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libssl.so") != std::string::npos ||
         text.find("libcrypto.so") != std::string::npos;
#endif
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
