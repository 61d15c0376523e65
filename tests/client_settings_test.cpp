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
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "catch_as.h"
#include "component/oru/exception.h"
#include "component/oru/result_code.h"
#include "component/oru/service_ids.h"
#include "component/sendara/base/detail/common/contract_exception.h"
#include "component/sendara/base/detail/common/sendara_exception.h"
#include "component/sendara/edr_telemetry/detail/serializers/exclusion_rules_json.h"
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

// The host hands protocols over as numbers, any number.
TEST(ClientSettingsRecord, ProtocolNumbersAndTexts) {
  const std::vector<std::pair<std::uint32_t, std::string_view>> cases = {
      {0, "TCP"}, {1, "TCP_TLS"}, {2, "HTTP_COMPRESSED"}, {3, "UDP"}, {4, "HTTP"},
      {5, "Undefined"}, {0xFFFFFFFFu, "Undefined"}};
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(ToString(static_cast<EdrTelemetryProtocol>(number)), text) << number;
  }
}

// ---------------------------------------------------------------------------
// Validation

// Each case breaks a valid record and validates it against the valid one as
// the previous record; where several rules are broken, the first is named.
TEST(ClientSettingsValidation, RefusedRecordsNameTheFirstBrokenRule) {
  using Change = std::function<void(EdrTelemetryClientSettings&)>;
  const auto package = [](std::int32_t size) -> Change {
    return [size](auto& s) { s.telemetryTransferSettings.maximumNumberOfEventsInPackage = size; };
  };
  const Change noConnectionTimeout = [](auto& s) { s.timeoutConnection = 0; };
  const Change noRequestTimeout = [](auto& s) { s.timeoutRequest = 0; };
  const Change noEndpoint = [](auto& s) { s.endpoints.clear(); };
  const Change otherPath = [](auto& s) { s.persistentDataPath = u"/elsewhere"; };
  const Change noTransferTime = [](auto& s) { s.telemetryTransferSettings.maximumDataTransferTime = 0; };
  const std::string accepted = "<no contract_exception>";
  const std::string packageText = "telemetry maximumNumberOfEventsInPackage should be non zero";
  const std::vector<std::pair<std::vector<Change>, std::string>> cases = {
      {{}, accepted},
      {{package(1)}, accepted},
      {{package(std::numeric_limits<std::int32_t>::max())}, accepted},
      {{noConnectionTimeout}, "timeoutConnection should be non zero"},
      {{noRequestTimeout}, "timeoutRequest should be non zero"},
      {{noEndpoint}, "should specify at least one endpoint"},
      {{otherPath}, "change persistent storage path not supported"},
      {{noTransferTime}, "telemetry maximumDataTransferTime should be non zero"},
      {{package(0)}, packageText},
      // The sending loop takes the size as unsigned: a negative one must not pass.
      {{package(-1)}, packageText},
      {{package(std::numeric_limits<std::int32_t>::min())}, packageText},
      {{noEndpoint, noRequestTimeout, noConnectionTimeout}, "timeoutConnection should be non zero"},
      {{noEndpoint, noRequestTimeout}, "timeoutRequest should be non zero"},
      {{noTransferTime, otherPath, noEndpoint}, "should specify at least one endpoint"},
      {{noTransferTime, otherPath}, "change persistent storage path not supported"},
      {{package(0), noTransferTime}, "telemetry maximumDataTransferTime should be non zero"},
  };
  const EdrTelemetryClientSettings previous = ValidSettings();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EdrTelemetryClientSettings settings = previous;
    for (const Change& change : cases[i].first) change(settings);
    EXPECT_EQ(ValidationFailureOf(settings, &previous), cases[i].second);
  }
}

TEST(ClientSettingsValidation, PathChangeNamesBothPathsInUtf8) {
  EdrTelemetryClientSettings previous = ValidSettings();
  previous.persistentDataPath = u"C:\\Daten\\\u00DCberwachung";
  EdrTelemetryClientSettings next = previous;
  next.persistentDataPath = u"D:\\\u65E5\u672C";

  const auto e = CatchAs<contract_exception>([&] { ValidateSettings(next, &previous); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(StringProperty(*e, oru::property::kAdditionalInfo),
            "change persistent storage path not supported");
  EXPECT_EQ(StringProperty(*e, "oldPath"), "C:\\Daten\\\xC3\x9C" "berwachung");
  EXPECT_EQ(StringProperty(*e, "newPath"), "D:\\\xE6\x97\xA5\xE6\x9C\xAC");
  // A first record has no path to keep.
  EXPECT_NO_THROW(ValidateSettings(next, nullptr));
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

// The trace string parses back to the members in their order, with their
// values and kinds.
TEST(ClientSettingsTraceJson, MembersInTheirOrderWithTheirValues) {
  const EdrTelemetryClientSettings settings = FullSettings();
  const boost::json::object json = boost::json::parse(ToTraceString(settings)).as_object();
  EXPECT_EQ(json, ToTraceJson(settings));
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

  const boost::json::array& endpoints = json.at("endpoints").as_array();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].as_object().at("protocol"), "TCP_TLS");
  EXPECT_EQ(endpoints[0].as_object().at("endpoint"), "siem.example.test:6514");
  EXPECT_EQ(endpoints[1].as_object().at("protocol"), "HTTP");

  EXPECT_EQ(json.at("serverCerts"), "-----BEGIN CERTIFICATE-----\nMIIBserver\n-----END CERTIFICATE-----\n");
  // Above the signed range: written as the unsigned number it is.
  ASSERT_TRUE(json.at("validTlsErrors").is_uint64());
  EXPECT_EQ(json.at("validTlsErrors").as_uint64(), 0x8000000000000001ull);
  EXPECT_EQ(json.at("clientCert"), (boost::json::object{{"certPublic", settings.clientCert->certPublic},
                                                        {"keyPrivate", "<sensitive data>"}}));

  const boost::json::object& transfer = json.at("telemetryTransferSettings").as_object();
  EXPECT_EQ(transfer.at("maximumDataTransferTime"), 30000);
  EXPECT_EQ(transfer.at("maximumNumberOfEventsInPackage"), 77);
  EXPECT_EQ(transfer.at("useRequestCountLimits"), true);
  EXPECT_EQ(transfer.at("onlyTaggedEvents"), false);
  EXPECT_EQ(transfer.at("maxPacketsInFallbackSendIteration"), 1024);

  EXPECT_EQ(json.at("persistentDataPath"), "/var/lib/agent/telemetry");
  EXPECT_EQ(json.at("persistentTelemetryPartSize"), 25);
  EXPECT_EQ(json.at("timeoutConnection"), 1500);
  EXPECT_EQ(json.at("timeoutRequest"), 2500);
  // The rules' own form is exclusion_rules_test's.
  EXPECT_EQ(json.at("excludeRules"), ToTraceJson(settings.excludeRules));

  EXPECT_EQ(json.at("excludedEventTypes"), (boost::json::array{"ProcessStart", "\xC3\x89v\xC3\xA9nement"}));
  EXPECT_EQ(json.at("allowedEventTypes"), (boost::json::array{"NetworkConnect"}));
  EXPECT_EQ(json.at("allowedEventFields"), (boost::json::array{"eventType", "ioas"}));

  // The tunnel and the compression level are no members (see the order above).
  EXPECT_EQ(ToTraceString(settings).find("tunnel.example.test"), std::string::npos);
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

  const ConnectionParameters parameters = provider->GetConnectionParameters();
  ASSERT_TRUE(parameters.clientCert.has_value());
  EXPECT_EQ(parameters.clientCert->certPublic, initial.clientCert->certPublic);
  EXPECT_EQ(parameters.clientCert->keyPrivate, initial.clientCert->keyPrivate);
  EXPECT_EQ(parameters.serverCerts, initial.serverCerts);
  EXPECT_EQ(parameters.validTlsErrors, initial.validTlsErrors);
  EXPECT_EQ(parameters.timeoutConnection, 1500u);
  EXPECT_EQ(parameters.timeoutRequest, 2500u);
  EXPECT_EQ(parameters.tunnel, initial.tunnel);
}

TEST_F(ClientSettingsProviderTest, SetSettingsReplacesTracesAndNotifies) {
  const auto provider = MakeProvider(FullSettings());
  std::vector<EdrTelemetryClientSettings> received;
  std::thread::id callbackThread;
  const auto subscription = provider->Subscribe("test::Subscriber::Subscriber",
                                                [&](const EdrTelemetryClientSettings& settings) {
                                                  callbackThread = std::this_thread::get_id();
                                                  received.push_back(settings);
                                                });
  EdrTelemetryClientSettings next = FullSettings();
  next.validTlsErrors.reset();
  next.tunnel.reset();
  next.timeoutConnection = 9000;
  provider->SetSettings(next);

  EXPECT_EQ(provider->GetSettings().timeoutConnection, 9000u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].timeoutConnection, 9000u);
  EXPECT_EQ(callbackThread, std::this_thread::get_id());
  const auto traced = TracedSettings(kSetSettingsPrefix);
  ASSERT_EQ(traced.size(), 1u) << AllTraces();
  EXPECT_EQ(traced[0].at("timeoutConnection").to_number<std::uint64_t>(), 9000u);

  const ConnectionParameters changed = provider->GetConnectionParameters();
  EXPECT_FALSE(changed.validTlsErrors.has_value());
  EXPECT_FALSE(changed.tunnel.has_value());
  EXPECT_EQ(changed.timeoutConnection, 9000u);

  // Neither trace, of the first record nor of the second, shows the private key.
  EXPECT_EQ(m_tracer->Count("\"keyPrivate\":\"<sensitive data>\""), 2u) << AllTraces();
  EXPECT_EQ(m_tracer->Count(kKeyBytes), 0u) << AllTraces();
  EXPECT_EQ(m_tracer->Count("PRIVATE KEY"), 0u) << AllTraces();
}

TEST_F(ClientSettingsProviderTest, RefusedRecordLeavesTheCurrentOneAndEmitsNothing) {
  const auto provider = MakeProvider();
  int notifications = 0;
  const auto subscription =
      provider->Subscribe("test", [&](const EdrTelemetryClientSettings&) { ++notifications; });
  m_tracer->Clear();

  const std::vector<std::pair<std::function<void(EdrTelemetryClientSettings&)>, std::string>> cases = {
      {[](auto& s) { s.persistentDataPath = u"/var/lib/agent/other"; },
       "change persistent storage path not supported"},
      {[](auto& s) { s.telemetryTransferSettings.maximumNumberOfEventsInPackage = -1; },
       "telemetry maximumNumberOfEventsInPackage should be non zero"},
      {[](auto& s) { s.endpoints.clear(); }, "should specify at least one endpoint"},
  };
  for (const auto& [change, failure] : cases) {
    SCOPED_TRACE(failure);
    EdrTelemetryClientSettings next = ValidSettings();
    next.timeoutRequest = 1234;
    change(next);
    EXPECT_EQ(ValidationFailure([&] { provider->SetSettings(next); }), failure);

    const EdrTelemetryClientSettings current = provider->GetSettings();
    EXPECT_EQ(current.persistentDataPath, u"/var/lib/agent/telemetry");
    EXPECT_EQ(current.timeoutRequest, 500u);
    EXPECT_EQ(current.telemetryTransferSettings.maximumNumberOfEventsInPackage, 1024);
    EXPECT_EQ(current.endpoints.size(), 1u);
  }
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(m_tracer->Count("settings = "), 0u) << AllTraces();
}

// Only SetExcludedEventTypes sets the types: a record with or without them
// keeps those current.
TEST_F(ClientSettingsProviderTest, ExcludedEventTypesAreSetOnlyBySetExcludedEventTypes) {
  const auto provider = MakeProvider();
  std::vector<EdrTelemetryClientSettings> received;
  const auto subscription = provider->Subscribe(
      "test", [&](const EdrTelemetryClientSettings& settings) { received.push_back(settings); });

  EdrTelemetryClientSettings next = ValidSettings();
  next.excludedEventTypes = std::vector<std::u16string>{u"Other"};
  provider->SetSettings(next);
  EXPECT_FALSE(provider->GetSettings().excludedEventTypes.has_value());

  provider->SetExcludedEventTypes({u"ProcessStart", u"FileWrite"});
  const std::vector<std::u16string> expected{u"ProcessStart", u"FileWrite"};
  EXPECT_EQ(provider->GetSettings().excludedEventTypes, expected);
  EXPECT_EQ(m_tracer->Count("[sendara::edr_telemetry::EdrTelemetryClientSettingsProvider::"
                            "SetExcludedEventTypes] new excluded event types = { \"data\" : "
                            "[\"ProcessStart\",\"FileWrite\"]}"),
            1u)
      << AllTraces();

  next.timeoutConnection = 777;
  provider->SetSettings(next);
  next.excludedEventTypes.reset();
  provider->SetSettings(next);

  const EdrTelemetryClientSettings current = provider->GetSettings();
  EXPECT_EQ(current.timeoutConnection, 777u);
  EXPECT_EQ(current.excludedEventTypes, expected);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_FALSE(received[0].excludedEventTypes.has_value());
  for (std::size_t i = 1; i < received.size(); ++i) EXPECT_EQ(received[i].excludedEventTypes, expected) << i;
  // The trace shows the record that became current.
  const auto traced = TracedSettings(kSetSettingsPrefix);
  ASSERT_EQ(traced.size(), 3u);
  EXPECT_EQ(traced[2].at("excludedEventTypes"), (boost::json::array{"ProcessStart", "FileWrite"}));

  // An empty list is a list: nothing excluded, rather than no list.
  provider->SetExcludedEventTypes({});
  ASSERT_TRUE(provider->GetSettings().excludedEventTypes.has_value());
  EXPECT_TRUE(provider->GetSettings().excludedEventTypes->empty());
  EXPECT_EQ(m_tracer->Count("new excluded event types = { \"data\" : []}"), 1u) << AllTraces();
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
  EXPECT_EQ(StringProperty(*refused, oru::property::kAdditionalInfo), "settings hook refused the settings");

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

// Subscribers run outside the provider's lock, so they may read it back, and
// a throwing one fails no change. The subscriptions are the common ones
// (subscription_test): here only that the provider delivers through them.
TEST_F(ClientSettingsProviderTest, SubscribersMayReadBackAndAThrowingOneFailsNoChange) {
  const auto provider = MakeProvider();
  std::vector<std::uint32_t> readInCallback;
  int dropped = 0;
  const auto throwing = provider->Subscribe(
      "test::Throwing", [](const EdrTelemetryClientSettings&) { throw std::runtime_error("no"); });
  const auto reading = provider->Subscribe("test::Reading", [&](const EdrTelemetryClientSettings& settings) {
    const EdrTelemetryClientSettings current = provider->GetSettings();
    EXPECT_EQ(current.timeoutRequest, settings.timeoutRequest);
    readInCallback.push_back(current.timeoutRequest);
    (void)provider->GetConnectionParameters();
  });
  std::shared_ptr<ISubscription> droppedSubscription =
      provider->Subscribe("test::Dropped", [&](const EdrTelemetryClientSettings&) { ++dropped; });

  EdrTelemetryClientSettings next = ValidSettings();
  next.timeoutRequest = 4321;
  RunWithDeadline([&] { provider->SetSettings(next); }, "SetSettings with a reading subscriber");
  droppedSubscription.reset();
  RunWithDeadline([&] { provider->SetExcludedEventTypes({u"X"}); },
                  "SetExcludedEventTypes with a reading subscriber");
  EXPECT_EQ(readInCallback, (std::vector<std::uint32_t>{4321u, 4321u}));
  EXPECT_EQ(dropped, 1);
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
