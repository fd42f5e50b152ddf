// A scalar of each registry built-in (bool, Kiv::String8, Kiv::U32, an enumeration), added as a
// row to the tables of Status and PrefdlInfo in a test build of the library and nowhere else,
// seen in every layer: the accessors and their reactors, the registry, the generic interface's
// read and write, replication of the whole state and of live changes, and the state lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HwEpoch/StateLines.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/Recorders.h"
#include "support/ReplicaState.h"

namespace {

using HwEpoch::PrefdlDir;
using HwEpoch::PrefdlInfo;
using HwEpoch::Status;
using HwEpoch::SwiVariant;
using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

// One changed value of each test row, the same for both types.
template <class T>
void setTestRows(T& e) {
  // Every value differs from the one the row starts with (false, an empty string, 0, unknown), so
  // each setter makes a real change and a layer that drops one row is seen. The order of the calls
  // matters too: the reactor test expects its log in this order.
  e.testFlagIs(true);
  e.testTextIs("probe");
  e.testCountIs(70000);
  e.testVariantIs(SwiVariant::us);
}

// Holds the same four values as setTestRows, so the two change together. The checks are non-fatal:
// one wrong row does not hide the others.
template <class T>
void expectTestRowsSet(T const& e) {
  EXPECT_TRUE(e.testFlag());
  EXPECT_EQ(e.testText(), "probe");
  EXPECT_EQ(e.testCount(), 70000u);
  EXPECT_EQ(e.testVariant(), SwiVariant::us);
}

// T::NotifieeConst picks the reactor interface of the type under test, so one recorder serves
// Status and PrefdlInfo.
template <class T>
class TestRowsRecorder : public HwEpochTest::LoggingReactor<typename T::NotifieeConst> {
 public:
  using HwEpochTest::LoggingReactor<typename T::NotifieeConst>::LoggingReactor;
  // `this->` is needed because note() comes from a base that depends on T; without it the name is
  // not looked up there.
  void onTestFlag() override { this->note("onTestFlag"); }
  void onTestText() override { this->note("onTestText"); }
  void onTestCount() override { this->note("onTestCount"); }
  void onTestVariant() override { this->note("onTestVariant"); }
};

template <class T>
class TableRowTest : public ::testing::Test {
 protected:
  static Kiv::Ptr<T> make() {
    // The two types are made differently, and `if constexpr` drops the branch of the other type,
    // whose pointer would not convert to Kiv::Ptr<T>.
    if constexpr (std::is_same_v<T, Status>) {
      return HwEpoch::statusFactory("status");
    } else {
      return new PrefdlInfo("Linecard3", "record");
    }
  }
};
using Types = ::testing::Types<Status, PrefdlInfo>;
TYPED_TEST_SUITE(TableRowTest, Types);

TYPED_TEST(TableRowTest, AccessorsStartAtTheInitialValuesAndSettersTellTheReactors) {
  Kiv::Ptr<TypeParam> e = TestFixture::make();
  EXPECT_FALSE(e->testFlag());
  EXPECT_EQ(e->testText(), "");
  EXPECT_EQ(e->testCount(), 0u);
  EXPECT_EQ(e->testVariant(), SwiVariant::unknown);

  auto log = std::make_shared<HwEpochTest::Log>();
  Kiv::Ptr<TestRowsRecorder<TypeParam>> r = new TestRowsRecorder<TypeParam>("e", log);
  // The reactor has to be attached before the setters run, or their callbacks would be missed.
  // Attaching adds nothing to the log, as the exact comparison below shows.
  r->watch(e);
  setTestRows(*e);
  setTestRows(*e);  // the values it holds: nothing changes
  expectTestRowsSet(*e);
  // Two rounds of four setters leave four entries, not eight.
  EXPECT_EQ(*log,
            (HwEpochTest::Log{"e.onTestFlag", "e.onTestText", "e.onTestCount", "e.onTestVariant"}));
}

TYPED_TEST(TableRowTest, TheRegistryHasEachRowWithItsIdAndType) {
  Kiv::KivType const* t = TypeParam::_fwkType();
  struct Row {
    char const* name;
    Kiv::KivType const* type;
  };
  // The test rows are appended, so their ids follow the last id of each type's own table: 410
  // gives 411 for Status, 258 gives 259 for PrefdlInfo. Row i has id first + i, so testCount (i =
  // 2) is 413 or 261. A row added to either table before them shifts these numbers.
  Kiv::AttributeId const first = std::is_same_v<TypeParam, Status> ? 411 : 259;
  Row const rows[] = {{"testFlag", Kiv::Builtin<bool>::_fwkType()},
                      {"testText", Kiv::Builtin<Kiv::String8>::_fwkType()},
                      {"testCount", Kiv::Builtin<unsigned int>::_fwkType()},
                      {"testVariant", HwEpoch::_fwkType_SwiVariant()}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // A missing attribute ends the test here, before the pointer is used.
    Kiv::KivAttr const* a = t->scope()->attrNamed(rows[i].name);
    ASSERT_NE(a, nullptr) << rows[i].name;
    EXPECT_EQ(a->id(), first + i) << rows[i].name;
    EXPECT_EQ(a->attrType(), rows[i].type) << rows[i].name;
    EXPECT_EQ(HwEpoch::flagSetLetter(*a), 'S') << rows[i].name;
    // The handle looked up by id must be the very object the scope holds, not an equal copy.
    EXPECT_EQ(TypeParam::_Type::kivAttrHandle(first + i).ptr(), a) << rows[i].name;
  }
}

TYPED_TEST(TableRowTest, TheGenericInterfaceWritesAndReadsEachRow) {
  Kiv::Ptr<TypeParam> e = TestFixture::make();
  GenericIf::Ptr const gi = TypeParam::_fwkType()->genericIf_(e.ptr(), false);
  // Turns the attribute's name into its id and runs one operation; a read leaves the value null
  // and uses the result.
  auto op = [&](char const* name, Op::OpId code, GenericIf::Ptr value = nullptr) {
    return gi->attributeOp({gi->attributeId(name), code}, nullptr, value);
  };
  op("testFlag", Op::kWrite, Kiv::boolValue(true));
  op("testText", Op::kWrite, Kiv::stringValue("probe"));
  op("testCount", Op::kWrite, Kiv::u32Value(70000));
  op("testVariant", Op::kWrite, Kiv::ValueIfOf<SwiVariant>::make(SwiVariant::us, false));
  // The writes are checked through the typed accessors first, so a mistake shared by the generic
  // write and read cannot cancel itself out.
  expectTestRowsSet(*e);

  EXPECT_TRUE(Kiv::valueAs<bool>(*op("testFlag", Op::kRead), Kiv::Builtin<bool>::_fwkType()));
  EXPECT_EQ(Kiv::valueAs<Kiv::String8>(*op("testText", Op::kRead),
                                       Kiv::Builtin<Kiv::String8>::_fwkType()),
            "probe");
  EXPECT_EQ(
      Kiv::valueAs<Kiv::U32>(*op("testCount", Op::kRead), Kiv::Builtin<unsigned int>::_fwkType()),
      70000u);
  EXPECT_EQ(Kiv::valueAs<SwiVariant>(*op("testVariant", Op::kRead), HwEpoch::_fwkType_SwiVariant()),
            SwiVariant::us);
}

TYPED_TEST(TableRowTest, TheStateLinesShowEachRow) {
  Kiv::Ptr<TypeParam> e = TestFixture::make();
  setTestRows(*e);
  HwEpoch::StateLines const lines = HwEpoch::stateLinesOf(*e);
  EXPECT_EQ(lines.at("testFlag").text, "true");
  // A string is shown in quotes, while the enumeration below appears as its bare enumerator name.
  EXPECT_EQ(lines.at("testText").text, "'probe'");
  EXPECT_EQ(lines.at("testCount").text, "70000");
  // The line also carries the typed value; std::get throws if it holds another type than U32.
  EXPECT_EQ(std::get<Kiv::U32>(lines.at("testCount").data), 70000u);
  EXPECT_EQ(lines.at("testVariant").text, "us");
}

TEST(TableRowReplicationTest, AStatusReplicaGetsTheRowsAnnouncedAndChangedLive) {
  Status::Ptr s = HwEpoch::statusFactory("status");
  // Set before the pair exists, so these two values reach the replica with the first announcement
  // rather than as changes.
  s->testTextIs("before");
  s->testCountIs(3);
  ReplicaTest::Pair p(s);
  p.pump();
  ASSERT_NE(p.replica(), nullptr);
  EXPECT_EQ(p.replica()->testText(), "before");
  EXPECT_EQ(p.replica()->testCount(), 3u);

  setTestRows(*s);
  p.pump();
  expectTestRowsSet(*p.replica());
  // Comparing the whole state also catches a row change that disturbs some other attribute of the
  // replica.
  EXPECT_EQ(ReplicaTest::stateOf(*p.replica()), ReplicaTest::stateOf(*s));
}

TEST(TableRowReplicationTest, APrefdlEntrysReplicaGetsTheRowsChangedLive) {
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> sourceLog = new Kiv::NboAttrLog(a), replicaLog = new Kiv::NboAttrLog(b);
  PrefdlDir::Ptr store = new PrefdlDir("prefdl");
  // The directory is announced while still empty, so the entry made next reaches the replica as a
  // live change of a bound collection.
  AttrLogTest::bind(*store, sourceLog->out())->doSerializeOrphan();
  Kiv::Ptr<PrefdlInfo> entry = store->prefdlIs("Linecard3", "record");
  auto settle = [&] {
    // Runs until neither side has work: the source is asked to resume in those rounds where the
    // replica had no input, and the loop ends when both answer no.
    while (replicaLog->processInput() > 0 || sourceLog->resumeFlowOuts()) {
    }
  };
  settle();
  ASSERT_EQ(replicaLog->demuxer().roots().size(), 1u);
  auto* replica = dynamic_cast<PrefdlDir*>(replicaLog->demuxer().roots()[0].ptr());
  ASSERT_NE(replica, nullptr);
  ASSERT_NE(replica->prefdl("Linecard3"), nullptr);
  // Still the initial value, which shows that the values checked below come from the later
  // changes.
  EXPECT_EQ(replica->prefdl("Linecard3")->testCount(), 0u);

  setTestRows(*entry);
  settle();
  expectTestRowsSet(*replica->prefdl("Linecard3"));
  EXPECT_EQ(replicaLog->recordErrors(), 0u);
}

}  // namespace
