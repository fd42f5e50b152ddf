// `hwepoch serve` and `hwepoch follow` as separate processes on this machine: followers that
// join, go away and come back end with the server's state. Every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Kiv/attrlog/Connection.h"
#include "ToolRun.h"

using ::testing::HasSubstr;
using ToolRun::eventually;
using ToolRun::ToolProcess;

namespace {

// The "KEY = VALUE" lines of an output, leaving out change and result lines.
std::set<std::string> stateLines(std::string const& output) {
  std::set<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // Answers such as "ok: set swiFlavor END" have no " = " and drop out here. A follower's change
    // lines, such as "set swiFlavor = 'END'", do have one, so the prefix test below drops them.
    if (line.find(" = ") == std::string::npos) continue;
    if (line.rfind("set ", 0) == 0 || line.rfind("ok: ", 0) == 0) continue;
    // The set ignores order and repeats, so outputs compare equal when they hold the same keys and
    // values. A key printed with two different values would leave two lines, so an output to be
    // compared should hold one state.
    lines.insert(line);
  }
  return lines;
}

// Searches the whole output so far, so a text that has appeared once keeps matching. Callers
// therefore wait for a value that was not shown before, such as END or SECOND.
bool shows(ToolProcess const& p, std::string const& text) {
  return p.output().find(text) != std::string::npos;
}

// The n-th change of a run: mostly the flavor, now and then a flag or a card.
std::string change(int i) {
  // Each removal is undone ten changes later: 50 removes Linecard1 and 60 inserts it, 150 and 160
  // do the same for Linecard2, 250 and 260 for Linecard3. In a run of 1000 the last pair is 950
  // and 960, so the run does not end on a removed card.
  if (i % 100 == 50) return "remove Linecard" + std::to_string(1 + (i / 100) % 3);
  if (i % 100 == 60) return "insert Linecard" + std::to_string(1 + (i / 100) % 3);
  // The flag alternates: 5 gives off, 15 gives on, 25 gives off. The last one below 1000 is 995,
  // and 995 % 20 is 15, so the run ends with on.
  if (i % 10 == 5) return std::string("set pdpModeEnabled ") + (i % 20 == 5 ? "off" : "on");
  return "set swiFlavor F" + std::to_string(i);
}

// The parameter picks the transport: true is a Unix socket, false is loopback TCP. The tests reach
// it through the helpers below, so the same body runs over both.
class ServeFollowTest : public ::testing::TestWithParam<bool> {
 protected:
  // Server and follower arguments for a Unix socket or loopback TCP.
  std::vector<std::string> serveArgs() const {
    if (GetParam()) return {"serve", "--socket", dir.file("s")};
    // Port 0 lets the system pick a free port, so test runs do not collide. The port chosen is
    // known only from the server's standard error.
    return {"serve", "--listen", "127.0.0.1:0"};
  }
  // For TCP, call this only once serverReady holds: the port is read from the server's message,
  // and without it the result is port 0. "serving on port " is 16 characters long, so the text
  // after it up to the line end is the port.
  std::vector<std::string> followArgs(std::string const& serverErr) const {
    if (GetParam()) return {"follow", "--socket", dir.file("s")};
    std::string const err = ToolRun::readFileText(serverErr);
    std::size_t const at = err.find("serving on port ");
    std::string port = at == std::string::npos ? "0" : err.substr(at + 16);
    port = port.substr(0, port.find('\n'));
    return {"follow", "--connect", "127.0.0.1:" + port};
  }
  bool serverReady(std::string const& serverErr) const {
    // For a Unix socket the server counts as ready when the socket file exists; the server's
    // messages are not read.
    if (GetParam()) return ::access(dir.file("s").c_str(), F_OK) == 0;
    return ToolRun::readFileText(serverErr).find("serving on port") != std::string::npos;
  }

  ToolRun::ScratchDir dir;
};

TEST_P(ServeFollowTest, FollowersThatComeAndGoEndWithTheServersState) {
  ToolProcess server(serveArgs(), dir.file("server.out"), dir.file("server.err"));
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(eventually([&] { return serverReady(dir.file("server.err")); }, 10000));
  auto const args = followArgs(dir.file("server.err"));
  ToolProcess steady(args, dir.file("a.out"), dir.file("a.err"));
  auto restarted = std::make_unique<ToolProcess>(args, dir.file("b1.out"), dir.file("b1.err"));
  // Both followers must have a first state before the changes start, so that the run tests live
  // changes as well as the later join.
  ASSERT_TRUE(eventually(
      [&] { return shows(steady, "swiFlavor") && shows(*restarted, "swiFlavor"); }, 10000));

  for (int i = 0; i < 1000; ++i) {
    server.send(change(i));
    if (i == 500) {
      // One follower dies without a word and a new one takes its place midway.
      restarted->kill(SIGKILL);
      // Reaps the killed process. Its exit status is not checked, since SIGKILL gives it no chance
      // to end normally.
      restarted->wait(5000);
      restarted = std::make_unique<ToolProcess>(args, dir.file("b2.out"), dir.file("b2.err"));
    }
  }
  server.send("set swiFlavor END");
  EXPECT_TRUE(eventually([&] { return shows(server, "ok: set swiFlavor END"); }, 20000));
  EXPECT_TRUE(eventually(
      [&] { return shows(steady, "swiFlavor = 'END'") && shows(*restarted, "swiFlavor = 'END'"); },
      20000));
  // The state is asked for once, after END has been answered, so the server's output holds a
  // single final state to compare with.
  server.send("state");
  EXPECT_TRUE(eventually([&] { return shows(server, "ok: state"); }, 10000));
  // On SIGTERM a follower writes its state and exits with 0; those are the lines compared below.
  steady.kill(SIGTERM);
  restarted->kill(SIGTERM);
  EXPECT_EQ(steady.wait(10000), 0);
  EXPECT_EQ(restarted->wait(10000), 0);
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);

  std::set<std::string> const source = stateLines(server.output());
  // Guards the comparisons below: without it, outputs with no state lines would compare equal as
  // empty sets.
  ASSERT_GT(source.size(), 40u);
  EXPECT_THAT(source, ::testing::Contains("swiFlavor = 'END'"));
  EXPECT_EQ(stateLines(steady.output()), source);
  EXPECT_EQ(stateLines(restarted->output()), source);
}

TEST_P(ServeFollowTest, AFollowerRetriesUntilItsServerIsBackAndResyncs) {
  std::string const err = dir.file("server1.err");
  auto server = std::make_unique<ToolProcess>(serveArgs(), dir.file("server1.out"), err);
  ASSERT_TRUE(eventually([&] { return serverReady(err); }, 10000));
  auto args = followArgs(err);
  ToolProcess follower(args, dir.file("f.out"), dir.file("f.err"));
  server->send("set swiFlavor FIRST");
  ASSERT_TRUE(eventually([&] { return shows(follower, "swiFlavor = 'FIRST'"); }, 10000));
  server->closeInput();
  // The first server must be gone before the second starts, because both use the same socket path.
  EXPECT_EQ(server->wait(10000), 0);
  EXPECT_TRUE(eventually(
      [&] {
        return ToolRun::readFileText(dir.file("f.err")).find("retrying") != std::string::npos;
      },
      10000));

  if (!GetParam()) return;  // a new TCP server would listen on another port
  server =
      std::make_unique<ToolProcess>(serveArgs(), dir.file("server2.out"), dir.file("server2.err"));
  // The lines are sent without waiting for the new socket; the bounded waits below cover the
  // server's start and the follower's next retry.
  server->send("remove Linecard2");
  server->send("set swiFlavor SECOND");
  EXPECT_TRUE(eventually([&] { return shows(follower, "swiFlavor = 'SECOND'"); }, 10000));
  // The resync removed what the new server does not have.
  EXPECT_TRUE(eventually([&] { return shows(follower, "unset card Linecard2 hwEpoch"); }, 10000));
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  EXPECT_THAT(follower.output(), HasSubstr("swiFlavor = 'SECOND'"));
}

TEST_P(ServeFollowTest, APeerThatSendsJunkIsDroppedAndTheOthersGoOn) {
  ToolProcess server(serveArgs(), dir.file("server.out"), dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return serverReady(dir.file("server.err")); }, 10000));
  auto const args = followArgs(dir.file("server.err"));
  ToolProcess follower(args, dir.file("f.out"), dir.file("f.err"));
  ASSERT_TRUE(eventually([&] { return shows(follower, "swiFlavor"); }, 10000));
  Kiv::String8 error;
  Kiv::Ptr<Kiv::StreamConnection> junk = GetParam()
                                             ? Kiv::StreamConnection::connectUnix(args[2], &error)
                                             : Kiv::StreamConnection::connectTcp(args[2], &error);
  ASSERT_TRUE(junk) << error;
  // The byte 0x7f is 127 in decimal, which is the format version the server is expected to
  // complain about.
  std::string const bytes(64, '\x7f');
  junk->send(bytes.data(), bytes.size());
  junk->flush();
  EXPECT_TRUE(eventually(
      [&] {
        return ToolRun::readFileText(dir.file("server.err")).find("format version 127") !=
               std::string::npos;
      },
      10000));
  // Sent only after the server has reported the junk, so its arrival shows that the follower's
  // connection outlived the bad peer.
  server.send("set swiFlavor AFTER");
  EXPECT_TRUE(eventually([&] { return shows(follower, "swiFlavor = 'AFTER'"); }, 10000));
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

TEST(ServeConfigTest, TheConfigChangesTheStatusBeforeAnyFollowerAndABadLineIsNamed) {
  ToolRun::ScratchDir dir;
  ToolRun::writeFileText(dir.file("good"),
                         "# lab setup\nset swiFlavor CONFIGURED\nremove Linecard1\n");
  ToolProcess server({"serve", "--socket", dir.file("s"), "--config", dir.file("good")},
                     dir.file("server.out"), dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ::access(dir.file("s").c_str(), F_OK) == 0; }, 10000));
  ToolProcess follower({"follow", "--socket", dir.file("s")}, dir.file("f.out"), dir.file("f.err"));
  EXPECT_TRUE(eventually([&] { return shows(follower, "swiFlavor = 'CONFIGURED'"); }, 10000));
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  // A card removed after the follower joined would have left at least a set or unset line. No
  // mention at all shows that the config was applied first.
  EXPECT_THAT(follower.output(), ::testing::Not(HasSubstr("card Linecard1 hwEpoch")));
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);

  ToolRun::writeFileText(dir.file("bad"), "set swiFlavor X\nset colour blue\n");
  ToolRun::Result const r = ToolRun::runTool("serve --socket '" + dir.file("s2") + "' --config '" +
                                             dir.file("bad") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("bad:2: no attribute to set named 'colour'"));
}

// The lambda turns the parameter into the test name's suffix, Unix or Tcp.
INSTANTIATE_TEST_SUITE_P(Transports, ServeFollowTest, ::testing::Values(true, false),
                         [](auto const& param) { return param.param ? "Unix" : "Tcp"; });

}  // namespace

namespace {

// A follower reads no standard input: with it closed at once it follows until SIGTERM, writes
// each change as it is made (in the order the server made them) and then its state.
TEST(FollowTest, AFollowerWithoutInputFollowsUntilSignalledAndKeepsTheServersOrder) {
  ToolRun::ScratchDir dir;
  ToolProcess server({"serve", "--socket", dir.file("s")}, dir.file("server.out"),
                     dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ::access(dir.file("s").c_str(), F_OK) == 0; }, 10000));
  ToolProcess follower({"follow", "--socket", dir.file("s")}, dir.file("f.out"), dir.file("f.err"));
  follower.closeInput();
  ASSERT_TRUE(eventually([&] { return shows(follower, "swiFlavor"); }, 10000));
  // Marks where the first state ends, so that the order below is checked only among changes made
  // afterwards.
  std::size_t const synced = follower.output().size();

  // One change line, several changes: the variant, then the cards' modes, then the system's.
  server.send("set swiVariant international");
  // The system epoch is the last change expected from this line, so once it shows, the ones before
  // it are in the output too.
  EXPECT_TRUE(eventually([&] { return shows(follower, "set systemHwEpoch = '00.00'"); }, 10000));
  std::string const round = follower.output().substr(synced);
  std::size_t const variant = round.find("set swiVariant = international");
  std::size_t const card = round.find("set card Linecard1 feature privateVlan = enabled");
  std::size_t const system = round.find("set systemHwEpoch = '00.00'");
  ASSERT_NE(variant, std::string::npos) << round;
  ASSERT_NE(card, std::string::npos) << round;
  EXPECT_LT(variant, card) << round;
  EXPECT_LT(card, system) << round;

  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);
  // The state it prints at exit comes after the changes.
  EXPECT_THAT(follower.output().substr(synced + round.size()),
              HasSubstr("\nswiVariant = international\n"));
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

TEST(FollowTest, AFollowerWhoseOutputCannotBeWrittenEnds) {
  ToolRun::ScratchDir dir;
  ToolProcess server({"serve", "--socket", dir.file("s")}, dir.file("server.out"),
                     dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ::access(dir.file("s").c_str(), F_OK) == 0; }, 10000));
  // Writes to /dev/full fail with a no-space error. The follower has to end by itself with status
  // 2, as no signal is sent.
  ToolProcess follower({"follow", "--socket", dir.file("s")}, "/dev/full", dir.file("f.err"));
  EXPECT_EQ(follower.wait(10000), 2);
  EXPECT_THAT(ToolRun::readFileText(dir.file("f.err")), HasSubstr("cannot write standard output"));
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

TEST(FollowTest, JsonChangesNameTheirEntityAndAttributeAndCarryJsonValues) {
  ToolRun::ScratchDir dir;
  ToolProcess server({"serve", "--socket", dir.file("s")}, dir.file("server.out"),
                     dir.file("server.err"));
  ASSERT_TRUE(eventually([&] { return ::access(dir.file("s").c_str(), F_OK) == 0; }, 10000));
  ToolProcess follower({"follow", "--json", "--socket", dir.file("s")}, dir.file("f.out"),
                       dir.file("f.err"));
  ASSERT_TRUE(eventually([&] { return shows(follower, "swiFlavor"); }, 10000));
  server.send("set pdpModeEnabled off");
  server.send("set swiFlavor LAB");
  // The flag was changed before the flavor and changes arrive in order, so seeing LAB means both
  // have arrived.
  EXPECT_TRUE(eventually([&] { return shows(follower, "\"LAB\""); }, 10000));
  follower.kill(SIGTERM);
  EXPECT_EQ(follower.wait(10000), 0);

  std::map<std::string, nlohmann::json> last;  // the last change of each key
  nlohmann::json state;
  std::istringstream lines(follower.output());
  for (std::string line; std::getline(lines, line);) {
    // Each output line must be a complete JSON value; anything else makes parse throw and fails
    // the test.
    nlohmann::json const j = nlohmann::json::parse(line);
    if (j.contains("state")) {
      state = j["state"];
    } else {
      // Later changes overwrite earlier ones: pdpModeEnabled arrives first with the initial state
      // and again as false, and the false is kept.
      last[j["key"].get<std::string>()] = j;
    }
  }
  struct Expected {
    char const* key;
    char const* entity;
    char const* attribute;
    // Held as JSON so that the type counts in the comparison: false must be a boolean and "02.00"
    // a string.
    nlohmann::json value;
  };
  for (Expected const& e : std::vector<Expected>{
           {"swiFlavor", "", "swiFlavor", "LAB"},
           {"pdpModeEnabled", "", "pdpModeEnabled", false},
           {"maxHwEpoch", "", "maxHwEpoch", "02.00"},
           {"swiVariant", "", "swiVariant", "us"},
           {"card Linecard1 hwEpoch", "card/Linecard1", "hwEpoch", "01.00"},
           {"card Linecard2 feature loopGuard", "card/Linecard2/feature/loopGuard", "mode",
            "enabled"},
           {"feature privateVlan", "feature/privateVlan", "mode", "disabled"},
       }) {
    // Checked first because operator[] on the map would add a null entry for a missing key.
    ASSERT_TRUE(last.count(e.key)) << e.key;
    nlohmann::json const& change = last[e.key];
    EXPECT_EQ(change["change"], "set") << e.key;
    EXPECT_EQ(change["entity"], e.entity) << e.key;
    EXPECT_EQ(change["attribute"], e.attribute) << e.key;
    EXPECT_EQ(change["value"], e.value) << e.key;
    // The state printed at exit must agree with the last change seen. A key missing from it reads
    // as null and fails the comparison.
    EXPECT_EQ(state[e.key]["value"], e.value) << e.key;
  }
  server.closeInput();
  EXPECT_EQ(server.wait(10000), 0);
}

}  // namespace
