// Card insertion end to end: the source of each card's epoch, the combination with the caller's
// epoch, the refusals and their traces. The hardware path runs fake tools written into a folder
// of the test's own, with digests computed here; the kernel command line is a file of the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <random>

#include "Brenvo/Cell.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "support/EpochWalk.h"
#include "support/FakeTools.h"
#include "support/PrefdlRecords.h"
#include "support/Recorders.h"
#include "support/TraceCapture.h"

using namespace HwEpoch;
using HwEpochTest::Log;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

using HwEpochTest::recordWithEpoch;

class CardInsertionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char root[] = "/tmp/insertion-tests-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    dir_ = root;
    // romgrab copies the folder's "record" into the file it is given; tagreader prints it.
    std::string const d = dir_.string();
    tool("flashrom", "#!/bin/sh\n: > '" + d + "/flashrom.ran'\n");
    tool("romgrab", "#!/bin/sh\n: > '" + d + "/romgrab.ran'\ncat '" + d + "/record' > \"$3\"\n");
    tool("tagreader", "#!/bin/sh\n: > '" + d + "/tagreader.ran'\ncat '" + d + "/record'\n");
    toolTableIs(tools_);
    cmdline("console=ttyS0 quiet\n");
    kernelCmdlinePathIs((dir_ / "cmdline").string());
    tempFileTemplateIs((dir_ / "veltorXXXXXX").string());
    Cell::cellIdIs(1);
  }
  void TearDown() override {
    toolTableReset();
    kernelCmdlinePathReset();
    tempFileTemplateReset();
    Cell::cellIdReset();
    fs::remove_all(dir_);
  }

  void tool(std::string const& name, std::string const& script) {
    fs::path const path = dir_ / name;
    HwEpochTest::writeFile(path, script);
    fs::permissions(path, fs::perms::owner_all);
    std::size_t const row = name == "flashrom" ? 0 : name == "romgrab" ? 1 : 2;
    tools_[row] = {path.string(), HwEpochTest::md5Of(script)};
  }
  void cmdline(std::string const& text) { HwEpochTest::writeFile(dir_ / "cmdline", text); }
  void hardwareRecord(std::string const& text) { HwEpochTest::writeFile(dir_ / "record", text); }
  bool ran(char const* tool) const { return fs::exists(dir_ / (std::string(tool) + ".ran")); }
  bool anyToolRan() const { return ran("flashrom") || ran("romgrab") || ran("tagreader"); }

  // Inserts and gives the level-0 traces it wrote (standard output is kept in `output`).
  Texts insert(char const* card, char const* hwEpoch) {
    Kiv::test::TraceCapture trace("HwEpoch/0");
    testing::internal::CaptureStdout();
    status->doInsertCardStatus(card, hwEpoch, store);
    output = testing::internal::GetCapturedStdout();
    return trace.texts();
  }
  Kiv::String8 epochOf(char const* card) const {
    CardStatus::Ptr c = status->card(card);
    return c ? c->hwEpoch() : Kiv::String8("<no card>");
  }

  fs::path dir_;
  ToolTable tools_;
  Status::Ptr status = statusFactory("status");
  PrefdlDir::Ptr store = new PrefdlDir("prefdl");
  std::string output;
};

}  // namespace

TEST_F(CardInsertionTest, StoreRecordAndCallersEpochCombine) {
  struct Case {
    char const* record;
    char const* argument;
    char const* epoch;
  };
  Case const cases[] = {
      {"01.05", "00.00", "01.00"},  // the record's major, minor 00
      {"01.05", "02.00", "02.00"},  // the caller's epoch is more restrictive
      {"01.05", "01.07", "01.07"},  // equal majors: the caller's text
      {"01.05", "", "01.00"},       // caller does not know: the record stands
      {nullptr, "01.00", "01.00"},  // no epoch field: major 0, the argument's text
      {nullptr, "", "00.00"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.record ? c.record : "no field") + " / " + c.argument);
    status = statusFactory("status");
    store = new PrefdlDir("prefdl");
    store->prefdlIs("Linecard3", c.record ? recordWithEpoch(c.record)
                                          : "0003"
                                            "21"
                                            "0001"
                                            "x"
                                            "00");
    insert("Linecard3", c.argument);
    EXPECT_EQ(epochOf("Linecard3"), Kiv::String8(c.epoch));
    EXPECT_EQ(status->systemHwEpoch(), Kiv::String8(c.epoch));
  }
  EXPECT_FALSE(anyToolRan());
}

TEST_F(CardInsertionTest, StorePathTracesTheRecord) {
  std::string const record = recordWithEpoch("01.05");
  store->prefdlIs("Linecard3", record);
  EXPECT_EQ(insert("Linecard3", "00.00"),
            (Texts{"doInsertCardStatus card Linecard3 hwEpoch=00.00 maxHwEpoch=02.00",
                   "doInsertCardStatus read Prefdl from hardware HwEpoch=1",
                   "doInsertCardStatus dump prefdl: " + record}));
  EXPECT_EQ(status->doGetRestrictionMode("Linecard3", "oldAclsTcam"),
            RestrictionStatus::Mode::enabled);
}

TEST_F(CardInsertionTest, BootLoaderProbeMakesEveryCardEpochTwo) {
  cmdline("console=ttyS0 Lirra=Lirra-pelu5 quiet\n");
  EXPECT_EQ(insert("Linecard9", "01.00").size(), 1u);  // no store entry needed
  EXPECT_EQ(epochOf("Linecard9"), Kiv::String8("02.00"));
  insert("FixedSystem", "");
  EXPECT_EQ(epochOf("FixedSystem"), Kiv::String8("02.00"));
  EXPECT_FALSE(anyToolRan());
}

TEST_F(CardInsertionTest, MalformedStoreRecordIsRefused) {
  store->prefdlIs("Linecard3",
                  "0003"
                  "11"
                  "0009"
                  "02.00");  // length runs past the end
  EXPECT_EQ(insert("Linecard3", "00.00").back(),
            "doInsertCardStatus error in getting HwEpoch from Prefdl!");
  EXPECT_EQ(status->cardSize(), 0u);
}

TEST_F(CardInsertionTest, OtherSupervisorTakesTheCallersWord) {
  insert("Supervisor2", "01.00");
  EXPECT_EQ(epochOf("Supervisor2"), Kiv::String8("01.00"));
  EXPECT_EQ(insert("Supervisor3", "").back(), "Could not determine HwEpoch of card=Supervisor3");
  EXPECT_EQ(status->card("Supervisor3"), nullptr);
  EXPECT_FALSE(anyToolRan());
}

TEST_F(CardInsertionTest, FixedSystemAndOwnSupervisorAreReadFromHardware) {
  hardwareRecord(recordWithEpoch("02.00"));
  for (char const* card : {"FixedSystem", "Supervisor1", "Supervisor12"}) {
    SCOPED_TRACE(card);
    Texts const traces = insert(card, "");
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[1], "doInsertCardStatus read Prefdl from hardware HwEpoch=2");
    EXPECT_EQ(traces[2], "doInsertCardStatus dump prefdl:" + recordWithEpoch("02.00"));
    EXPECT_EQ(epochOf(card), Kiv::String8("02.00"));
    EXPECT_NE(output.find("romgrab cmd="), std::string::npos);
  }
  EXPECT_TRUE(ran("romgrab"));
  EXPECT_FALSE(ran("flashrom"));
  // On supervisor 2 the same card is the other supervisor.
  Cell::cellIdIs(2);
  EXPECT_EQ(insert("Supervisor1", "").back(), "Could not determine HwEpoch of card=Supervisor1");
}

TEST_F(CardInsertionTest, HardwareFailuresAreTracedAndChangeNothing) {
  hardwareRecord(recordWithEpoch("01.00"));
  ToolTable bad = tools_;
  bad[1].md5->at(0) ^= 0xff;  // romgrab does not match
  toolTableIs(bad);
  EXPECT_EQ(insert("FixedSystem", "").back(),
            "__FUNCTION__: " + tools_[1].path + " hash does not match!");
  EXPECT_FALSE(anyToolRan());

  bad = tools_;
  bad[0].path = (dir_ / "missing").string();
  toolTableIs(bad);
  EXPECT_EQ(insert("FixedSystem", "").back(),
            "__FUNCTION__: " + bad[0].path + " hash does not match!");
  EXPECT_EQ(output, bad[0].path + " can't be opened.\n");

  toolTableIs(tools_);
  hardwareRecord("garbage");
  EXPECT_EQ(insert("FixedSystem", "").back(),
            "doInsertCardStatus error in getting HwEpoch from Prefdl!");
  EXPECT_EQ(status->cardSize(), 0u);
}

TEST_F(CardInsertionTest, EpochAboveMaxIsRefusedExceptInternational) {
  store->prefdlIs("Linecard3", recordWithEpoch("03.00"));
  EXPECT_EQ(insert("Linecard3", "").back(),
            "doInsertCardStatus card Linecard3hwEpoch greater than maxHwEpoch!");
  EXPECT_EQ(status->cardSize(), 0u);

  status->swiVariantIs(SwiVariant::international);
  insert("Linecard3", "");
  EXPECT_EQ(epochOf("Linecard3"), Kiv::String8("03.00"));
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("00.00"));
}

TEST_F(CardInsertionTest, RefusalLeavesAnExistingCardAsItWas) {
  store->prefdlIs("Linecard3", recordWithEpoch("01.00"));
  insert("Linecard3", "");
  U32 const v = status->card("Linecard3")->version();
  insert("Linecard3", "05.00");
  EXPECT_EQ(epochOf("Linecard3"), Kiv::String8("01.00"));
  EXPECT_EQ(status->card("Linecard3")->version(), v);
}

TEST_F(CardInsertionTest, InsertingTwiceCreatesAndAnnouncesOnce) {
  store->prefdlIs("Linecard3", recordWithEpoch("01.00"));
  auto log = std::make_shared<Log>();
  Kiv::Ptr<HwEpochTest::StatusRecorder> r = new HwEpochTest::StatusRecorder("status", log);
  r->watch(status);
  insert("Linecard3", "");
  Kiv::Ptr<HwEpochTest::CardRecorder> c = new HwEpochTest::CardRecorder("card", log);
  c->watch(status->card("Linecard3"));
  log->clear();
  insert("Linecard3", "");
  EXPECT_EQ(status->cardSize(), 1u);
  EXPECT_TRUE(log->empty()) << (*log)[0];
}

// Outside input that cannot be used is refused with a trace; nothing is inserted.
TEST_F(CardInsertionTest, UnusableInputIsRefused) {
  store->prefdlIs("Linecard3", recordWithEpoch("01.00"));
  EXPECT_EQ(insert("Linecard3", "x1.00").back(),
            "doInsertCardStatus card Linecard3 hwEpoch=x1.00 is not a hardware epoch!");
  EXPECT_EQ(insert("Linecard4", "").back(),
            "doInsertCardStatus card Linecard4 has no prefdl entry!");
  store = nullptr;
  EXPECT_EQ(insert("Linecard3", "").back(),
            "doInsertCardStatus card Linecard3 has no prefdl store!");
  EXPECT_EQ(status->cardSize(), 0u);

  store = new PrefdlDir("prefdl");
  store->prefdlIs("Linecard3", recordWithEpoch("01.00"));
  status->maxHwEpochIs("");
  EXPECT_EQ(insert("Linecard3", "").back(),
            "doInsertCardStatus card Linecard3 maxHwEpoch= is not a hardware epoch!");
  // maxHwEpoch raised past what the feature tables cover.
  status->maxHwEpochIs("05.00");
  store->prefdlDel("Linecard3");
  store->prefdlIs("Linecard3", recordWithEpoch("03.00"));
  EXPECT_EQ(insert("Linecard3", "").back(),
            "doInsertCardStatus card Linecard3 hwEpoch=03.00 is above the highest epoch the "
            "feature tables cover!");
  EXPECT_EQ(status->cardSize(), 0u);
}

TEST_F(CardInsertionTest, CardsEpochAndSystemEpochFollowRemoval) {
  store->prefdlIs("Linecard1", recordWithEpoch("01.00"));
  store->prefdlIs("Linecard2", recordWithEpoch("02.00"));
  insert("Linecard1", "");
  insert("Linecard2", "");
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("02.00"));
  EXPECT_TRUE(status->isAclTcamRestricted());
  status->doRemoveCardStatus("Linecard2");
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("01.00"));
  EXPECT_FALSE(status->isAclTcamRestricted());
}

// Whatever the other cards hold, a call that returns leaves the system epoch and the Status's
// modes matching the cards present: a card whose text is not an epoch is passed over, and a card
// with which no system epoch could be worked out is refused before anything changes.
TEST_F(CardInsertionTest, SystemEpochMatchesTheCardsAfterInsertion) {
  store->prefdlIs("Linecard1", recordWithEpoch("01.00"));
  status->cardIs("Linecard9")->hwEpochIs("garbage");
  insert("Linecard1", "");
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("01.00"));
  EXPECT_EQ(status->doGetRestrictionMode("Linecard1", "oldAclsTcam"),
            RestrictionStatus::Mode::enabled);
  EXPECT_EQ(status->feature("oldAclsTcam")->mode(), RestrictionStatus::Mode::enabled);

  // A card placed above the feature tables by other means: inserting another card would need a
  // system epoch no table covers.
  status->card("Linecard9")->hwEpochIs("03.00");
  store->prefdlIs("Linecard2", recordWithEpoch("02.00"));
  EXPECT_EQ(insert("Linecard2", "").back(),
            "doInsertCardStatus card Linecard2 leaves no system epoch: hardware epoch 03.00 is "
            "above 02.00, the highest epoch the feature tables cover");
  EXPECT_EQ(status->card("Linecard2"), nullptr);
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("01.00"));
}

// Through insertions that create cards and change them, up and down, among cards placed above
// maxHwEpoch and texts that are not epochs, with maxHwEpoch moving: each insertion sets the system
// epoch the card-by-card walk gives with the card at its epoch (in its place, or last when new),
// or refuses and changes nothing.
TEST_F(CardInsertionTest, SystemEpochMatchesTheCardByCardWalk) {
  char const* const epochs[] = {"00.00", "01.00", "01.02", "02.00", "02.05", "03.00"};
  char const* const maxima[] = {"02.00", "02.00", "01.00", "03.00"};
  std::mt19937 random(1226);
  auto pick = [&random](std::size_t n) { return std::size_t(random() % n); };
  for (int step = 0; step < 150; ++step) {
    // Supervisors other than this one (1) take the caller's epoch.
    Kiv::String8 const name = Kiv::format("Supervisor%zu", 2 + pick(8));
    Kiv::String8 const epoch = epochs[pick(std::size(epochs))];
    std::size_t const what = pick(10);
    if (what == 0) {
      status->maxHwEpochIs(maxima[pick(std::size(maxima))]);
      continue;
    }
    if (what == 1) {  // placed by other means
      status->cardIs(Kiv::format("Linecard%zu", pick(3)))
          ->hwEpochIs(pick(2) ? "03.00" : "notAnEpoch");
      continue;
    }
    // What the walk gives with the card in: the card is put there for the walk and taken back.
    CardStatus::Ptr const existing = status->card(name);
    Kiv::String8 const before = existing ? existing->hwEpoch() : Kiv::String8();
    status->cardIs(name)->hwEpochIs(epoch);
    bool throws = false;
    Kiv::String8 const expected = HwEpochTest::walkedSystemEpoch(*status, &throws);
    if (existing) {
      existing->hwEpochIs(before);
    } else {
      status->cardDel(name);
    }
    U32 major = 0;
    U32 minor = 0;
    tryParseEpoch(expected, &major, &minor);
    bool const refused = epochCmp(epoch, status->maxHwEpoch()) > 0 || throws ||
                         major > SwiMaxHwEpoch ||
                         (tryParseEpoch(epoch, &major, &minor) && major > SwiMaxHwEpoch);
    status->systemHwEpochIs("");  // so the result shows whole, minor included
    insert(name.charPtr(), epoch.charPtr());
    if (refused) {
      EXPECT_EQ(status->systemHwEpoch(), Kiv::String8()) << "step " << step;
      EXPECT_EQ(epochOf(name.charPtr()), existing ? before : Kiv::String8("<no card>"))
          << "step " << step;
    } else {
      EXPECT_EQ(status->systemHwEpoch(), expected) << "step " << step;
      EXPECT_EQ(epochOf(name.charPtr()), epoch) << "step " << step;
    }
  }
}

// Every record, from the hardware, the store or a refusal, names the procedure as its function.
TEST_F(CardInsertionTest, TracesNameTheProcedure) {
  hardwareRecord(recordWithEpoch("01.00"));
  store->prefdlIs("Linecard3", "0003zz");
  Kiv::test::TraceCapture trace("HwEpoch/0");
  testing::internal::CaptureStdout();
  status->doInsertCardStatus("FixedSystem", "", store);
  status->doInsertCardStatus("Linecard3", "", store);
  status->doInsertCardStatus("Linecard4", "", store);
  HwEpochTest::writeFile(dir_ / "romgrab", "#!/bin/sh\n# no longer the verified tool\n");
  status->doInsertCardStatus("FixedSystem", "", store);
  testing::internal::GetCapturedStdout();
  std::vector<Kiv::TraceRecord> const records = trace.records();
  ASSERT_GE(records.size(), 8u);
  for (Kiv::TraceRecord const& r : records)
    EXPECT_STREQ(r.function, "doInsertCardStatus") << r.text;
}

// A reactor that changes another card while it hears of the new one: the system epoch still
// follows every card present once the call returns.
TEST_F(CardInsertionTest, SystemEpochFollowsWhatReactorsChangeDuringInsertion) {
  class Raiser : public HwEpochTest::StatusRecorder {
   public:
    using StatusRecorder::onCard;
    using StatusRecorder::StatusRecorder;
    void onCard(Kiv::Name n) override {
      StatusRecorder::onCard(n);
      if (n == Kiv::Name("Linecard1")) notifier()->card("Linecard9")->hwEpochIs("02.00");
    }
  };
  auto log = std::make_shared<Log>();
  status->cardIs("Linecard9")->hwEpochIs("00.00");
  Kiv::Ptr<Raiser> raiser = new Raiser("raiser", log);
  raiser->watch(status);
  store->prefdlIs("Linecard1", recordWithEpoch("01.00"));
  insert("Linecard1", "");
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("02.00"));
  EXPECT_EQ(status->getMaxCardEpoch(), Kiv::String8("02.00"));
}
