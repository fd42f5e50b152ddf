// The tool's metrics as a monitoring server meets them: the text file of `status --textfile` and
// the /metrics pages of `serve` and `follow` pass promtool's linter, and a real Prometheus server
// started here (loopback only, temporary storage, a scrape a second) sees the sample chassis, then
// the changes made on serve's input, and a follower that loses its server. Every process started
// here is stopped when the test ends, however it ends; every wait is bounded. Without Prometheus
// installed the cases that need it are skipped and say so.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "ToolRun.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ToolRun::eventually;
using ToolRun::ScratchDir;
using ToolRun::ToolProcess;

namespace {

// The program's path on PATH, or empty.
std::string onPath(std::string const& program) {
  char const* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t const end = std::min(dirs.find(':', start), dirs.size());
    std::string const candidate = dirs.substr(start, end - start) + "/" + program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

#define REQUIRE_PROGRAM(var, name)                                           \
  std::string const var = onPath(name);                                      \
  if (var.empty()) {                                                         \
    GTEST_SKIP() << name                                                     \
        " is not installed (Debian's prometheus package brings it; "         \
        "scripts/install-deps installs it): the real-tool check is skipped"; \
  }

// promtool's verdict on an exposition text: empty when it passes with no lint warning.
std::string lintProblems(std::string const& promtool, std::string const& text) {
  ScratchDir scratch;
  ToolRun::writeFileText(scratch.file("page"), text);
  std::string const cmd = "'" + promtool + "' check metrics <'" + scratch.file("page") + "' >'" +
                          scratch.file("out") + "' 2>&1";
  int const status = std::system(cmd.c_str());
  std::string const out = ToolRun::readFileText(scratch.file("out"));
  if (status == 0 && out.empty()) return "";
  return "promtool check metrics failed (" + std::to_string(status) + "): " + out;
}

// The body of GET http://127.0.0.1:PORT/TARGET, or none when nothing answered with 200.
std::optional<std::string> httpGet(unsigned port, std::string const& target) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string const request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == ssize_t(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) response.append(buffer, std::size_t(n));
    }
  }
  ::close(fd);
  std::size_t const body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || body == std::string::npos ||
      response.substr(9, 3) != "200") {
    return std::nullopt;
  }
  return response.substr(body + 4);
}

// A port free on the loopback address now.
unsigned freePort() {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  unsigned port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The number after `label` in the file's text (a line "hwepoch: <label> N"), or 0.
unsigned announcedPort(std::string const& errPath, std::string const& label) {
  std::string const err = ToolRun::readFileText(errPath);
  std::size_t const at = err.find(label);
  if (at == std::string::npos) return 0;
  return unsigned(std::strtoul(err.c_str() + at + label.size(), nullptr, 10));
}

std::string urlEncoded(std::string const& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The samples an instant query of the Prometheus server at `port` answers: each series' labels
// and value. None when the server does not answer (yet).
std::optional<std::vector<std::pair<nlohmann::json, double>>> query(unsigned port,
                                                                    std::string const& promql) {
  std::optional<std::string> body = httpGet(port, "/api/v1/query?query=" + urlEncoded(promql));
  if (!body) return std::nullopt;
  nlohmann::json const j = nlohmann::json::parse(*body, nullptr, false);
  if (j.is_discarded() || j.value("status", "") != "success") return std::nullopt;
  std::vector<std::pair<nlohmann::json, double>> samples;
  for (nlohmann::json const& r : j["data"]["result"]) {
    samples.emplace_back(r["metric"], std::stod(r["value"][1].get<std::string>()));
  }
  return samples;
}

// True when the query answers exactly one series, of that value.
bool answers(unsigned port, std::string const& promql, double value) {
  auto samples = query(port, promql);
  return samples && samples->size() == 1 && samples->front().second == value;
}

bool answersNothing(unsigned port, std::string const& promql) {
  auto samples = query(port, promql);
  return samples && samples->empty();
}

// --- status --textfile ------------------------------------------------------------------------

struct TextfileCase {
  char const* name;
  std::vector<char const*> args;   // after `status --textfile FILE`
  char const* cmdline;             // the kernel command line file, under tests/tools/cmdline
  std::vector<char const*> lines;  // lines the file must hold
};

void PrintTo(TextfileCase const& c, std::ostream* os) {
  *os << c.name;
}

class TextfileTest : public ::testing::TestWithParam<TextfileCase> {};

TEST_P(TextfileTest, HoldsTheStatusWithEachCardsSourceAndRefusal) {
  TextfileCase const& c = GetParam();
  ScratchDir dir;
  std::string const file = dir.file("hwepoch.prom");
  std::string args = "status --textfile '" + file + "'";
  for (char const* a : c.args) args += std::string(" ") + a;
  std::string const env = std::string("HWEPOCH_KERNEL_CMDLINE='") + HWEPOCH_SOURCE_DIR +
                          "/tests/tools/cmdline/" + c.cmdline + "' ";
  ToolRun::Result const r = ToolRun::runTool(args, "/dev/null", env);
  ASSERT_LE(r.status, 1) << r.err;
  std::string const text = ToolRun::readFileText(file);
  for (char const* line : c.lines) EXPECT_THAT(text, HasSubstr(std::string("\n") + line + "\n"));
  // Only the file itself is left in the folder.
  std::vector<std::string> entries;
  for (auto const& e : std::filesystem::directory_iterator(dir.path())) {
    entries.push_back(e.path().filename().string());
  }
  EXPECT_THAT(entries, ::testing::ElementsAre("hwepoch.prom"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextfileTest,
    ::testing::Values(
        TextfileCase{
            "sample",
            {},
            "plain",
            {R"(hwepoch_system_info{epoch="02.00",flavor="DEFAULT",max_epoch="02.00",variant="us"} 1)",
             "hwepoch_system_epoch_major 2", "hwepoch_acl_tcam_restricted 1",
             R"(hwepoch_cards{state="inserted"} 4)", R"(hwepoch_cards{state="refused"} 1)",
             R"(hwepoch_card_info{card="Linecard1",epoch="01.00",source="store"} 1)",
             R"(hwepoch_card_epoch_major{card="Linecard2"} 2)",
             R"(hwepoch_feature_restricted{card="Linecard2",feature="oldAclsTcam"} 1)",
             R"(hwepoch_feature_restricted{card="Linecard1",feature="oldAclsTcam"} 0)",
             R"(hwepoch_system_feature_restricted{feature="loopGuard"} 0)",
             R"(hwepoch_card_refused{card="Linecard4",reason="malformed_record"} 1)"}},
        // The caller's epoch wins over a lower record; the other supervisor takes the caller's
        // word; a card the store does not hold and a card above maxHwEpoch are refused by class.
        TextfileCase{"sources",
                     {"--max-epoch", "01.00", "Linecard1=01.05", "Supervisor2=00.03", "Linecard5",
                      "Linecard9", "Linecard2", "Supervisor3"},
                     "plain",
                     {R"(hwepoch_card_info{card="Linecard1",epoch="01.05",source="caller"} 1)",
                      R"(hwepoch_card_epoch_minor{card="Linecard1"} 5)",
                      R"(hwepoch_card_info{card="Supervisor2",epoch="00.03",source="caller"} 1)",
                      R"(hwepoch_card_info{card="Linecard5",epoch="01.00",source="store"} 1)",
                      R"(hwepoch_card_refused{card="Linecard9",reason="no_record"} 1)",
                      R"(hwepoch_card_refused{card="Linecard2",reason="above_max_hw_epoch"} 1)",
                      R"(hwepoch_card_refused{card="Supervisor3",reason="epoch_not_given"} 1)",
                      "hwepoch_acl_tcam_restricted 0", R"(hwepoch_cards{state="refused"} 3)"}},
        TextfileCase{
            "boot-loader",
            {"Linecard4", "Linecard1=03.00", "--variant", "international"},
            "boot-loader",
            {R"(hwepoch_card_info{card="Linecard4",epoch="02.00",source="boot_loader"} 1)",
             R"(hwepoch_card_info{card="Linecard1",epoch="03.00",source="caller"} 1)",
             R"(hwepoch_system_info{epoch="00.00",flavor="DEFAULT",max_epoch="02.00",variant="international"} 1)",
             R"(hwepoch_cards{state="refused"} 0)"}}),
    [](auto const& param) {
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A store entry that cannot be read as a record (here a symbolic link) refuses its card alone,
// under a class of its own.
TEST(TextfileStoreTest, AnUnreadableEntryIsRefusedByItsOwnClass) {
  ScratchDir dir;
  std::string const store = dir.file("store");
  std::filesystem::create_directory(store);
  std::filesystem::copy_file(std::string(HWEPOCH_SOURCE_DIR) + "/examples/chassis/Linecard1",
                             store + "/Linecard1");
  std::filesystem::create_symlink("/etc/hostname", store + "/Linecard2");
  std::string const file = dir.file("hwepoch.prom");
  std::string const env =
      std::string("HWEPOCH_KERNEL_CMDLINE='") + HWEPOCH_SOURCE_DIR + "/tests/tools/cmdline/plain' ";
  ToolRun::Result const r = ToolRun::runTool(
      "status --store '" + store + "' --textfile '" + file + "'", "/dev/null", env);
  ASSERT_EQ(r.status, 1) << r.err;
  std::string const text = ToolRun::readFileText(file);
  EXPECT_THAT(text,
              HasSubstr("\n"
                        R"(hwepoch_card_refused{card="Linecard2",reason="unreadable_entry"} 1)"
                        "\n"));
  EXPECT_THAT(text, HasSubstr("\n"
                              R"(hwepoch_cards{state="refused"} 1)"
                              "\n"));
  EXPECT_THAT(text, HasSubstr("\n"
                              R"(hwepoch_cards{state="inserted"} 1)"
                              "\n"));
}

TEST(TextfileWriteTest, ReplacesTheFileWholeReadableByOthersAndAMissingFolderIsAnError) {
  ScratchDir dir;
  std::string const file = dir.file("hwepoch.prom");
  ToolRun::writeFileText(file, "old\n");
  ::chmod(file.c_str(), 0600);
  mode_t const mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(ToolRun::runTool("status --textfile '" + file + "'").status, 1);
  EXPECT_THAT(ToolRun::readFileText(file), HasSubstr("hwepoch_system_info{"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A folder that is not there: the error names the file, and nothing is written.
  ToolRun::Result const r =
      ToolRun::runTool("status --textfile '" + dir.file("no/such.prom") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot write " + dir.file("no/such.prom") + ": No such file"));
  EXPECT_THAT(r.out, Not(HasSubstr("systemHwEpoch")));
}

// A `serve` on a free TCP port with its metrics page on another, and a `follow` of it with a page
// of its own, each port as the program announced it on standard error.
struct ServeAndFollow {
  explicit ServeAndFollow(ScratchDir const& dir)
      : dir_(dir),
        serve({"serve", "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"},
              dir.file("serve.out"), dir.file("serve.err")) {}
  // Starts the follower once the server has announced its ports; false when the server or the
  // follower never announced them.
  bool started() {
    if (!eventually([&] { return announcedPort(dir_.file("serve.err"), "metrics on port "); },
                    10000)) {
      return false;
    }
    unsigned const servePort = announcedPort(dir_.file("serve.err"), "serving on port ");
    serveMetrics = announcedPort(dir_.file("serve.err"), "metrics on port ");
    follow.emplace(
        std::vector<std::string>{"follow", "--connect", "127.0.0.1:" + std::to_string(servePort),
                                 "--metrics", "127.0.0.1:0"},
        dir_.file("follow.out"), dir_.file("follow.err"));
    if (!eventually([&] { return announcedPort(dir_.file("follow.err"), "metrics on port "); },
                    10000)) {
      return false;
    }
    followMetrics = announcedPort(dir_.file("follow.err"), "metrics on port ");
    return true;
  }

  ScratchDir const& dir_;
  ToolProcess serve;
  std::optional<ToolProcess> follow;
  unsigned serveMetrics = 0;
  unsigned followMetrics = 0;
};

TEST(MetricsLintTest, TheTextfileAndTheServedPagesPassPromtool) {
  REQUIRE_PROGRAM(promtool, "promtool");
  ScratchDir dir;
  std::string const file = dir.file("hwepoch.prom");
  ASSERT_EQ(ToolRun::runTool("status --textfile '" + file + "'").status, 1);
  EXPECT_EQ(lintProblems(promtool, ToolRun::readFileText(file)), "");

  ServeAndFollow pair(dir);
  ASSERT_TRUE(pair.started()) << ToolRun::readFileText(dir.file("serve.err"));
  ToolProcess& serve = pair.serve;
  ToolProcess& follow = *pair.follow;
  unsigned const serveMetrics = pair.serveMetrics;
  unsigned const followMetrics = pair.followMetrics;
  std::optional<std::string> servePage, followPage;
  ASSERT_TRUE(eventually(
      [&] {
        servePage = httpGet(serveMetrics, "/metrics");
        followPage = httpGet(followMetrics, "/metrics");
        return servePage && followPage &&
               servePage->find("\nhwepoch_replication_followers 1\n") != std::string::npos &&
               followPage->find("\nhwepoch_follow_connected 1\n") != std::string::npos;
      },
      10000))
      << servePage.value_or("(no serve page)") << followPage.value_or("(no follow page)")
      << ToolRun::readFileText(dir.file("serve.err"))
      << ToolRun::readFileText(dir.file("follow.err"));
  EXPECT_THAT(*servePage, HasSubstr("\nhwepoch_acl_tcam_restricted 1\n"));
  // A flavor that is not valid UTF-8 (a Latin-1 byte) keeps its valid characters; the byte
  // becomes U+FFFD, since a scraper refuses a page with such a label value.
  serve.send("set swiFlavor caf\xe9 \xe2\x82\xac");
  EXPECT_TRUE(eventually(
      [&] {
        servePage = httpGet(serveMetrics, "/metrics");
        return servePage &&
               servePage->find("flavor=\"caf\xef\xbf\xbd \xe2\x82\xac\"") != std::string::npos;
      },
      10000));
  EXPECT_EQ(lintProblems(promtool, *servePage), "");
  EXPECT_EQ(lintProblems(promtool, *followPage), "");
  follow.kill(SIGTERM);
  serve.closeInput();
  EXPECT_EQ(follow.wait(10000), 0);
  EXPECT_EQ(serve.wait(10000), 0);
}

TEST(MetricsOptionTest, AnAddressItCannotServeIsAnErrorBeforeServing) {
  ToolRun::Result const bad = ToolRun::runTool("serve --listen 127.0.0.1:0 --metrics nonsense");
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--metrics: 'nonsense' is not HOST:PORT"));
  ScratchDir dir;
  ToolProcess serve({"serve", "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"},
                    dir.file("serve.out"), dir.file("serve.err"));
  ASSERT_TRUE(
      eventually([&] { return announcedPort(dir.file("serve.err"), "metrics on port "); }, 10000));
  std::string const taken =
      "127.0.0.1:" + std::to_string(announcedPort(dir.file("serve.err"), "metrics on port "));
  ToolRun::Result const busy = ToolRun::runTool("follow --connect 127.0.0.1:1 --metrics " + taken);
  EXPECT_EQ(busy.status, 2);
  EXPECT_THAT(busy.err, HasSubstr("--metrics: cannot listen on " + taken));
}

// --- a real Prometheus server -----------------------------------------------------------------

TEST(PrometheusScrapeTest, SeesTheSampleChassisThenEachChangeAndAFollowerThatLosesItsServer) {
  REQUIRE_PROGRAM(prometheus, "prometheus");
  ScratchDir dir;
  ServeAndFollow pair(dir);
  ASSERT_TRUE(pair.started()) << ToolRun::readFileText(dir.file("serve.err"));
  ToolProcess& serve = pair.serve;
  ToolProcess& follow = *pair.follow;
  unsigned const serveMetrics = pair.serveMetrics;
  unsigned const followMetrics = pair.followMetrics;

  unsigned const port = freePort();
  ToolRun::writeFileText(dir.file("prometheus.yml"),
                         "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                         "scrape_configs:\n"
                         "  - job_name: serve\n    static_configs:\n      - targets: ['127.0.0.1:" +
                             std::to_string(serveMetrics) +
                             "']\n"
                             "  - job_name: follow\n    static_configs:\n      - targets: "
                             "['127.0.0.1:" +
                             std::to_string(followMetrics) + "']\n");
  ToolProcess server(
      {"--config.file=" + dir.file("prometheus.yml"), "--storage.tsdb.path=" + dir.file("data"),
       "--web.listen-address=127.0.0.1:" + std::to_string(port)},
      dir.file("prometheus.out"), dir.file("prometheus.err"), prometheus);
  std::string const log = dir.file("prometheus.err");
  auto const context = [&] { return "Prometheus said:\n" + ToolRun::readFileText(log); };
  ASSERT_TRUE(eventually([&] { return httpGet(port, "/-/ready").has_value(); }, 30000))
      << context();

  // The sample chassis, as `hwepoch status` shows it.
  int const scrapes = 20000;  // a scrape a second: room for a slow machine
  EXPECT_TRUE(eventually(
      [&] {
        return answers(port, R"(hwepoch_card_info{card="Linecard1",epoch="01.00",source="store"})",
                       1);
      },
      scrapes))
      << context();
  EXPECT_TRUE(answers(port, "hwepoch_acl_tcam_restricted", 1));
  EXPECT_TRUE(
      answers(port, R"(hwepoch_card_refused{card="Linecard4",reason="malformed_record"})", 1));
  EXPECT_TRUE(answers(port, R"(hwepoch_cards{state="inserted"})", 4));
  EXPECT_TRUE(answers(port, R"(hwepoch_system_info{epoch="02.00",variant="us"})", 1));
  EXPECT_TRUE(answers(port, "hwepoch_replication_followers", 1));
  EXPECT_TRUE(eventually([&] { return answers(port, "hwepoch_follow_connected", 1); }, scrapes));

  auto const applied = query(port, "hwepoch_follow_records_applied_total");
  ASSERT_TRUE(applied && applied->size() == 1);
  double const appliedBefore = applied->front().second;
  EXPECT_GT(appliedBefore, 0);

  // Linecard2 (02.00, the only restricting card) goes: the restriction ends, the card count
  // drops, its series go. Linecard5 comes again with the caller's 01.07 over its record's 01.00:
  // the caller's text is kept, and so is the system's epoch.
  serve.send("remove Linecard2");
  serve.send("insert Linecard5 01.07");
  EXPECT_TRUE(eventually([&] { return answers(port, "hwepoch_acl_tcam_restricted", 0); }, scrapes))
      << context();
  EXPECT_TRUE(
      eventually([&] { return answers(port, R"(hwepoch_cards{state="inserted"})", 3); }, scrapes));
  EXPECT_TRUE(answersNothing(port, R"(hwepoch_card_info{card="Linecard2"})"));
  EXPECT_TRUE(eventually(
      [&] {
        return answers(port, R"(hwepoch_card_info{card="Linecard5",epoch="01.07",source="caller"})",
                       1);
      },
      scrapes));
  EXPECT_TRUE(answersNothing(port, R"(hwepoch_card_info{card="Linecard5",epoch="01.00"})"));
  EXPECT_TRUE(answers(port, R"(hwepoch_card_epoch_minor{card="Linecard5"})", 7));
  EXPECT_TRUE(answers(port, R"(hwepoch_system_info{epoch="01.00"})", 1));
  EXPECT_TRUE(eventually(
      [&] {
        auto now = query(port, "hwepoch_follow_records_applied_total");
        return now && now->size() == 1 && now->front().second > appliedBefore;
      },
      scrapes));

  // The server stops: the follower reports it.
  serve.closeInput();
  EXPECT_EQ(serve.wait(10000), 0);
  EXPECT_TRUE(eventually([&] { return answers(port, "hwepoch_follow_connected", 0); }, scrapes))
      << context();
  EXPECT_TRUE(answers(port, R"(up{job="serve"})", 0));

  follow.kill(SIGTERM);
  EXPECT_EQ(follow.wait(10000), 0);
  server.kill(SIGTERM);
  EXPECT_EQ(server.wait(20000), 0) << context();
}

TEST(PrometheusRulesTest, TheShippedAlertRulesPassTheirUnitTests) {
  REQUIRE_PROGRAM(promtool, "promtool");
  std::string const rules = std::string(HWEPOCH_SOURCE_DIR) + "/examples/prometheus";
  ScratchDir dir;
  std::string const cmd = "cd '" + rules + "' && '" + promtool +
                          "' check rules hwepoch-rules.yml >'" + dir.file("out") + "' 2>&1 && '" +
                          promtool + "' test rules hwepoch-rules.test.yml >>'" + dir.file("out") +
                          "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ToolRun::readFileText(dir.file("out"));
}

}  // namespace
