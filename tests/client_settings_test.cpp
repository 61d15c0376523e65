#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "component/oru/exception.h"
#include "component/oru/result_code.h"
#include "component/oru/service_ids.h"
#include "component/sendara/base/detail/common/contract_exception.h"
#include "component/sendara/base/detail/common/sendara_exception.h"
#include "component/sendara/edr_telemetry/source/client/connection_parameters.h"
#include "component/sendara/edr_telemetry/source/client/edr_telemetry_client_settings.h"
#include "component/sendara/edr_telemetry/source/client/edr_telemetry_client_settings_json.h"
#include "component/sendara/edr_telemetry/source/client/edr_telemetry_client_settings_provider.h"
#include "component/sendara/edr_telemetry/source/client/edr_telemetry_protocol.h"
#include "host/service_locator.h"
#include "host/settings_hook.h"
#include "host/tracer.h"

namespace {

using namespace sendara::edr_telemetry;
using namespace std::chrono_literals;
using sendara::base::contract_exception;
using sendara::base::ISubscription;
using sendara::base::sendara_exception;

constexpr const char* kConstructorPrefix =
    "[sendara::edr_telemetry::EdrTelemetryClientSettingsProvider::EdrTelemetryClientSettingsProvider] "
    "settings = ";
constexpr const char* kSetSettingsPrefix =
    "[sendara::edr_telemetry::EdrTelemetryClientSettingsProvider::SetSettings] settings = ";
constexpr const char* kValidateMessage = "[sendara::edr_telemetry::ValidateSettings] failed expression";
constexpr const char* kKeyBytes = "MC4CAQAwBQYDK2VwBCIEIPrivateKeyMaterial";

EdrTelemetryClientSettings ValidSettings() {
  EdrTelemetryClientSettings settings;
  settings.endpoints.push_back({EdrTelemetryProtocol::TCP_TLS, "siem.example.test:6514"});
  settings.persistentDataPath = u"/var/lib/agent/telemetry";
  return settings;
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

EdrTelemetryClientCertificate ClientCertificate() {
  EdrTelemetryClientCertificate certificate;
  certificate.certPublic = "-----BEGIN CERTIFICATE-----\nMIIBclient\n-----END CERTIFICATE-----\n";
  const std::string key = std::string("-----BEGIN PRIVATE KEY-----\n") + kKeyBytes + "\n-----END PRIVATE KEY-----\n";
  certificate.keyPrivate.assign(key.begin(), key.end());
  return certificate;
}

// The exception `action` raises when it is an `E`; other exceptions reach the
// test and fail it.
template <class E, class F>
std::optional<E> CatchAs(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

std::string StringProperty(const oru::Exception& e, std::string_view name) {
  const oru::Exception::PropertyValue* value = e.FindProperty(name);
  if (!value) return "<missing>";
  const std::string* text = std::get_if<std::string>(value);
  return text ? *text : "<not a string>";
}

// The additional_info of the contract failure `action` raises from validation,
// or a text saying what else happened.
template <class F>
std::string ValidationFailure(F&& action) {
  const std::optional<contract_exception> e = CatchAs<contract_exception>(action);
  if (!e) return "<no contract_exception>";
  if (e->Code() != oru::rc::InvalidArgument) return "<wrong code>";
  if (e->Message() != kValidateMessage) return "<wrong message: " + e->Message() + ">";
  return StringProperty(*e, oru::property::kAdditionalInfo);
}

std::string ValidationFailureOf(const EdrTelemetryClientSettings& settings,
                                const EdrTelemetryClientSettings* previous = nullptr) {
  return ValidationFailure([&] { ValidateSettings(settings, previous); });
}

std::vector<std::string> KeysOf(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// Runs `action` on another thread; a deadlock ends the test run with a
// message instead of hanging it.
void RunWithDeadline(std::function<void()> action, const char* what) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([action = std::move(action), done] {
    try {
      action();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (finished.wait_for(10s) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not finish: deadlock\n", what);
    std::abort();
  }
  finished.get();
}

// ---------------------------------------------------------------------------
// The records

TEST(ClientSettingsRecord, ProtocolNumbersAndTexts) {
  EXPECT_EQ(static_cast<std::uint32_t>(EdrTelemetryProtocol::TCP), 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(EdrTelemetryProtocol::TCP_TLS), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(EdrTelemetryProtocol::HTTP_COMPRESSED), 2u);
  EXPECT_EQ(static_cast<std::uint32_t>(EdrTelemetryProtocol::UDP), 3u);
  EXPECT_EQ(static_cast<std::uint32_t>(EdrTelemetryProtocol::HTTP), 4u);
  EXPECT_EQ(ToString(EdrTelemetryProtocol::TCP), "TCP");
  EXPECT_EQ(ToString(EdrTelemetryProtocol::TCP_TLS), "TCP_TLS");
  EXPECT_EQ(ToString(EdrTelemetryProtocol::HTTP_COMPRESSED), "HTTP_COMPRESSED");
  EXPECT_EQ(ToString(EdrTelemetryProtocol::UDP), "UDP");
  EXPECT_EQ(ToString(EdrTelemetryProtocol::HTTP), "HTTP");
  // The host may hand over any number.
  EXPECT_EQ(ToString(static_cast<EdrTelemetryProtocol>(5)), "Undefined");
  EXPECT_EQ(ToString(static_cast<EdrTelemetryProtocol>(0xFFFFFFFFu)), "Undefined");
}

// ---------------------------------------------------------------------------
// Validation

TEST(ClientSettingsValidation, DefaultRecordFailsOnlyForTheMissingEndpoint) {
  EdrTelemetryClientSettings settings;
  EXPECT_EQ(ValidationFailureOf(settings), "should specify at least one endpoint");
  settings.endpoints.push_back({EdrTelemetryProtocol::UDP, "10.0.0.1:514"});
  EXPECT_NO_THROW(ValidateSettings(settings, nullptr));
}

TEST(ClientSettingsValidation, EachRuleHasItsText) {
  struct Case {
    std::function<void(EdrTelemetryClientSettings&)> breakIt;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](auto& s) { s.timeoutConnection = 0; }, "timeoutConnection should be non zero"},
      {[](auto& s) { s.timeoutRequest = 0; }, "timeoutRequest should be non zero"},
      {[](auto& s) { s.endpoints.clear(); }, "should specify at least one endpoint"},
      {[](auto& s) { s.telemetryTransferSettings.maximumDataTransferTime = 0; },
       "telemetry maximumDataTransferTime should be non zero"},
      {[](auto& s) { s.telemetryTransferSettings.maximumNumberOfEventsInPackage = 0; },
       "telemetry maximumNumberOfEventsInPackage should be non zero"},
  };
  for (const Case& c : cases) {
    EdrTelemetryClientSettings settings = ValidSettings();
    c.breakIt(settings);
    EXPECT_EQ(ValidationFailureOf(settings), c.text);
  }
}

TEST(ClientSettingsValidation, FirstFailedRuleWins) {
  EdrTelemetryClientSettings settings;  // no endpoint
  settings.timeoutConnection = 0;
  settings.timeoutRequest = 0;
  EXPECT_EQ(ValidationFailureOf(settings), "timeoutConnection should be non zero");

  settings.timeoutConnection = 1;
  EXPECT_EQ(ValidationFailureOf(settings), "timeoutRequest should be non zero");

  // The endpoint check comes before the path and transfer checks.
  const EdrTelemetryClientSettings previous = ValidSettings();
  settings = EdrTelemetryClientSettings{};
  settings.persistentDataPath = u"/elsewhere";
  settings.telemetryTransferSettings.maximumDataTransferTime = 0;
  EXPECT_EQ(ValidationFailureOf(settings, &previous), "should specify at least one endpoint");

  // The path check comes before the transfer checks.
  settings.endpoints = previous.endpoints;
  EXPECT_EQ(ValidationFailureOf(settings, &previous), "change persistent storage path not supported");

  settings.persistentDataPath = previous.persistentDataPath;
  settings.telemetryTransferSettings.maximumNumberOfEventsInPackage = 0;
  EXPECT_EQ(ValidationFailureOf(settings, &previous),
            "telemetry maximumDataTransferTime should be non zero");
}

TEST(ClientSettingsValidation, PackageSizeMustBePositive) {
  for (const std::int32_t size : {0, -1, -1024, std::numeric_limits<std::int32_t>::min()}) {
    EdrTelemetryClientSettings settings = ValidSettings();
    settings.telemetryTransferSettings.maximumNumberOfEventsInPackage = size;
    EXPECT_EQ(ValidationFailureOf(settings), "telemetry maximumNumberOfEventsInPackage should be non zero")
        << "size " << size;
  }
  for (const std::int32_t size : {1, std::numeric_limits<std::int32_t>::max()}) {
    EdrTelemetryClientSettings settings = ValidSettings();
    settings.telemetryTransferSettings.maximumNumberOfEventsInPackage = size;
    EXPECT_NO_THROW(ValidateSettings(settings, nullptr)) << "size " << size;
  }
}

TEST(ClientSettingsValidation, PathChangeNamesBothPathsInUtf8) {
  EdrTelemetryClientSettings previous = ValidSettings();
  previous.persistentDataPath = u"C:\\Daten\\\u00DCberwachung";
  EdrTelemetryClientSettings next = previous;
  next.persistentDataPath = u"D:\\\u65E5\u672C";

  const auto e = CatchAs<contract_exception>([&] { ValidateSettings(next, &previous); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code(), oru::rc::InvalidArgument);
  EXPECT_EQ(e->Message(), kValidateMessage);
  EXPECT_EQ(StringProperty(*e, oru::property::kAdditionalInfo),
            "change persistent storage path not supported");
  EXPECT_EQ(StringProperty(*e, "oldPath"), "C:\\Daten\\\xC3\x9C" "berwachung");
  EXPECT_EQ(StringProperty(*e, "newPath"), "D:\\\xE6\x97\xA5\xE6\x9C\xAC");
}

// ---------------------------------------------------------------------------
// The trace form

EdrTelemetryClientSettings FullSettings() {
  EdrTelemetryClientSettings settings = ValidSettings();
  settings.endpoints.push_back({EdrTelemetryProtocol::HTTP, "https://siem.example.test:8443/ingest"});
  settings.tunnel = "tunnel.example.test:3128";
  settings.serverCerts = Bytes("-----BEGIN CERTIFICATE-----\nMIIBserver\n-----END CERTIFICATE-----\n");
  settings.validTlsErrors = 0x8000000000000001ull;
  settings.clientCert = ClientCertificate();
  settings.telemetryTransferSettings.maximumNumberOfEventsInPackage = 77;
  settings.timeoutConnection = 1500;
  settings.timeoutRequest = 2500;
  ExclusionRule rule;
  rule.enable = true;
  rule.name = u"noisy updater";
  rule.action = DropEvent{};
  settings.excludeRules.dropRules.push_back(rule);
  settings.excludedEventTypes = std::vector<std::u16string>{u"ProcessStart", u"\u00C9v\u00E9nement"};
  settings.allowedEventTypes = std::vector<std::u16string>{u"NetworkConnect"};
  settings.allowedEventFields = std::vector<std::string>{"eventType", "ioas"};
  settings.gzipCompressionLevel = 9;
  return settings;
}

TEST(ClientSettingsTraceJson, MembersInTheirOrder) {
  const boost::json::object json = boost::json::parse(ToTraceString(FullSettings())).as_object();
  EXPECT_EQ(KeysOf(json), (std::vector<std::string>{
                              "endpoints", "serverCerts", "validTlsErrors", "clientCert",
                              "telemetryTransferSettings", "persistentDataPath",
                              "persistentTelemetryPartSize", "persistentTelemetryPartCount",
                              "persistentTelemetryPartRemoveCount", "timeoutConnection", "timeoutRequest",
                              "excludeRules", "excludedEventTypes", "allowedEventTypes",
                              "allowedEventFields"}));
  EXPECT_EQ(KeysOf(json.at("telemetryTransferSettings").as_object()),
            (std::vector<std::string>{"maximumDataTransferTime", "maximumNumberOfEventsInPackage",
                                      "useRequestCountLimits", "onlyTaggedEvents",
                                      "maximumNumberOfEventsInHour", "numberOfEventsInBlock",
                                      "eventLimitExceededPercentage", "minPacketsInFallbackSendIteration",
                                      "maxPacketsInFallbackSendIteration"}));
  EXPECT_EQ(KeysOf(json.at("clientCert").as_object()),
            (std::vector<std::string>{"certPublic", "keyPrivate"}));
  EXPECT_EQ(KeysOf(json.at("excludeRules").as_object()),
            (std::vector<std::string>{"dropRules", "removeAllIoaRules", "removeIoaRules"}));
}

TEST(ClientSettingsTraceJson, ValuesAndTheirKinds) {
  const EdrTelemetryClientSettings settings = FullSettings();
  const boost::json::object json = ToTraceJson(settings);

  const boost::json::array& endpoints = json.at("endpoints").as_array();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].as_object().at("protocol"), "TCP_TLS");
  EXPECT_EQ(endpoints[0].as_object().at("endpoint"), "siem.example.test:6514");
  EXPECT_EQ(endpoints[1].as_object().at("protocol"), "HTTP");

  EXPECT_EQ(json.at("serverCerts"), "-----BEGIN CERTIFICATE-----\nMIIBserver\n-----END CERTIFICATE-----\n");
  ASSERT_TRUE(json.at("validTlsErrors").is_uint64());
  EXPECT_EQ(json.at("validTlsErrors").as_uint64(), 0x8000000000000001ull);
  EXPECT_EQ(json.at("clientCert").as_object().at("certPublic").as_string(), settings.clientCert->certPublic);

  const boost::json::object& transfer = json.at("telemetryTransferSettings").as_object();
  EXPECT_TRUE(transfer.at("maximumDataTransferTime").is_uint64());
  EXPECT_EQ(transfer.at("maximumDataTransferTime").as_uint64(), 30000u);
  EXPECT_TRUE(transfer.at("maximumNumberOfEventsInPackage").is_int64());
  EXPECT_EQ(transfer.at("maximumNumberOfEventsInPackage").as_int64(), 77);
  EXPECT_EQ(transfer.at("useRequestCountLimits"), true);
  EXPECT_EQ(transfer.at("onlyTaggedEvents"), false);
  EXPECT_TRUE(transfer.at("maximumNumberOfEventsInHour").is_int64());
  EXPECT_TRUE(transfer.at("eventLimitExceededPercentage").is_int64());
  EXPECT_TRUE(transfer.at("minPacketsInFallbackSendIteration").is_uint64());
  EXPECT_EQ(transfer.at("maxPacketsInFallbackSendIteration").as_uint64(), 1024u);

  EXPECT_EQ(json.at("persistentDataPath"), "/var/lib/agent/telemetry");
  EXPECT_EQ(json.at("persistentTelemetryPartSize").as_uint64(), 25u);
  EXPECT_EQ(json.at("timeoutConnection").as_uint64(), 1500u);
  EXPECT_EQ(json.at("timeoutRequest").as_uint64(), 2500u);

  const boost::json::array& dropRules = json.at("excludeRules").as_object().at("dropRules").as_array();
  ASSERT_EQ(dropRules.size(), 1u);
  EXPECT_EQ(dropRules[0].as_object().at("name"), "noisy updater");
  EXPECT_EQ(dropRules[0].as_object().at("filterExpression"), "<expression>");

  EXPECT_EQ(json.at("excludedEventTypes"), (boost::json::array{"ProcessStart", "\xC3\x89v\xC3\xA9nement"}));
  EXPECT_EQ(json.at("allowedEventTypes"), (boost::json::array{"NetworkConnect"}));
  EXPECT_EQ(json.at("allowedEventFields"), (boost::json::array{"eventType", "ioas"}));

  EXPECT_FALSE(json.contains("tunnel"));
  EXPECT_FALSE(json.contains("gzipCompressionLevel"));
  const std::string text = ToTraceString(settings);
  EXPECT_EQ(text.find("tunnel.example.test"), std::string::npos);
}

TEST(ClientSettingsTraceJson, AbsentOptionalsAreLeftOut) {
  EdrTelemetryClientSettings settings = ValidSettings();
  settings.validTlsErrors.reset();
  const boost::json::object json = ToTraceJson(settings);
  for (const char* key : {"validTlsErrors", "clientCert", "excludedEventTypes", "allowedEventTypes",
                          "allowedEventFields"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(json.at("serverCerts"), "");

  // Present but empty lists are written: they mean "none allowed".
  settings.allowedEventTypes = std::vector<std::u16string>{};
  EXPECT_EQ(ToTraceJson(settings).at("allowedEventTypes"), boost::json::array{});
}

TEST(ClientSettingsTraceJson, PrivateKeyNeverWritten) {
  const EdrTelemetryClientSettings settings = FullSettings();
  const std::string text = ToTraceString(settings);
  EXPECT_NE(text.find("\"keyPrivate\":\"<sensitive data>\""), std::string::npos) << text;
  EXPECT_EQ(text.find(kKeyBytes), std::string::npos) << text;
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The provider

class ClientSettingsProviderTest : public ::testing::Test {
 protected:
  std::unique_ptr<EdrTelemetryClientSettingsProvider> MakeProvider(
      EdrTelemetryClientSettings settings = ValidSettings(),
      oru::RefPtr<IEdrTelemetryClientSettingsHook> hook = {}) {
    return std::make_unique<EdrTelemetryClientSettingsProvider>(m_tracer, std::move(settings),
                                                                std::move(hook));
  }

  // The JSON of each "settings = " line starting with `prefix`.
  std::vector<boost::json::object> TracedSettings(const std::string& prefix) const {
    std::vector<boost::json::object> traced;
    for (const auto& line : m_tracer->LinesContaining(prefix)) {
      EXPECT_EQ(line.text.rfind(prefix, 0), 0u) << line.text;
      traced.push_back(boost::json::parse(line.text.substr(prefix.size())).as_object());
    }
    return traced;
  }

  std::string AllTraces() const {
    std::string all;
    for (const auto& line : m_tracer->Lines()) all += line.text + "\n";
    return all;
  }

  oru::RefPtr<reference_host::Tracer> m_tracer = reference_host::Tracer::Create();
};

TEST_F(ClientSettingsProviderTest, ConstructionTracesTheSettingsAndKeepsThem) {
  const EdrTelemetryClientSettings initial = FullSettings();
  const auto provider = MakeProvider(initial);

  const auto traced = TracedSettings(kConstructorPrefix);
  ASSERT_EQ(traced.size(), 1u) << AllTraces();
  EXPECT_EQ(traced[0], ToTraceJson(initial));
  EXPECT_EQ(m_tracer->LinesContaining(kConstructorPrefix)[0].level, 700);

  const EdrTelemetryClientSettings current = provider->GetSettings();
  EXPECT_EQ(ToTraceJson(current), ToTraceJson(initial));
  EXPECT_EQ(current.tunnel, initial.tunnel);
  EXPECT_EQ(current.gzipCompressionLevel, 9u);
  ASSERT_TRUE(current.clientCert.has_value());
  EXPECT_EQ(current.clientCert->keyPrivate, initial.clientCert->keyPrivate);
}

TEST_F(ClientSettingsProviderTest, ConnectionParametersComeFromTheCurrentSettings) {
  const auto provider = MakeProvider(FullSettings());
  const ConnectionParameters parameters = provider->GetConnectionParameters();
  ASSERT_TRUE(parameters.clientCert.has_value());
  EXPECT_EQ(parameters.clientCert->certPublic, ClientCertificate().certPublic);
  EXPECT_EQ(parameters.clientCert->keyPrivate, ClientCertificate().keyPrivate);
  EXPECT_EQ(parameters.serverCerts, FullSettings().serverCerts);
  EXPECT_EQ(parameters.validTlsErrors, std::optional<std::uint64_t>(0x8000000000000001ull));
  EXPECT_EQ(parameters.timeoutConnection, 1500u);
  EXPECT_EQ(parameters.timeoutRequest, 2500u);
  EXPECT_EQ(parameters.tunnel, std::optional<std::string>("tunnel.example.test:3128"));

  EdrTelemetryClientSettings next = FullSettings();
  next.clientCert.reset();
  next.validTlsErrors.reset();
  next.tunnel.reset();
  next.timeoutRequest = 42;
  provider->SetSettings(next);
  const ConnectionParameters changed = provider->GetConnectionParameters();
  EXPECT_FALSE(changed.clientCert.has_value());
  EXPECT_FALSE(changed.validTlsErrors.has_value());
  EXPECT_FALSE(changed.tunnel.has_value());
  EXPECT_EQ(changed.timeoutRequest, 42u);
}

TEST_F(ClientSettingsProviderTest, SetSettingsReplacesTracesAndNotifies) {
  const auto provider = MakeProvider();
  std::vector<EdrTelemetryClientSettings> received;
  std::thread::id callbackThread;
  const auto subscription = provider->Subscribe("test::Subscriber::Subscriber",
                                                [&](const EdrTelemetryClientSettings& settings) {
                                                  callbackThread = std::this_thread::get_id();
                                                  received.push_back(settings);
                                                });
  EdrTelemetryClientSettings next = ValidSettings();
  next.timeoutConnection = 9000;
  provider->SetSettings(next);

  EXPECT_EQ(provider->GetSettings().timeoutConnection, 9000u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].timeoutConnection, 9000u);
  EXPECT_EQ(callbackThread, std::this_thread::get_id());
  const auto traced = TracedSettings(kSetSettingsPrefix);
  ASSERT_EQ(traced.size(), 1u) << AllTraces();
  EXPECT_EQ(traced[0].at("timeoutConnection").to_number<std::uint64_t>(), 9000u);
}

TEST_F(ClientSettingsProviderTest, PathChangeIsRefusedAndTheOldRecordStays) {
  const auto provider = MakeProvider();
  int notifications = 0;
  const auto subscription =
      provider->Subscribe("test", [&](const EdrTelemetryClientSettings&) { ++notifications; });
  m_tracer->Clear();

  EdrTelemetryClientSettings next = ValidSettings();
  next.persistentDataPath = u"/var/lib/agent/other";
  next.timeoutRequest = 1234;
  const auto e = CatchAs<contract_exception>([&] { provider->SetSettings(next); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Code(), oru::rc::InvalidArgument);
  EXPECT_EQ(StringProperty(*e, oru::property::kAdditionalInfo),
            "change persistent storage path not supported");
  EXPECT_EQ(StringProperty(*e, "oldPath"), "/var/lib/agent/telemetry");
  EXPECT_EQ(StringProperty(*e, "newPath"), "/var/lib/agent/other");

  const EdrTelemetryClientSettings current = provider->GetSettings();
  EXPECT_EQ(current.persistentDataPath, u"/var/lib/agent/telemetry");
  EXPECT_EQ(current.timeoutRequest, 500u);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(m_tracer->Count("settings = "), 0u) << AllTraces();
}

TEST_F(ClientSettingsProviderTest, FailedValidationEmitsNothing) {
  const auto provider = MakeProvider();
  int notifications = 0;
  const auto subscription =
      provider->Subscribe("test", [&](const EdrTelemetryClientSettings&) { ++notifications; });

  EdrTelemetryClientSettings next = ValidSettings();
  next.telemetryTransferSettings.maximumNumberOfEventsInPackage = -1;
  EXPECT_EQ(ValidationFailure([&] { provider->SetSettings(next); }),
            "telemetry maximumNumberOfEventsInPackage should be non zero");
  next = ValidSettings();
  next.endpoints.clear();
  EXPECT_EQ(ValidationFailure([&] { provider->SetSettings(next); }), "should specify at least one endpoint");

  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(provider->GetSettings().telemetryTransferSettings.maximumNumberOfEventsInPackage, 1024);
  EXPECT_EQ(provider->GetSettings().endpoints.size(), 1u);
}

TEST_F(ClientSettingsProviderTest, ExcludedEventTypesSurviveSetSettings) {
  const auto provider = MakeProvider();
  std::vector<EdrTelemetryClientSettings> received;
  const auto subscription = provider->Subscribe(
      "test", [&](const EdrTelemetryClientSettings& settings) { received.push_back(settings); });

  provider->SetExcludedEventTypes({u"ProcessStart", u"FileWrite"});
  const std::vector<std::u16string> expected{u"ProcessStart", u"FileWrite"};
  EXPECT_EQ(provider->GetSettings().excludedEventTypes, expected);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].excludedEventTypes, expected);
  EXPECT_EQ(m_tracer->Count("[sendara::edr_telemetry::EdrTelemetryClientSettingsProvider::"
                            "SetExcludedEventTypes] new excluded event types = { \"data\" : "
                            "[\"ProcessStart\",\"FileWrite\"]}"),
            1u)
      << AllTraces();

  // A record without types keeps them, and so does a record with other types:
  // only SetExcludedEventTypes sets them.
  EdrTelemetryClientSettings next = ValidSettings();
  next.timeoutConnection = 777;
  provider->SetSettings(next);
  next.excludedEventTypes = std::vector<std::u16string>{u"Other"};
  provider->SetSettings(next);

  const EdrTelemetryClientSettings current = provider->GetSettings();
  EXPECT_EQ(current.timeoutConnection, 777u);
  EXPECT_EQ(current.excludedEventTypes, expected);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1].excludedEventTypes, expected);
  EXPECT_EQ(received[2].excludedEventTypes, expected);
  // The trace shows the record that became current.
  const auto traced = TracedSettings(kSetSettingsPrefix);
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[1].at("excludedEventTypes"), (boost::json::array{"ProcessStart", "FileWrite"}));
}

TEST_F(ClientSettingsProviderTest, AbsentExcludedTypesStayAbsentAndEmptyListIsPresent) {
  const auto provider = MakeProvider();
  EdrTelemetryClientSettings next = ValidSettings();
  next.excludedEventTypes = std::vector<std::u16string>{u"Other"};
  provider->SetSettings(next);
  EXPECT_FALSE(provider->GetSettings().excludedEventTypes.has_value());

  provider->SetExcludedEventTypes({});
  ASSERT_TRUE(provider->GetSettings().excludedEventTypes.has_value());
  EXPECT_TRUE(provider->GetSettings().excludedEventTypes->empty());
  EXPECT_EQ(m_tracer->Count("new excluded event types = { \"data\" : []}"), 1u) << AllTraces();
}

TEST_F(ClientSettingsProviderTest, TraceHidesThePrivateKey) {
  const auto provider = MakeProvider(FullSettings());
  EdrTelemetryClientSettings next = FullSettings();
  next.timeoutConnection = 600;
  provider->SetSettings(next);

  ASSERT_EQ(m_tracer->Count("settings = "), 2u) << AllTraces();
  EXPECT_EQ(m_tracer->Count("\"keyPrivate\":\"<sensitive data>\""), 2u) << AllTraces();
  EXPECT_EQ(m_tracer->Count(kKeyBytes), 0u) << AllTraces();
  EXPECT_EQ(m_tracer->Count("PRIVATE KEY"), 0u) << AllTraces();
}

TEST_F(ClientSettingsProviderTest, HookRunsBeforeValidationAndMayChangeTheRecord) {
  std::vector<std::uint32_t> seenTimeouts;
  const auto hook = reference_host::SettingsHook::Create([&](EdrTelemetryClientSettings& settings) {
    seenTimeouts.push_back(settings.timeoutConnection);
    // Repairs what validation would refuse.
    if (settings.endpoints.empty()) settings.endpoints.push_back({EdrTelemetryProtocol::UDP, "relay:514"});
    if (settings.timeoutConnection == 0) settings.timeoutConnection = 321;
    return oru::rc::NoError;
  });

  EdrTelemetryClientSettings initial;  // no endpoint: valid only after the hook
  initial.persistentDataPath = u"/data";
  const auto provider = MakeProvider(initial, hook);
  EXPECT_EQ(hook->Calls(), 1u);
  ASSERT_EQ(provider->GetSettings().endpoints.size(), 1u);
  EXPECT_EQ(provider->GetSettings().endpoints[0].endpoint, "relay:514");
  // The trace shows the record as the hook left it.
  const auto traced = TracedSettings(kConstructorPrefix);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].at("endpoints").as_array().size(), 1u);

  EdrTelemetryClientSettings next;
  next.persistentDataPath = u"/data";
  next.timeoutConnection = 0;
  provider->SetSettings(next);
  EXPECT_EQ(hook->Calls(), 2u);
  EXPECT_EQ(seenTimeouts, (std::vector<std::uint32_t>{500u, 0u}));
  EXPECT_EQ(provider->GetSettings().timeoutConnection, 321u);
}

TEST_F(ClientSettingsProviderTest, FailingHookStopsTheChange) {
  const auto hook = reference_host::SettingsHook::Create();
  const auto provider = MakeProvider(ValidSettings(), hook);
  int notifications = 0;
  const auto subscription =
      provider->Subscribe("test", [&](const EdrTelemetryClientSettings&) { ++notifications; });
  m_tracer->Clear();

  // The record would also fail validation: the hook's refusal comes first.
  hook->SetAction([](EdrTelemetryClientSettings&) { return oru::rc::AccessDenied; });
  EdrTelemetryClientSettings next;
  next.timeoutConnection = 0;
  const auto refused = CatchAs<sendara_exception>([&] { provider->SetSettings(next); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Code(), oru::rc::AccessDenied);
  EXPECT_EQ(dynamic_cast<const contract_exception*>(&*refused), nullptr);

  hook->SetAction([](EdrTelemetryClientSettings& settings) -> oru::Result {
    settings.timeoutRequest = 1;
    throw std::runtime_error("host hook broke");
  });
  next = ValidSettings();
  next.timeoutRequest = 99;
  EXPECT_THROW(provider->SetSettings(next), std::runtime_error);

  EXPECT_EQ(hook->Calls(), 3u);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(provider->GetSettings().timeoutRequest, 500u);
  EXPECT_EQ(m_tracer->Count("settings = "), 0u) << AllTraces();
}

TEST_F(ClientSettingsProviderTest, SubscriberMayReadTheSettingsFromItsCallback) {
  const auto provider = MakeProvider();
  std::vector<std::uint32_t> readInCallback;
  const auto subscription = provider->Subscribe("test", [&](const EdrTelemetryClientSettings& settings) {
    const EdrTelemetryClientSettings current = provider->GetSettings();
    EXPECT_EQ(current.timeoutRequest, settings.timeoutRequest);
    readInCallback.push_back(current.timeoutRequest);
    (void)provider->GetConnectionParameters();
  });

  EdrTelemetryClientSettings next = ValidSettings();
  next.timeoutRequest = 4321;
  RunWithDeadline([&] { provider->SetSettings(next); }, "SetSettings with a reading subscriber");
  RunWithDeadline([&] { provider->SetExcludedEventTypes({u"X"}); },
                  "SetExcludedEventTypes with a reading subscriber");
  EXPECT_EQ(readInCallback, (std::vector<std::uint32_t>{4321u, 4321u}));
}

TEST_F(ClientSettingsProviderTest, NoCallbacksAfterTheSubscriptionIsDropped) {
  const auto provider = MakeProvider();
  int first = 0;
  int second = 0;
  std::shared_ptr<ISubscription> dropped =
      provider->Subscribe("first", [&](const EdrTelemetryClientSettings&) { ++first; });
  std::shared_ptr<ISubscription> unsubscribed =
      provider->Subscribe("second", [&](const EdrTelemetryClientSettings&) { ++second; });

  provider->SetSettings(ValidSettings());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  dropped.reset();
  unsubscribed->Unsubscribe();
  provider->SetSettings(ValidSettings());
  provider->SetExcludedEventTypes({u"X"});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(ClientSettingsProviderTest, ThrowingSubscriberDoesNotFailTheChange) {
  const auto provider = MakeProvider();
  int other = 0;
  const auto throwing = provider->Subscribe(
      "test::Throwing", [](const EdrTelemetryClientSettings&) { throw std::runtime_error("no"); });
  const auto counting = provider->Subscribe("test::Counting", [&](const EdrTelemetryClientSettings&) { ++other; });
  EdrTelemetryClientSettings next = ValidSettings();
  next.timeoutConnection = 808;
  EXPECT_NO_THROW(provider->SetSettings(next));
  EXPECT_EQ(provider->GetSettings().timeoutConnection, 808u);
  EXPECT_EQ(other, 1);
}

// Changes made on several threads reach a subscriber in the order they
// became current: its last record is the provider's.
TEST_F(ClientSettingsProviderTest, SubscribersEndOnTheCurrentRecord) {
  m_tracer->SetMaximumLevel(300);
  const auto provider = MakeProvider();
  std::mutex mutex;
  EdrTelemetryClientSettings last;
  const auto subscription = provider->SubscribeAndApply("test", [&](const EdrTelemetryClientSettings& settings) {
    std::lock_guard lock(mutex);
    last = settings;
  });
  for (int round = 0; round < 50; ++round) {
    std::thread types([&] { provider->SetExcludedEventTypes({u"Blocked" + std::u16string(1, u'a' + round % 26)}); });
    EdrTelemetryClientSettings next = ValidSettings();
    next.timeoutRequest = 100 + round;
    provider->SetSettings(next);
    types.join();
    std::lock_guard lock(mutex);
    EXPECT_EQ(last.excludedEventTypes, provider->GetSettings().excludedEventTypes) << "round " << round;
    EXPECT_EQ(last.timeoutRequest, provider->GetSettings().timeoutRequest) << "round " << round;
  }
}

// Readers never see a record half replaced: every record written has its two
// timeouts equal, and so must every record read.
TEST_F(ClientSettingsProviderTest, ConcurrentChangesAndReadsSeeWholeRecords) {
  m_tracer->SetMaximumLevel(300);
  const auto provider = MakeProvider();
  std::atomic<bool> torn{false};
  std::atomic<int> notifications{0};
  const auto subscription = provider->Subscribe("test", [&](const EdrTelemetryClientSettings& settings) {
    if (settings.timeoutConnection != settings.timeoutRequest) torn = true;
    ++notifications;
  });

  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      for (std::uint32_t i = 1; i <= 200; ++i) {
        EdrTelemetryClientSettings next = ValidSettings();
        next.timeoutConnection = next.timeoutRequest = writer * 1000 + i;
        provider->SetSettings(next);
        if (i % 50 == 0) provider->SetExcludedEventTypes({u"T"});
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const EdrTelemetryClientSettings current = provider->GetSettings();
        if (current.timeoutConnection != current.timeoutRequest) torn = true;
        const ConnectionParameters parameters = provider->GetConnectionParameters();
        if (parameters.timeoutConnection != parameters.timeoutRequest) torn = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(notifications, 3 * 200 + 3 * 4);
  EXPECT_EQ(provider->GetSettings().excludedEventTypes, std::vector<std::u16string>{u"T"});
}

}  // namespace
