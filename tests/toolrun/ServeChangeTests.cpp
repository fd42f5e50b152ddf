// `hwepoch serve`'s change lines as a person types them: each is answered, a refused one leaves
// the Status as it was and the server goes on; after a setting changes, the served Status is the
// one `hwepoch status` computes with that setting. And where a server may listen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Capture.h"
#include "HwEpoch/replication/Replica.h"
#include "StateLines.h"
#include "ToolRun.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ToolRun::eventually;
using ToolRun::ToolProcess;

namespace {

std::vector<std::string> linesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a server on a fresh socket with `input` as its standard input: it answers every line and
// ends at the end of input.
ToolRun::Result serveWith(std::string const& input, std::string const& options = "") {
  ToolRun::ScratchDir dir;
  ToolRun::writeFileText(dir.file("in"), input);
  return ToolRun::runTool("serve --socket '" + dir.file("s") + "' " + options, dir.file("in"));
}

struct ChangeCase {
  char const* line;
  char const* answer;  // the start of the answer line
};

TEST(ServeChangeTest, EachLineIsAnsweredAndARefusalLeavesTheServerRunning) {
  // One server, in this order: each line sees the Status the lines before it left.
  std::vector<ChangeCase> const cases = {
      {"set maxHwEpoch 01.00",
       "refused: set maxHwEpoch 01.00 would refuse Linecard2: its epoch 02.00 (from its record, "
       "in the built-in sample chassis) is above maxHwEpoch 01.00"},
      {"insert Linecard3 01.00", "ok: inserted Linecard3 hwEpoch 01.00"},
      {"insert Linecard1 00.00",
       "ok: inserted Linecard1 hwEpoch 01.00 (the epoch given is a floor: the card's own epoch "
       "is higher)"},
      {"insert Linecard4",
       "refused: Linecard4: its record (in the built-in sample chassis) is "
       "malformed"},
      {"insert Linecard9", "refused: Linecard9: the built-in sample chassis has no record for it"},
      {"insert Linecard1 x2.00", "error: insert Linecard1: "},
      {"insert Supervisor2", "refused: Supervisor2: it is the other supervisor"},
      {"insert Supervisor2 01.00", "ok: inserted Supervisor2 hwEpoch 01.00"},
      {"remove Linecard9", "refused: no card Linecard9"},
      {"set swiVariant international", "ok: set swiVariant international"},
      {"insert Linecard1 05.00", "ok: inserted Linecard1 hwEpoch 05.00"},
      // The variant's check would throw the card out: the change is refused instead.
      {"set swiVariant us",
       "refused: set swiVariant us would refuse Linecard1: its epoch 05.00 (the epoch given with "
       "the card) is above maxHwEpoch 02.00"},
      {"set swiVariant bogus", "error: swiVariant: "},
      {"set systemHwEpoch 01.00",
       "error: systemHwEpoch is worked out from the cards; it cannot be set"},
      {"set maxHwEpoch 02.xx", "error: maxHwEpoch: "},
      {"set pdpModeEnabled maybe", "error: pdpModeEnabled: 'maybe' is not true, false, on or off"},
      {"set colour blue", "error: no attribute to set named 'colour'"},
      {"set card x", "error: card is not a scalar of the Status: it cannot be set"},
      {"set doCalculateSystemEpoch x",
       "error: doCalculateSystemEpoch is not a scalar of the Status: it cannot be set"},
      {"set pdpModeEnabled off", "ok: set pdpModeEnabled off"},
      {"set swiFlavor LAB TWO", "ok: set swiFlavor LAB TWO"},
      {"frobnicate", "error: not a change: frobnicate"},
  };
  std::string input;
  for (ChangeCase const& c : cases) input += std::string(c.line) + "\n";
  input += "state\n";
  ToolRun::Result const r = serveWith(input);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> const answers = linesOf(r.out);
  ASSERT_GE(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_THAT(answers[i], StartsWith(cases[i].answer)) << cases[i].line;
  }
  // The refused lines changed nothing: Linecard1 kept the epoch it had, the variant stayed.
  EXPECT_THAT(r.out, HasSubstr("whose epoch must be given: insert Supervisor2 EPOCH\n"));
  EXPECT_THAT(r.out, HasSubstr("card Linecard1 hwEpoch = '05.00'"));
  EXPECT_THAT(r.out, HasSubstr("swiVariant = international"));
  EXPECT_THAT(r.out, HasSubstr("maxHwEpoch = '02.00'"));
  EXPECT_THAT(r.out, HasSubstr("pdpModeEnabled = false"));
  EXPECT_THAT(r.out, HasSubstr("swiFlavor = 'LAB TWO'"));
  EXPECT_EQ(answers.back(), "ok: state");
}

TEST(ServeChangeTest, WithJsonARefusalAndTheStateAreJsonObjects) {
  ToolRun::Result const r = serveWith(
      "set swiVariant international\ninsert Linecard1 05.00\nset swiVariant us\n", "--json");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> const answers = linesOf(r.out);
  ASSERT_EQ(answers.size(), 3u) << r.out;
  nlohmann::json const refused = nlohmann::json::parse(answers[2]);
  EXPECT_EQ(refused["command"], "set swiVariant us");
  EXPECT_EQ(refused["result"], "refused");
  EXPECT_THAT(refused["detail"].get<std::string>(), HasSubstr("Linecard1: its epoch 05.00"));

  // The state's values are JSON values, each beside its entity and attribute.
  ToolRun::Result const state = serveWith("state\n", "--json");
  nlohmann::json const j = nlohmann::json::parse(linesOf(state.out).at(0))["state"];
  EXPECT_EQ(j["maxHwEpoch"]["value"], "02.00");
  EXPECT_EQ(j["pdpModeEnabled"]["value"], true);
  EXPECT_EQ(j["card Linecard2 hwEpoch"]["entity"], "card/Linecard2");
  EXPECT_EQ(j["card Linecard2 hwEpoch"]["attribute"], "hwEpoch");
}

TEST(ServeChangeTest, AStoreIsServedAsStatusBuildsIt) {
  ToolRun::ScratchDir store;
  ToolRun::writeFileText(store.file("Linecard7"),
                         "000303000ASN24110011040008LC48X-R111000501.0000\n");
  ToolRun::Result const r =
      serveWith("insert Linecard1\nstate\n", "--store '" + store.path() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("refused: Linecard1: the store " + store.path() +
                                " has no record for it\n"));
  EXPECT_THAT(r.out, HasSubstr("card Linecard7 hwEpoch = '01.00'"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("card Linecard1 ")));

  ToolRun::Result const missing = serveWith("", "--store '" + store.file("none") + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr(store.file("none")));
}

// The state lines a server printed for "state", as text.
std::set<std::string> printedState(std::string const& output) {
  std::set<std::string> lines;
  for (std::string const& line : linesOf(output)) {
    if (line.find(" = ") != std::string::npos) lines.insert(line);
  }
  return lines;
}

// The state of the Status `hwepoch status ARGS` reports, through its capture.
std::set<std::string> statusState(std::string const& args) {
  ToolRun::ScratchDir dir;
  ToolRun::Result const r =
      ToolRun::runTool("status " + args + " --stream '" + dir.file("capture") + "'");
  EXPECT_NE(r.status, 2) << r.err;
  std::string const capture = ToolRun::readFileText(dir.file("capture"));
  auto [a, b] = Kiv::MemoryConnection::pair(1 << 20, 1 << 20);
  HwEpoch::ReplicaFollower follower;
  follower.attach(new Kiv::NboAttrLog(b));
  a->send(capture.data(), capture.size());
  follower.poll();
  if (!follower.replica()) return {};
  std::ostringstream text;
  HwEpochTool::writeState(text, HwEpochTool::stateLinesOf(*follower.replica()), false);
  return printedState(text.str());
}

struct SettingCase {
  char const* lines;       // the server's change lines
  char const* statusArgs;  // the same settings and cards for `hwepoch status`
};

TEST(ServeChangeTest, AfterASettingTheServedStatusIsWhatStatusComputes) {
  for (SettingCase const& c : std::vector<SettingCase>{
           {"set swiVariant international\n", "--variant international"},
           {"set swiVariant international\nset swiVariant us\n", ""},
           {"remove Linecard2\nset maxHwEpoch 01.00\n",
            "--max-epoch 01.00 Linecard1 Linecard3 Linecard5"},
           {"set swiVariant international\ninsert Linecard2 05.00\nset maxHwEpoch 05.00\n",
            "--variant international --max-epoch 05.00 Linecard1 Linecard2=05.00 Linecard3 "
            "Linecard5"},
       }) {
    ToolRun::Result const served = serveWith(std::string(c.lines) + "state\n");
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_THAT(served.out, ::testing::Not(HasSubstr("refused")));
    std::set<std::string> const expected = statusState(c.statusArgs);
    ASSERT_GT(expected.size(), 40u) << c.statusArgs;
    EXPECT_EQ(printedState(served.out), expected) << c.lines;
  }
}

// A socket file left behind by a server that is gone.
void leaveStaleSocket(std::string const& path) {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(ServeSocketTest, ASecondServerIsRefusedAndAStaleSocketIsTakenOver) {
  ToolRun::ScratchDir dir;
  std::string const socket = dir.file("s");
  ToolProcess first({"serve", "--socket", socket}, dir.file("first.out"), dir.file("first.err"));
  ASSERT_TRUE(eventually([&] { return ::access(socket.c_str(), F_OK) == 0; }, 10000));

  ToolRun::Result const second = ToolRun::runTool("serve --socket '" + socket + "'");
  EXPECT_EQ(second.status, 2);
  EXPECT_THAT(second.err, HasSubstr(socket + ": a server is already listening there"));

  // The first server is still the one reached there.
  first.send("set swiFlavor FIRST");
  ToolProcess follower({"follow", "--socket", socket}, dir.file("f.out"), dir.file("f.err"));
  EXPECT_TRUE(eventually(
      [&] { return follower.output().find("swiFlavor = 'FIRST'") != std::string::npos; }, 10000));
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  first.closeInput();
  EXPECT_EQ(first.wait(10000), 0);

  std::string const stale = dir.file("stale");
  leaveStaleSocket(stale);
  ToolRun::Result const reclaimed = ToolRun::runTool("serve --socket '" + stale + "'");
  EXPECT_EQ(reclaimed.status, 0) << reclaimed.err;
}

TEST(ServeSocketTest, AnAddressThatCannotBeIsAUsageErrorAtOnce) {
  ToolRun::ScratchDir dir;
  std::string const longPath = "/tmp/" + std::string(200, 'x');
  struct AddressCase {
    std::vector<std::string> args;
    std::string error;
  };
  std::string const notHostPort = ": not HOST:PORT with a port from 0 to 65535";
  for (AddressCase const& c : std::vector<AddressCase>{
           {{"serve", "--listen", "127.0.0.1:99999"}, "--listen 127.0.0.1:99999" + notHostPort},
           {{"serve", "--listen", "127.0.0.1:65536"}, "--listen 127.0.0.1:65536" + notHostPort},
           // A host alone takes the attribute log's port; a name no resolver knows is refused.
           {{"serve", "--listen", "nohost.invalid"},
            "--listen nohost.invalid: no host nohost.invalid is known"},
           {{"follow", "--connect", "nohost.invalid"},
            "--connect nohost.invalid: no host nohost.invalid is known"},
           {{"follow", "--connect", "nohost.invalid:7421"}, "no host nohost.invalid is known"},
           {{"follow", "--connect", "127.0.0.1:99999"}, "--connect 127.0.0.1:99999" + notHostPort},
           {{"follow", "--connect", "127.0.0.1:"}, "--connect 127.0.0.1:" + notHostPort},
           {{"follow", "--socket", longPath}, "the path is too long for a socket"},
           {{"serve", "--socket", longPath}, "the path is too long for a socket"},
       }) {
    ToolProcess p(c.args, dir.file("out"), dir.file("err"));
    EXPECT_EQ(p.wait(5000), 2) << c.args[0] << " " << c.args[2];
    EXPECT_THAT(ToolRun::readFileText(dir.file("err")), HasSubstr(c.error));
  }
}

// A host alone is an address (the attribute log's port): the follower starts, tries that address
// (and retries while no server answers there), and stops on SIGTERM as usual.
TEST(ServeSocketTest, AHostAloneIsFollowedOnTheAttributeLogsPort) {
  ToolRun::ScratchDir dir;
  ToolProcess p({"follow", "--connect", "127.0.0.1"}, dir.file("out"), dir.file("err"));
  EXPECT_TRUE(ToolRun::eventually(
      [&] {
        return ToolRun::readFileText(dir.file("err")).find("127.0.0.1:7421") != std::string::npos;
      },
      10000))
      << ToolRun::readFileText(dir.file("err"));
  p.kill(SIGTERM);
  EXPECT_EQ(p.wait(10000), 0);
}

}  // namespace
