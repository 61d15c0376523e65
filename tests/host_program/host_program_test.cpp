#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "child_process.h"
#include "host_program_support.h"
#include "sink_process.h"
#include "temp_directory.h"
#include "test_certificates.h"

namespace {

using namespace std::chrono_literals;

// The host program and the loopback sink, run as processes over the
// examples, as the demo runs them.
class HostProgramTest : public ::testing::Test {
 protected:
  // A sink on the given protocols (port 0 each), ready when this returns.
  void StartSink(const std::vector<std::string>& protocols, const std::string& tcpPort = "0",
                 std::vector<std::string> arguments = {}) {
    for (const std::string& protocol : protocols) {
      arguments.push_back("--" + protocol);
      arguments.push_back(protocol == "tcp" ? tcpPort : "0");
    }
    if (std::find(protocols.begin(), protocols.end(), "tls") != protocols.end() ||
        std::find(protocols.begin(), protocols.end(), "https") != protocols.end()) {
      const TestCertificates& certificates = TestCertificates::Get();
      WriteText(m_dir.Path() / "server.pem", certificates.serverCertPem);
      WriteText(m_dir.Path() / "server-key.pem", certificates.serverKeyPem);
      WriteText(m_dir.Path() / "ca.pem", certificates.caPem);
      arguments.insert(arguments.end(), {"--certificate", (m_dir.Path() / "server.pem").string(), "--key",
                                         (m_dir.Path() / "server-key.pem").string()});
    }
    m_sink = std::make_unique<SinkProcess>(m_dir.Path(), arguments);
  }
  // Stops the sink and returns what it received.
  std::vector<std::string> StopSink() { return m_sink->Stop(); }
  std::int64_t Port(const std::string& protocol) const { return m_sink->Port(protocol); }
  std::filesystem::path Config(const std::string& protocol, std::int64_t port, const std::string& extra = "") {
    return ExampleConfig(m_dir.Path(), protocol, port, extra);
  }
  int RunHost(const std::filesystem::path& config, const std::string& events, std::vector<std::string> extra = {}) {
    return ::RunHost(m_dir.Path(), config, events, extra);
  }

  TempDirectory m_dir;
  std::unique_ptr<SinkProcess> m_sink;
  const std::string m_events = std::string(EDR_EXAMPLES_DIR) + "/events.ndjson";
};

// Every accepted example arrives once over each protocol, and the summary
// says what the sink counted.
TEST_F(HostProgramTest, ExamplesArriveOverEachProtocol) {
  StartSink({"tcp", "udp", "tls", "http"});
  const std::map<std::string, std::string> protocols{
      {"TCP", "tcp"}, {"UDP", "udp"}, {"TCP_TLS", "tls"}, {"HTTP_COMPRESSED", "http"}};
  for (const auto& [protocol, key] : protocols) {
    SCOPED_TRACE(protocol);
    ASSERT_EQ(RunHost(Config(protocol, Port(key)), m_events, {"--linger", "3"}), 0)
        << ReadText(m_dir.Path() / "host.err");
    const boost::json::object summary = ReadJson(m_dir.Path() / "summary.json");
    EXPECT_EQ(Number(summary, "linesRead"), 400);
    EXPECT_EQ(Number(summary, "handedOver"), 323);
    EXPECT_EQ(Number(summary, "dropped"), 77);
    EXPECT_EQ(Number(summary, "leftInSpool"), 0);
    EXPECT_EQ(Number(summary, "connected"), protocol == "UDP" ? 0 : 1);
    EXPECT_EQ(ReadText(m_dir.Path() / "host.err"), "") << "no progress line when not on a terminal";
  }
  const std::vector<std::string> received = StopSink();
  std::map<std::string, int> copies;
  for (const std::string& line : received) ++copies[line];
  EXPECT_EQ(copies.size(), 323u);
  for (const auto& [line, count] : copies) EXPECT_EQ(count, 4) << line.substr(0, 120);
  const boost::json::object sink = m_sink->Summary();
  EXPECT_EQ(Number(sink, "received"), 4 * 323);
}

// The endpoint is down for the first half of the input, and SIGTERM comes
// during the outage: what was accepted waits in the spool. The next run on
// the same data folder takes the second half while the endpoint is still
// down, and once it is back everything accepted arrives once.
TEST_F(HostProgramTest, AnOutageAndASigtermLoseNothing) {
  const std::filesystem::path fifo = m_dir.Path() / "events.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  StartSink({"tcp"});
  const std::int64_t port = Port("tcp");
  StopSink();
  const std::filesystem::path config = Config("TCP", port);
  const std::vector<std::string> events = Lines(ReadText(m_events));
  // Runs the host on the fifo and writes it the events [first, last);
  // `meanwhile` runs before the signal or the end of the input. Returns the
  // run's summary.
  auto run = [&](std::size_t first, std::size_t last, bool sigterm, int exitCode,
                 const std::function<void()>& meanwhile) {
    ChildProcess::Options options;
    options.stdoutFile = m_dir.Path() / "host.out";
    options.stderrFile = m_dir.Path() / "host.err";
    ChildProcess host(EDR_TELEMETRY_HOST_PATH,
                      {"--config", config.string(), "--events", fifo.string(), "--summary-json",
                       (m_dir.Path() / "summary.json").string(), "--linger", "5", "--component", EDR_COMPONENT_PATH},
                      options);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_GE(writer, 0);
    std::string lines;
    for (std::size_t i = first; i < last; ++i) lines += events[i] + "\n";
    EXPECT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    std::this_thread::sleep_for(1500ms);
    meanwhile();
    if (sigterm) host.Terminate();
    ::close(writer);
    EXPECT_EQ(host.Wait(), exitCode) << ReadText(m_dir.Path() / "host.err");
    return ReadJson(m_dir.Path() / "summary.json");
  };

  // Nothing delivered, all of it spooled: exit 5.
  const boost::json::object first = run(0, events.size() / 2, true, 5, [] {});
  EXPECT_GT(Number(first, "handedOver"), 0);
  EXPECT_EQ(Number(first, "leftInSpool"), Number(first, "handedOver"));

  const boost::json::object second =
      run(events.size() / 2, events.size(), false, 0, [&] { StartSink({"tcp"}, std::to_string(port)); });
  EXPECT_EQ(Number(second, "leftInSpool"), 0);
  EXPECT_EQ(Number(second, "inSpoolAtStart"), Number(first, "leftInSpool"));
  EXPECT_EQ(Number(second, "delivered"), 323);
  EXPECT_EQ(Number(first, "handedOver") + Number(second, "handedOver"), 323);
  const std::vector<std::string> received = StopSink();
  EXPECT_EQ(received.size(), 323u);
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), 323u);
}

// On a terminal a progress line is redrawn in place, and it ends with the
// totals and the connection state.
TEST_F(HostProgramTest, ProgressLineOnATerminal) {
  StartSink({"tcp"});
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  ChildProcess::Options options;
  options.stdoutFile = m_dir.Path() / "host.out";
  options.stderrFile = ::ptsname(terminal);
  ChildProcess host(EDR_TELEMETRY_HOST_PATH,
                    {"--config", Config("TCP", Port("tcp")).string(), "--events", m_events, "--linger",
                     "1", "--component", EDR_COMPONENT_PATH},
                    options);
  // Read while it runs (a full terminal would hold the host up), until the
  // host's end closes.
  std::string shown;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  });
  EXPECT_EQ(host.Wait(), 0);
  reader.join();
  ::close(terminal);
  EXPECT_GT(std::count(shown.begin(), shown.end(), '\r'), 2) << shown;
  EXPECT_NE(shown.find("read 400, handed over 323, dropped 77, malformed 0, connected"), std::string::npos) << shown;
}

// A whole run over TLS with a client certificate, traced at the most
// detailed level while the policy hides sensitive data: no trace line holds
// an event's text, the certificate's password or a line of its key.
TEST_F(HostProgramTest, NoSecretInTheTraceOfAWholeRun) {
  StartSink({"tls"});
  const TestCertificates& certificates = TestCertificates::Get();
  const std::filesystem::path pkcs12 = m_dir.Path() / "client.p12";
  std::ofstream(pkcs12, std::ios::binary)
      .write(reinterpret_cast<const char*>(certificates.clientPkcs12.data()),
             static_cast<std::streamsize>(certificates.clientPkcs12.size()));
  // The password as a service manager hands over a credential: a file of
  // its own, ended by a line feed that is not part of it.
  const std::string password(TestCertificates::kPkcs12Password);
  std::filesystem::create_directory(m_dir.Path() / "credentials");
  WriteText(m_dir.Path() / "credentials" / "client-pass", password + "\n");
  const std::filesystem::path config =
      Config("TCP_TLS", Port("tls"),
             "\"traceSensitiveData\":false,\"clientCertificate\":{\"pkcs12File\":\"" + pkcs12.string() +
                 "\",\"passwordCredential\":\"client-pass\"}");
  const std::filesystem::path trace = m_dir.Path() / "trace.log";
  ::setenv("CREDENTIALS_DIRECTORY", (m_dir.Path() / "credentials").c_str(), 1);
  const int exitCode =
      RunHost(config, m_events, {"--linger", "2", "--trace-level", "800", "--trace-file", trace.string()});
  ::unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_EQ(exitCode, 0) << ReadText(m_dir.Path() / "host.err");
  EXPECT_EQ(Number(ReadJson(m_dir.Path() / "summary.json"), "handedOver"), 323);
  EXPECT_EQ(StopSink().size(), 323u);

  const std::string traced = ReadText(trace);
  ASSERT_GT(Lines(traced).size(), 1000u) << "traced at level 800";
  EXPECT_EQ(traced.find(password), std::string::npos);
  for (const std::string& line : Lines(certificates.clientKeyPem)) {
    if (!line.starts_with("-----")) {
      EXPECT_EQ(traced.find(line), std::string::npos) << line;
    }
  }
  // Every event's host name and agent id are event text, never trace text.
  std::size_t checked = 0;
  for (const std::string& line : Lines(ReadText(m_events))) {
    const boost::json::value event = boost::json::parse(line).at("event");
    for (const char* key : {"hostName", "agentId"}) {
      if (const auto* value = event.as_object().if_contains(key)) {
        ++checked;
        EXPECT_EQ(traced.find(std::string(value->as_string())), std::string::npos) << key;
      }
    }
  }
  EXPECT_EQ(checked, 800u);
}

// An HTTPS collector given as a URL with a path and an authorization
// header, its certificate issued by a private CA: trusted through
// httpsCaCertificates with no error tolerated, refused without it, and
// accepted when pinned as before. The path and the header reach the
// collector (it refuses requests without them); the token never reaches the
// trace.
TEST_F(HostProgramTest, HttpsCollectorOfAPrivateCaAtAUrlWithAPathAndAHeader) {
  const std::string token = "Bearer 9f86d081884c7d659a2feaa0c55ad015";
  StartSink({"https"}, "0", {"--http-path", "/api/ingest?channel=7", "--http-header", "Authorization: " + token});
  const std::string url = "https://127.0.0.1:" + std::to_string(Port("https")) + "/api/ingest?channel=7";
  const auto run = [&](const std::string& name, const std::string& trust) {
    WriteText(m_dir.Path() / (name + ".json"),
              "{\"endpoints\":[{\"url\":\"" + url + "\",\"headers\":{\"Authorization\":\"" + token +
                  "\"}}],\"maximumDataTransferTime\":1,\"dataFolder\":\"" + (m_dir.Path() / name).string() +
                  "\"," + trust + "}");
    const int exitCode = RunHost(m_dir.Path() / (name + ".json"), m_events,
                                 {"--linger", "2", "--trace-level", "1000", "--trace-file",
                                  (m_dir.Path() / (name + ".trace")).string()});
    EXPECT_EQ(ReadText(m_dir.Path() / (name + ".trace")).find(token.substr(7)), std::string::npos) << name;
    return exitCode;
  };
  ASSERT_EQ(run("private-ca", "\"validTlsErrors\":0,\"httpsCaCertificates\":\"ca.pem\""), 0)
      << ReadText(m_dir.Path() / "host.err");
  const std::int64_t handedOver = Number(ReadJson(m_dir.Path() / "summary.json"), "handedOver");
  EXPECT_GT(handedOver, 300);
  EXPECT_EQ(Number(ReadJson(m_dir.Path() / "summary.json"), "delivered"), handedOver);
  EXPECT_EQ(run("system-ca-only", "\"validTlsErrors\":0"), 5) << ReadText(m_dir.Path() / "host.err");
  const boost::json::object refused = ReadJson(m_dir.Path() / "summary.json");
  EXPECT_EQ(Number(refused, "delivered"), 0);
  EXPECT_GT(Number(refused.at("connectionErrors").as_object(), "invalidServerCertificate"), 0);
  ASSERT_EQ(run("pinned", "\"serverCertificatesFile\":\"server.pem\""), 0) << ReadText(m_dir.Path() / "host.err");
  EXPECT_EQ(Number(ReadJson(m_dir.Path() / "summary.json"), "delivered"), handedOver);
  EXPECT_EQ(static_cast<std::int64_t>(StopSink().size()), 2 * handedOver);
}

// --check: the configuration goes through the component, every endpoint is
// resolved and the plan printed with header names but no value; nothing is
// sent and no data folder made. An endpoint that does not resolve, or rules
// the component refuses, exit 2.
TEST_F(HostProgramTest, CheckTellsThePlanAndSendsNothing) {
  StartSink({"tcp"});
  const std::filesystem::path data = m_dir.Path() / "data";
  const auto check = [&](const std::string& endpoints, const std::string& rest = "") {
    WriteText(m_dir.Path() / "check.json",
              "{\"endpoints\":[" + endpoints + "],\"dataFolder\":\"" + data.string() + "\"" + rest + "}");
    ChildProcess::Options options;
    options.stdoutFile = m_dir.Path() / "check.out";
    options.stderrFile = m_dir.Path() / "check.err";
    return ChildProcess(EDR_TELEMETRY_HOST_PATH,
                        {"--config", (m_dir.Path() / "check.json").string(), "--check", "--component",
                         EDR_COMPONENT_PATH},
                        options)
        .Wait();
  };
  const std::string tcp = "tcp://127.0.0.1:" + std::to_string(Port("tcp"));
  ASSERT_EQ(check("{\"url\":\"" + tcp + "\"},{\"url\":\"http://localhost:9/ingest?channel=7\","
                  "\"headers\":{\"Authorization\":\"Bearer s3cr3t-t0ken\"}}"),
            0)
      << ReadText(m_dir.Path() / "check.err");
  const std::string plan = ReadText(m_dir.Path() / "check.out");
  EXPECT_NE(plan.find("1. TCP 127.0.0.1:" + std::to_string(Port("tcp")) + " (127.0.0.1)"), std::string::npos) << plan;
  EXPECT_NE(plan.find("2. HTTP http://localhost:9/ingest?channel=7 ("), std::string::npos) << plan;
  EXPECT_NE(plan.find("headers: Authorization"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("s3cr3t"), std::string::npos) << plan;
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_TRUE(StopSink().empty());

  EXPECT_EQ(check("{\"url\":\"tcp://no-such-host.invalid:514\"}"), 2);
  EXPECT_NE(ReadText(m_dir.Path() / "check.err").find("endpoints[0]: can't resolve \"no-such-host.invalid\""),
            std::string::npos)
      << ReadText(m_dir.Path() / "check.err");
  EXPECT_EQ(check("{\"url\":\"" + tcp + "\"}", ",\"exclusionRules\":{\"rules\":\"all\"}"), 2);
  EXPECT_NE(ReadText(m_dir.Path() / "check.err").find("refused the configuration"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data));
}

// Bad input at each of the host's doors: a configuration, certificate or
// rules file it cannot take is refused before anything is sent, with a
// message that names the key and exit code 2; a bad event line is counted
// as malformed and the lines around it go on.
TEST_F(HostProgramTest, BadInputAtEveryDoor) {
  WriteText(m_dir.Path() / "ca.pem", TestCertificates::Get().caPem);
  WriteText(m_dir.Path() / "not-a-certificate.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  WriteText(m_dir.Path() / "not-pkcs12.p12", std::string(300, '\x30'));
  WriteText(m_dir.Path() / "not-gzip.gz", "\x1f\x8b\x08\x00 cut short");
  // The TLS endpoint's own keys over TCP_TLS; over plain TCP a folder where
  // a file should be, a tunnel no endpoint can use, an item of an array
  // named by its place.
  for (const auto& [protocol, extra, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"TCP_TLS", "\"colour\":1", "\"colour\""},
           {"TCP_TLS", "\"gzipCompressionLevel\":6", "\"gzipCompressionLevel\""},
           {"TCP_TLS", "\"timeoutRequest\":\"fast\"", "\"timeoutRequest\""},
           {"TCP_TLS", "\"serverCertificatesFile\":\"no/such/file.pem\"", "\"serverCertificatesFile\""},
           {"TCP_TLS", "\"serverCertificatesFile\":\"not-a-certificate.pem\"", "holds no PEM certificate"},
           {"TCP_TLS", "\"clientCertificate\":{\"pkcs12File\":\"not-pkcs12.p12\",\"password\":\"x\"}", "PKCS#12"},
           {"TCP_TLS", "\"exclusionRulesGzipFiles\":[\"not-gzip.gz\"]", "refused the configuration"},
           {"TCP_TLS", "\"exclusionRules\":{\"rules\":\"all\"}", "refused the configuration"},
           {"TCP", "\"serverCertificatesFile\":\".\"", "\"serverCertificatesFile\": " + m_dir.Path().string()},
           {"TCP", "\"tunnel\":{\"address\":\"127.0.0.1\",\"port\":3128}", "\"tunnel\": serves HTTP endpoints only"},
           {"TCP", "\"defaultEventTypes\":[{\"event\":\"A\"},{\"included\":true}]",
            "\"defaultEventTypes[1].event\": missing"},
       }) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(RunHost(Config(protocol, 9, extra), m_events), 2);
    EXPECT_NE(ReadText(m_dir.Path() / "host.err").find(message), std::string::npos)
        << ReadText(m_dir.Path() / "host.err");
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "summary.json")) << "nothing ran";
  }
  // Endpoints and their TLS keys, each in a configuration of its own.
  WriteText(m_dir.Path() / "empty", "");
  for (const auto& [endpoint, rest, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {R"({"url":"http://127.0.0.1/x","host":"127.0.0.1","port":80})", "", "\"endpoints[0]\": give either"},
           {R"({"url":"https://[::1/x"})", "", "should end with ]"},
           {R"({"url":"https://user:secret@siem/x"})", "", "no user or password"},
           {R"({"url":"https://siem:0/x"})", "", "port should be between 1 and 65535"},
           {R"({"url":"https://siem/a b"})", "", "printable characters only"},
           {R"({"url":"https://siem/x","protocol":"TCP"})", "", "scheme https disagrees"},
           {R"({"url":"tcp://siem"})", "", "should name a port"},
           {R"({"url":"udp://siem:514/x"})", "", "takes no path"},
           {R"({"url":"ftp://siem:21"})", "", "scheme should be"},
           {R"({"host":"http://127.0.0.1/ingest","port":80,"protocol":"HTTP"})", "", "holds a path"},
           {R"({"host":"https://siem","port":443,"protocol":"TCP"})", "", "scheme disagrees"},
           {R"({"url":"tcp://siem:514","headers":{"Authorization":"x"}})", "", "serves HTTP endpoints only"},
           {R"({"url":"https://siem/x","headers":{"Content-Type":"text/plain"}})", "", "set by the sender"},
           {R"({"url":"https://siem/x","headers":{"X-Token":"a\r\nX-Evil: 1"}})", "", "no line break"},
           {R"({"url":"https://siem/x","headers":{"Bad Name":"1"}})", "", "no header name"},
           {R"({"url":"https://siem/x"})", R"(,"validTlsErrors":["issuer","expiry"])", "validTlsErrors[1]"},
           {R"({"url":"https://siem/x"})", R"(,"httpsCaCertificates":"empty")", "holds no PEM certificate"},
           {R"({"url":"tcp://siem:1"})", R"(,"httpsCaCertificates":"ca.pem")", "serves HTTPS endpoints only"},
           {R"({"url":"tls://siem:1"})",
            R"(,"clientCertificate":{"pkcs12File":"not-pkcs12.p12","password":"a","passwordFile":"empty"})",
            "give one of password, passwordFile and passwordCredential"},
           {R"({"url":"tls://siem:1"})",
            R"(,"clientCertificate":{"pkcs12File":"not-pkcs12.p12","passwordCredential":"p"})",
            "CREDENTIALS_DIRECTORY"},
       }) {
    SCOPED_TRACE(endpoint + rest);
    WriteText(m_dir.Path() / "endpoint.json", "{\"endpoints\":[" + endpoint + "]" + rest + "}");
    EXPECT_EQ(RunHost(m_dir.Path() / "endpoint.json", m_events), 2);
    EXPECT_NE(ReadText(m_dir.Path() / "host.err").find(message), std::string::npos)
        << ReadText(m_dir.Path() / "host.err");
  }
  EXPECT_EQ(RunHost(Config("TCP", 9), m_dir.Path().string()), 2);
  EXPECT_NE(ReadText(m_dir.Path() / "host.err").find("is a folder"), std::string::npos);

  StartSink({"tcp"});
  const std::vector<std::string> examples = Lines(ReadText(m_events));
  std::string events = examples[0] + "\nnot json\n{\"eventType\":1}\n" + examples[1] + "\n" +
                       examples[2].substr(0, examples[2].size() / 2) + "\n" + examples[2] + "\n";
  WriteText(m_dir.Path() / "events.ndjson", events);
  ASSERT_EQ(RunHost(Config("TCP", Port("tcp")), (m_dir.Path() / "events.ndjson").string(), {"--linger", "2"}), 0);
  const boost::json::object summary = ReadJson(m_dir.Path() / "summary.json");
  EXPECT_EQ(Number(summary, "malformed"), 3);
  EXPECT_EQ(Number(summary, "handedOver") + Number(summary, "dropped"), 3);
  EXPECT_EQ(static_cast<std::int64_t>(StopSink().size()), Number(summary, "handedOver"));
}

}  // namespace
