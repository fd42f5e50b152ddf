/*
 * Checks tracing from end to end: the flags a handle keeps, the grammar of the enable string, the
 * trace site macro, the sinks and the coverage stream. A KIV_TRACE site asks its handle whether
 * the level is on, builds one record if so, and the sink in force receives it. The enable string,
 * the sink and the coverage stream belong to the whole process, so the fixture takes a snapshot
 * before a test and puts it back after it. TraceCapture does the same for a scope inside a test,
 * which is why captures can nest.
 */
#include "Kiv/core/Trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kiv/core/Exception.h"
#include "support/TraceCapture.h"

namespace {

using Kiv::test::TraceCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every test leaves the process-wide trace state (sink, enable string, coverage stream, flags) as
// it found it.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Kiv::traceEnableState(); }
  void TearDown() override {
    // The stream a test installs is a local of its body, already destroyed when this runs. A body
    // left early by an exception would otherwise leave the pointer dangling.
    Kiv::coverageStream_ = nullptr;
    Kiv::traceEnableStateIs(*saved_);
  }

  // The levels a handle reports enabled, as "0,8"; "-" when the facility is off.
  static std::string levels(Kiv::TraceHandle const& h) {
    // Kept apart from the empty string, which means that the facility is on but has no level
    // enabled.
    if (!h.enabled()) return "-";
    std::string out;
    for (int l = 0; l < Kiv::TraceHandle::kLevels; ++l) {
      if (!h.levelEnabled(l)) continue;
      if (!out.empty()) out += ",";
      out += std::to_string(l);
    }
    return out;
  }

  // Empty until SetUp fills it; TearDown dereferences it without checking.
  std::optional<Kiv::TraceEnableState> saved_;
};

TEST_F(TraceTest, HandleFlagsCombineFacilityAndLevel) {
  Kiv::TraceHandle h("TraceFlags", false);
  EXPECT_EQ(h.name(), "TraceFlags");
  EXPECT_FALSE(h.enabled());
  EXPECT_FALSE(h.levelEnabled(0));
  EXPECT_TRUE(h.levelFlag(0));  // level flags start set: the facility flag alone decides
  h.enabledIs(true);
  EXPECT_EQ(levels(h), "0,1,2,3,4,5,6,7,8,9");
  h.levelEnabledIs(3, false);
  EXPECT_FALSE(h.levelEnabled(3));
  EXPECT_TRUE(h.levelEnabled(4));
  // Switching the facility off masks the level flags without clearing them, so level 4 reads as
  // disabled while its own flag stays set.
  h.enabledIs(false);
  EXPECT_FALSE(h.levelEnabled(4));
  EXPECT_TRUE(h.levelFlag(4));

  // Outside 0-9 the query simply answers false, while the setter and the raw flag throw.
  EXPECT_FALSE(h.levelEnabled(-1));
  EXPECT_FALSE(h.levelEnabled(10));
  EXPECT_THROW(h.levelEnabledIs(10, true), Kiv::RangeException);
  EXPECT_THROW(h.levelEnabledIs(-1, true), Kiv::RangeException);
  EXPECT_THROW(h.levelFlag(10), Kiv::RangeException);
}

struct EnableCase {
  char const* text;
  char const* alpha;  // levels of facility "Alpha"
  char const* beta;   // levels of facility "Beta.2"
};

TEST_F(TraceTest, EnableStringsSetFacilitiesAndLevels) {
  EnableCase const cases[] = {
      {"Alpha", "0,1,2,3,4,5,6,7,8,9", "-"},
      {"Alpha/0,8", "0,8", "-"},
      {"Alpha/0-9,Beta.2/3", "0,1,2,3,4,5,6,7,8,9", "3"},
      {"Alpha/1;Beta.2/2", "1", "2"},
      {"Alpha/1:Beta.2/2", "1", "2"},
      {"Alpha/2-4,7", "2,3,4,7", "-"},
      {"Alpha/*", "0,1,2,3,4,5,6,7,8,9", "-"},
      {"Alpha/1,*", "0,1,2,3,4,5,6,7,8,9", "-"},
      {"*/5", "5", "5"},
      {"*/0;Alpha/9", "0,9", "0"},
      {"Alpha/3:Alpha/4", "3,4", "-"},
      {" Alpha / 1 , 3 ; Beta.2 ", "1,3", "0,1,2,3,4,5,6,7,8,9"},
      {"Other/1", "-", "-"},
      {"", "-", "-"},
  };
  Kiv::TraceHandle alpha("Alpha", true);
  Kiv::TraceHandle beta("Beta.2", false);
  // The same two handles go through the whole table, so a string must replace what the one before
  // it set: Alpha has ten levels after the first case and only 0 and 8 after the second.
  for (EnableCase const& c : cases) {
    SCOPED_TRACE(c.text);
    Kiv::traceEnableIs(c.text);
    EXPECT_EQ(levels(alpha), c.alpha);
    EXPECT_EQ(levels(beta), c.beta);
  }
}

struct BadEnableString {
  char const* text;
  // Part of the expected message. Offsets count from 0 and point at the start of the faulty item:
  // in "Alpha/5-3" that is the 5 at offset 6, and a text that stops too soon is faulted at its
  // end.
  char const* fault;
};

TEST_F(TraceTest, InvalidEnableStringsRaiseRangeExceptionAndChangeNothing) {
  BadEnableString const cases[] = {
      {"Alpha/", "expected a level 0-9 at offset 6"},
      {"Alpha/10", "level 10 out of range 0-9 at offset 6"},
      {"Alpha/5-3", "empty level range 5-3 at offset 6"},
      {"Alpha/1-", "expected a level 0-9 at offset 8"},
      {"Alpha/x", "expected a level 0-9 at offset 6"},
      {"Alpha;", "empty entry at offset 6"},
      {";Alpha", "empty entry at offset 0"},
      {"Alpha;;Beta", "empty entry at offset 6"},
      {"9Alpha", "expected a facility name or '*', found '9' at offset 0"},
      {"Alpha Beta", "unexpected character 'B' at offset 6"},
      {"Alpha/1/2", "unexpected character '/' at offset 7"},
  };
  Kiv::TraceHandle alpha("Alpha", false);
  // A valid setting goes in first so that a half-applied string would show. The first entry of
  // "Alpha;" is good by itself and would turn on ten levels before the fault at offset 6 is found.
  Kiv::traceEnableIs("Alpha/4");
  for (BadEnableString const& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Kiv::traceEnableIs(c.text);
      ADD_FAILURE() << "accepted";
    } catch (Kiv::RangeException const& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.fault));
      EXPECT_THAT(e.what(), HasSubstr(std::string("\"") + c.text + "\""));
    }
    EXPECT_EQ(levels(alpha), "4");
  }
}

TEST_F(TraceTest, TheEnableStringInForceReachesHandlesMadeLater) {
  Kiv::traceEnableIs("Late/2");
  Kiv::TraceHandle late("Late", false);
  Kiv::TraceHandle unnamed("Unnamed", true);  // the string in force decides over `enabled`
  EXPECT_EQ(levels(late), "2");
  EXPECT_EQ(levels(unnamed), "-");
  Kiv::TraceHandle twin("Late", false);  // several handles of one facility share the setting
  Kiv::traceEnableIs("Late/7");
  EXPECT_EQ(levels(late), "7");
  EXPECT_EQ(levels(twin), "7");
}

TEST_F(TraceTest, ASiteBuildsNothingWhileItsLevelIsDisabled) {
  Kiv::TraceHandle h("Quiet", false);
  TraceCapture capture;
  int evaluated = 0;
  // Counts its own calls, so an operand evaluated at a site that drops its message leaves a
  // non-zero count.
  auto piece = [&evaluated] { return ++evaluated; };
  KIV_TRACE(h, 0, "count " << piece());
  // The first site was stopped by the facility flag; now the facility is on and the level flag
  // alone must stop the second.
  h.enabledIs(true);
  h.levelEnabledIs(1, false);
  KIV_TRACE(h, 1, "count " << piece());
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(capture.size(), 0u);
}

TEST_F(TraceTest, AnEnabledSiteHandsOneRecordWithItsSource) {
  Kiv::TraceHandle h("Loud", false);
  TraceCapture capture("Loud/0,8");
  int const card = 3;
  // The trace statement must stay on the very next line, since the expected line number is
  // computed from this one.
  int const line = __LINE__ + 1;
  KIV_TRACE(h, 8, "doInsertCardStatus: [ " << card << " ] " << Kiv::String8("Linecard3"));
  std::vector<Kiv::TraceRecord> const records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  Kiv::TraceRecord const& r = records[0];
  EXPECT_EQ(r.facility, "Loud");
  EXPECT_EQ(r.level, 8);
  EXPECT_EQ(r.text, "doInsertCardStatus: [ 3 ] Linecard3");
  EXPECT_EQ(r.context, "<unknown>");
  EXPECT_TRUE(r.enabled);
  EXPECT_STREQ(r.file, __FILE__);
  EXPECT_EQ(r.line, line);
  // TEST_F compiles the test's braces into a method of this name, which is what the site sees as
  // its function.
  EXPECT_STREQ(r.function, "TestBody");
}

TEST_F(TraceTest, TheCoverageStreamMakesEverySiteProduceItsRecord) {
  Kiv::TraceHandle h("Covered", false);
  TraceCapture capture;
  std::ostringstream coverage;
  Kiv::coverageStream_ = &coverage;
  // The expected numbers are line for the first site and line + 2 for the second, so nothing may
  // be inserted between here and the second site.
  int const line = __LINE__ + 1;
  KIV_TRACE(h, 5, "disabled " << 1);
  h.enabledIs(true);
  KIV_TRACE(h, 6, "enabled " << 2);
  Kiv::coverageStream_ = nullptr;
  KIV_TRACE(h, 7, "after");
  h.enabledIs(false);
  KIV_TRACE(h, 7, "dropped");

  std::vector<Kiv::TraceRecord> const records = capture.records();
  // Four sites, three records: the first is made only because the coverage stream is set, and the
  // last finds neither the stream nor its facility on.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "disabled 1");
  EXPECT_FALSE(records[0].enabled);
  EXPECT_EQ(records[1].text, "enabled 2");
  EXPECT_TRUE(records[1].enabled);
  EXPECT_EQ(records[2].text, "after");
  std::string const file = __FILE__;
  // The closing digit is the record's enabled flag, 0 for the first site and 1 for the second. The
  // third site ran without the stream and left no line here.
  EXPECT_EQ(coverage.str(), file + ":" + std::to_string(line) + " TestBody Covered/5 0\n" + file +
                                ":" + std::to_string(line + 2) + " TestBody Covered/6 1\n");
}

TEST_F(TraceTest, SinkIsReplacedAndGivenBack) {
  Kiv::TraceHandle h("Sunk", true);
  std::vector<std::string> first;
  // Installing a sink returns the one it replaces, which is what lets the test put the earlier
  // sink back.
  Kiv::TraceSink const original =
      Kiv::traceSinkIs([&first](Kiv::TraceRecord const& r) { first.push_back(r.text); });
  KIV_TRACE(h, 0, "one");
  Kiv::TraceSink mine = Kiv::traceSinkIs(Kiv::TraceSink());
  KIV_TRACE(h, 0, "dropped");  // no sink: records go nowhere
  Kiv::traceSinkIs(std::move(mine));
  KIV_TRACE(h, 0, "two");
  // The test's sink refers to the local vector, so it is taken out of force while that vector
  // still exists.
  Kiv::traceSinkIs(original);
  EXPECT_THAT(first, ElementsAre("one", "two"));
}

TEST_F(TraceTest, CapturesNestAndRestoreSinkAndLevels) {
  Kiv::TraceHandle h("Nested", false);
  TraceCapture outer("Nested/1");
  {
    // The inner string replaces the outer one instead of adding to it, so level 1 is off until
    // this capture ends.
    TraceCapture inner("Nested/2");
    KIV_TRACE(h, 1, "outer level, now off");
    KIV_TRACE(h, 2, "inner");
    EXPECT_THAT(inner.texts(), ElementsAre("inner"));
  }
  KIV_TRACE(h, 1, "outer again");
  KIV_TRACE(h, 2, "inner level, now off");
  // The text "inner" is missing here because only the innermost capture's sink receives records.
  EXPECT_THAT(outer.texts(), ElementsAre("outer again"));
}

TEST_F(TraceTest, EnableStateIsPutBackAsItWas) {
  Kiv::TraceHandle a("Kept", false);
  a.levelEnabledIs(4, false);
  Kiv::TraceEnableState const before = Kiv::traceEnableState();
  Kiv::traceEnableIs("Kept/0");
  Kiv::TraceHandle born("Born", true);  // made after the state was taken, while a string rules
  EXPECT_EQ(levels(born), "-");
  Kiv::traceEnableStateIs(before);
  // "Kept/0" had turned the facility on, level 4's neighbour 5 off and level 0 on, so going back
  // means rewriting the facility flag and the level flags, not just dropping the string.
  EXPECT_FALSE(a.enabled());
  EXPECT_FALSE(a.levelFlag(4));
  EXPECT_TRUE(a.levelFlag(5));
  EXPECT_EQ(levels(born), "-");  // no string was in force before: it keeps what it has
}

TEST_F(TraceTest, TheStandardErrorSinkPrintsEnabledRecordsOneLineEach) {
  Kiv::TraceRecord record;
  record.facility = "HwEpoch";
  record.level = 0;
  record.text = "doInsertCardStatus: refused";
  record.enabled = true;
  Kiv::TraceSink const sink = Kiv::traceSinkStderr();
  ::testing::internal::CaptureStderr();
  sink(record);
  // The sink itself must look at this flag, since the coverage stream lets records of disabled
  // sites reach it.
  record.enabled = false;
  record.text = "not printed";
  sink(record);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HwEpoch/0 doInsertCardStatus: refused\n");
}

TEST_F(TraceTest, TheEnvironmentEnablesLevelsAndPrintsToStandardError) {
  Kiv::TraceHandle h("FromEnv", false);
  TraceCapture keepSink;  // puts the sink back afterwards
  ::unsetenv("KIV_TRACE");
  EXPECT_FALSE(Kiv::traceEnableFromEnvironment());
  EXPECT_FALSE(h.enabled());

  ::setenv("KIV_TRACE", "FromEnv/3", 1);
  ::testing::internal::CaptureStderr();
  // Besides applying the levels, this puts the standard error sink in place of the capture's, so
  // the output is looked for on standard error.
  bool const applied = Kiv::traceEnableFromEnvironment();
  KIV_TRACE(h, 3, "hello " << 3);
  KIV_TRACE(h, 4, "off");
  std::string const printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(applied);
  EXPECT_EQ(printed, "FromEnv/3 hello 3\n");

  ::setenv("KIV_TRACE", "FromEnv/12", 1);
  EXPECT_THROW(Kiv::traceEnableFromEnvironment(), Kiv::RangeException);
  ::unsetenv("KIV_TRACE");
  // The refused "FromEnv/12" has left the levels of the earlier value in force.
  EXPECT_EQ(levels(h), "3");
}

TEST_F(TraceTest, SitesTraceFromManyThreadsWhileLevelsChange) {
  Kiv::TraceHandle h("Threads", false);
  TraceCapture capture("Threads");
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop changes it while the thread runs; the handle is shared
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&h, t] {
      for (int i = 0; i < kEach; ++i) KIV_TRACE(h, t, "thread " << t << " record " << i);
    });
  }
  // Narrowing and widening the levels meanwhile is allowed; thread 0's level stays on throughout.
  for (int i = 0; i < 50; ++i) Kiv::traceEnableIs(i % 2 ? "Threads/0" : "Threads");
  for (std::thread& t : threads) t.join();

  // Levels 1 to 3 come and go with the timing, so only thread 0, tracing at level 0, has a count
  // that can be foretold: its 200 records.
  int fromThread0 = 0;
  for (Kiv::TraceRecord const& r : capture.records()) {
    EXPECT_TRUE(r.enabled);
    if (r.level == 0) ++fromThread0;
  }
  EXPECT_EQ(fromThread0, kEach);
}

}  // namespace
