// The generic interface of a Status: one set of behaviour checks run through the typed API and
// through the generic one (`attributeOp` by id), then what only the generic interface has: its
// refusals, its iterators and its change events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "support/Failure.h"
#include "support/PrefdlRecords.h"

using namespace HwEpoch;
using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;
using Mode = RestrictionStatus::Mode;

namespace {

using HwEpochTest::recordWithEpoch;

GenericIf::Ptr statusIf(Status::Ptr const& s, bool isConst = false) {
  return Status::_fwkType()->genericIf_(s.ptr(), isConst);
}

GenericIf::Ptr entryValue(EpochTableMapEntry const& e) {
  return EpochTableMapEntry::GenericIf_::GenericIf_Is(e, false);
}

template <class T>
T as(GenericIf::Ptr const& v, Kiv::Ptr<Kiv::KivType const> const& t) {
  EXPECT_TRUE(v);
  return Kiv::valueAs<T>(*v, t);
}

Kiv::String8 asString(GenericIf::Ptr const& v) {
  return as<Kiv::String8>(v, Kiv::Builtin<Kiv::String8>::_fwkType());
}
bool asBool(GenericIf::Ptr const& v) {
  return as<bool>(v, Kiv::Builtin<bool>::_fwkType());
}
U32 asU32(GenericIf::Ptr const& v) {
  return as<U32>(v, Kiv::Builtin<unsigned int>::_fwkType());
}
Mode asMode(GenericIf::Ptr const& v) {
  return as<Mode>(v, RestrictionStatus::_fwkType_Mode());
}

// --- One checker, two drivers ----------------------------------------------------------------

// What the checks do to a Status, through one of the two APIs.
class StatusDriver {
 public:
  virtual ~StatusDriver() = default;
  virtual Kiv::String8 string(char const* attribute) = 0;
  virtual bool flag(char const* attribute) = 0;
  virtual void configFileIs(Kiv::String8 const& v) = 0;
  virtual void initializedIs(bool v) = 0;
  virtual Mode tableMap(EpochTableMapEntry const& key) = 0;
  virtual void tableMapIs(EpochTableMapEntry const& key, Mode mode) = 0;
  virtual Mode tableMapDel(EpochTableMapEntry const& key) = 0;
  virtual bool tableMapContains(EpochTableMapEntry const& key) = 0;
  virtual std::size_t tableMapSize() = 0;
  virtual std::vector<EpochTableMapEntry> tableMapKeys() = 0;
  virtual std::size_t cardCount() = 0;
  virtual bool hasCard(Kiv::Name const& name) = 0;
  virtual void doInsertCardStatus(Kiv::String8 card, Kiv::String8 epoch,
                                  PrefdlDir::Ptr const& dir) = 0;
  virtual void doRemoveCardStatus(Kiv::String8 card) = 0;
  virtual Mode doGetRestrictionMode(Kiv::String8 card, Kiv::String8 feature) = 0;
  virtual Kiv::String8 getCardHwEpoch(Kiv::String8 card) = 0;
  virtual bool isAclTcamRestricted() = 0;
};

class TypedDriver : public StatusDriver {
 public:
  explicit TypedDriver(Status::Ptr s) : s_(std::move(s)) {}
  Kiv::String8 string(char const* attribute) override {
    std::string const a = attribute;
    if (a == "maxHwEpoch") return s_->maxHwEpoch();
    if (a == "systemHwEpoch") return s_->systemHwEpoch();
    if (a == "swiFlavor") return s_->swiFlavor();
    return s_->configFile();
  }
  bool flag(char const* attribute) override {
    std::string const a = attribute;
    if (a == "initialized") return s_->initialized();
    return s_->serviceAclEnabled();
  }
  void configFileIs(Kiv::String8 const& v) override { s_->configFileIs(v); }
  void initializedIs(bool v) override { s_->initializedIs(v); }
  Mode tableMap(EpochTableMapEntry const& key) override { return s_->tableMap(key); }
  void tableMapIs(EpochTableMapEntry const& key, Mode mode) override { s_->tableMapIs(key, mode); }
  Mode tableMapDel(EpochTableMapEntry const& key) override { return s_->tableMapDel(key); }
  bool tableMapContains(EpochTableMapEntry const& key) override {
    for (auto it = s_->tableMapIterator(); it; ++it) {
      if (it->key() == key) return true;
    }
    return false;
  }
  std::size_t tableMapSize() override { return s_->tableMapSize(); }
  std::vector<EpochTableMapEntry> tableMapKeys() override {
    std::vector<EpochTableMapEntry> keys;
    for (auto it = s_->tableMapIterator(); it; ++it) keys.push_back(it->key());
    return keys;
  }
  std::size_t cardCount() override { return s_->cardSize(); }
  bool hasCard(Kiv::Name const& name) override { return s_->card(name) != nullptr; }
  void doInsertCardStatus(Kiv::String8 card, Kiv::String8 epoch,
                          PrefdlDir::Ptr const& dir) override {
    s_->doInsertCardStatus(card, epoch, dir);
  }
  void doRemoveCardStatus(Kiv::String8 card) override { s_->doRemoveCardStatus(card); }
  Mode doGetRestrictionMode(Kiv::String8 card, Kiv::String8 feature) override {
    return s_->doGetRestrictionMode(card, feature);
  }
  Kiv::String8 getCardHwEpoch(Kiv::String8 card) override { return s_->getCardHwEpoch(card); }
  bool isAclTcamRestricted() override { return s_->isAclTcamRestricted(); }

 private:
  Status::Ptr s_;
};

class GenericDriver : public StatusDriver {
 public:
  explicit GenericDriver(Status::Ptr const& s) : gi_(statusIf(s)) {}
  Kiv::String8 string(char const* attribute) override { return asString(read(attribute)); }
  bool flag(char const* attribute) override { return asBool(read(attribute)); }
  void configFileIs(Kiv::String8 const& v) override {
    EXPECT_FALSE(op("configFile", Op::kWrite, nullptr, Kiv::stringValue(v)));
  }
  void initializedIs(bool v) override {
    EXPECT_FALSE(op("initialized", Op::kWrite, nullptr, Kiv::boolValue(v)));
  }
  Mode tableMap(EpochTableMapEntry const& key) override {
    return asMode(op("tableMap", Op::kRead, entryValue(key)));
  }
  void tableMapIs(EpochTableMapEntry const& key, Mode mode) override {
    Mode m = mode;
    GenericIf::Ptr v = RestrictionStatus::_fwkType_Mode()->genericIf(&m, false);
    EXPECT_FALSE(op("tableMap", Op::kWrite, entryValue(key), v));
  }
  Mode tableMapDel(EpochTableMapEntry const& key) override {
    return asMode(op("tableMap", Op::kRemove, entryValue(key)));
  }
  bool tableMapContains(EpochTableMapEntry const& key) override {
    return asBool(op("tableMap", Op::kContains, entryValue(key)));
  }
  std::size_t tableMapSize() override { return asU32(op("tableMap", Op::kCount)); }
  std::vector<EpochTableMapEntry> tableMapKeys() override {
    std::vector<EpochTableMapEntry> keys;
    for (auto it = gi_->attributeIteratorConst(gi_->attributeId("tableMap")); it; ++it) {
      keys.push_back(Kiv::valueAs<EpochTableMapEntry>(*it.key(), EpochTableMapEntry::_fwkType()));
    }
    return keys;
  }
  std::size_t cardCount() override { return asU32(op("card", Op::kCount)); }
  bool hasCard(Kiv::Name const& name) override {
    return asBool(op("card", Op::kContains, Kiv::nameValue(name)));
  }
  void doInsertCardStatus(Kiv::String8 card, Kiv::String8 epoch,
                          PrefdlDir::Ptr const& dir) override {
    GenericIf::Ptr d = dir ? PrefdlDir::_fwkType()->genericIf_(dir.ptr(), false) : nullptr;
    call("doInsertCardStatus", {Kiv::stringValue(card), Kiv::stringValue(epoch), d});
  }
  void doRemoveCardStatus(Kiv::String8 card) override {
    call("doRemoveCardStatus", {Kiv::stringValue(card)});
  }
  Mode doGetRestrictionMode(Kiv::String8 card, Kiv::String8 feature) override {
    return asMode(
        call("doGetRestrictionMode", {Kiv::stringValue(card), Kiv::stringValue(feature)}));
  }
  Kiv::String8 getCardHwEpoch(Kiv::String8 card) override {
    return asString(call("getCardHwEpoch", {Kiv::stringValue(card)}));
  }
  bool isAclTcamRestricted() override { return asBool(call("isAclTcamRestricted", {})); }

 private:
  GenericIf::Ptr op(char const* attribute, Op::OpId code, GenericIf::PtrConst index = nullptr,
                    GenericIf::Ptr value = nullptr) {
    return gi_->attributeOp({gi_->attributeId(attribute), code}, index, value);
  }
  GenericIf::Ptr read(char const* attribute) { return op(attribute, Op::kRead); }
  GenericIf::Ptr call(char const* procedure, std::initializer_list<GenericIf::Ptr> args) {
    return op(procedure, Op::kRead, GenericIf::List_::listIs(args));
  }
  GenericIf::Ptr gi_;
};

using DriverFactory = std::function<std::unique_ptr<StatusDriver>(Status::Ptr const&)>;

class StatusBehaviour : public ::testing::TestWithParam<DriverFactory> {
 protected:
  Status::Ptr status_ = statusFactory("status");
  std::unique_ptr<StatusDriver> d_ = GetParam()(status_);
};

TEST_P(StatusBehaviour, StartsWithTheDefaultsAndTheFullTableMap) {
  EXPECT_EQ(d_->string("maxHwEpoch"), "02.00");
  EXPECT_EQ(d_->string("systemHwEpoch"), "00.00");
  EXPECT_EQ(d_->string("swiFlavor"), "DEFAULT");
  EXPECT_TRUE(d_->flag("initialized"));
  EXPECT_TRUE(d_->flag("serviceAclEnabled"));
  EXPECT_EQ(d_->tableMapSize(), 30u);
  EXPECT_FALSE(d_->isAclTcamRestricted());
}

TEST_P(StatusBehaviour, WritesTheWritableScalars) {
  d_->configFileIs("/tmp/other.json");
  d_->initializedIs(false);
  EXPECT_EQ(status_->configFile(), "/tmp/other.json");
  EXPECT_EQ(d_->string("configFile"), "/tmp/other.json");
  EXPECT_FALSE(d_->flag("initialized"));
}

TEST_P(StatusBehaviour, StoresReadsAndRemovesMapEntries) {
  EpochTableMapEntry const absent(SwiVariant::unknown, 9, EpochFeature::loopGuard);
  EXPECT_EQ(d_->tableMap(absent), Mode::unknown);
  EXPECT_FALSE(d_->tableMapContains(absent));
  EXPECT_EQ(d_->tableMapDel(absent), Mode::unknown);

  d_->tableMapIs(absent, Mode::disabled);
  EXPECT_EQ(d_->tableMapSize(), 31u);
  EXPECT_TRUE(d_->tableMapContains(absent));
  EXPECT_EQ(d_->tableMap(absent), Mode::disabled);
  EXPECT_EQ(d_->tableMapDel(absent), Mode::disabled);
  EXPECT_EQ(d_->tableMapSize(), 30u);
  EXPECT_FALSE(d_->tableMapContains(absent));
}

TEST_P(StatusBehaviour, WalksTheMapInKeyOrder) {
  std::vector<EpochTableMapEntry> const keys = d_->tableMapKeys();
  ASSERT_EQ(keys.size(), 30u);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
}

TEST_P(StatusBehaviour, InsertsQueriesAndRemovesCards) {
  PrefdlDir::Ptr dir = new PrefdlDir("prefdl");
  dir->prefdlIs("Linecard3", recordWithEpoch("01.05"));
  d_->doInsertCardStatus("Linecard3", "", dir);
  EXPECT_EQ(d_->cardCount(), 1u);
  EXPECT_TRUE(d_->hasCard("Linecard3"));
  EXPECT_FALSE(d_->hasCard("Linecard4"));
  EXPECT_EQ(d_->getCardHwEpoch("Linecard3"), "01.00");
  EXPECT_EQ(d_->string("systemHwEpoch"), "01.00");
  EXPECT_EQ(d_->doGetRestrictionMode("Linecard3", "privateVlan"),
            status_->doGetRestrictionMode("Linecard3", "privateVlan"));
  EXPECT_NE(d_->doGetRestrictionMode("Linecard3", "privateVlan"), Mode::unknown);
  EXPECT_EQ(d_->doGetRestrictionMode("Linecard9", "privateVlan"), Mode::unknown);

  d_->doRemoveCardStatus("Linecard3");
  EXPECT_EQ(d_->cardCount(), 0u);
  EXPECT_EQ(d_->getCardHwEpoch("Linecard3"), "");
}

TEST_P(StatusBehaviour, InsertsACardWithoutAPrefdlDirectory) {
  // Another supervisor takes the caller's epoch; no directory is needed.
  d_->doInsertCardStatus("Supervisor2", "01.00", nullptr);
  EXPECT_EQ(d_->getCardHwEpoch("Supervisor2"), "01.00");
}

INSTANTIATE_TEST_SUITE_P(Drivers, StatusBehaviour,
                         ::testing::Values(DriverFactory([](Status::Ptr const& s) {
                                             return std::make_unique<TypedDriver>(s);
                                           }),
                                           DriverFactory([](Status::Ptr const& s) {
                                             return std::make_unique<GenericDriver>(s);
                                           })),
                         [](auto const& p) { return p.index == 0 ? "Typed" : "Generic"; });

// --- Refusals --------------------------------------------------------------------------------

using Kiv::test::failure;

struct Refusal {
  char const* what;
  Kiv::AttributeId id;
  Op::OpId code;
  bool constInterface;
  std::function<GenericIf::Ptr()> index;
  std::function<GenericIf::Ptr()> value;
  Kiv::U32 exceptionId;
  char const* text;
};

GenericIf::Ptr none() {
  return nullptr;
}
std::function<GenericIf::Ptr()> args(std::vector<char const*> texts) {
  return [texts] {
    GenericIf::List_::Ptr l = GenericIf::List_::listIs({});
    for (char const* t : texts) l->push(t ? Kiv::stringValue(t) : nullptr);
    return GenericIf::Ptr(l);
  };
}
std::function<GenericIf::Ptr()> str(char const* t) {
  return [t] { return Kiv::stringValue(t); };
}
GenericIf::Ptr entry() {
  return entryValue({});
}

class StatusRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(StatusRefusals, RaiseTheNamedExceptionAndChangeNothing) {
  Refusal const& r = GetParam();
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const gi = statusIf(s, r.constInterface);
  Kiv::U32 const version = s->version();
  auto const [id, text] = failure([&] { gi->attributeOp({r.id, r.code}, r.index(), r.value()); });
  EXPECT_EQ(id, r.exceptionId);
  EXPECT_EQ(text, r.text);
  EXPECT_EQ(s->version(), version);
  EXPECT_EQ(s->configFile(), "/etc/hwepoch.json");
  EXPECT_EQ(s->tableMapSize(), 30u);
}

constexpr char kConst[] = "attempting to modify a const instance";

INSTANTIATE_TEST_SUITE_P(
    Table, StatusRefusals,
    ::testing::Values(
        Refusal{"ConstWrite", 386, 128, true, none, str("x"), Kiv::kConstExceptionId, kConst},
        Refusal{"ConstMapWrite", 400, 129, true, entry, none, Kiv::kConstExceptionId, kConst},
        Refusal{"ConstUnownedId", 7777, 128, true, none, none, Kiv::kConstExceptionId, kConst},
        // The const refusal comes before every other one, whatever the kind of attribute.
        Refusal{"ConstIndexedWrite", 387, 128, true, str("x"), str("x"), Kiv::kConstExceptionId,
                kConst},
        Refusal{"ConstCollectionWrite", 392, 128, true, none, none, Kiv::kConstExceptionId, kConst},
        Refusal{"ConstProcedureWrite", 396, 128, true, args({}), none, Kiv::kConstExceptionId,
                kConst},
        Refusal{"ConstInheritedWrite", 258, 129, true, none, none, Kiv::kConstExceptionId, kConst},
        Refusal{"ConstChangingProcedure", 399, 0, true, args({}), none, Kiv::kConstExceptionId,
                kConst},
        Refusal{"IndexForScalar", 387, 0, false, str("x"), none, Kiv::kBadIndexAttrExceptionId,
                "swiVersionFile"},
        Refusal{"ReadOnlyWrite", 389, 128, false, none, str("03.00"),
                Kiv::kOpNotSupportedExceptionId, "maxHwEpoch"},
        Refusal{"ScalarCode", 386, 1, false, none, none, Kiv::kOpNotSupportedExceptionId,
                "configFile"},
        Refusal{"NullWrite", 386, 128, false, none, none, Kiv::kTypeExceptionId, "configFile"},
        Refusal{"IllTypedWrite", 409, 128, false, none, str("yes"), Kiv::kTypeExceptionId,
                "String"},
        Refusal{"CardWrite", 392, 128, false, none, none, Kiv::kOpNotSupportedExceptionId, "card"},
        Refusal{"CardRemove", 392, 129, false, none, none, Kiv::kOpNotSupportedExceptionId, "card"},
        Refusal{"CardNullKey", 392, 0, false, none, none, Kiv::kTypeExceptionId, "name"},
        Refusal{"MapNullKey", 400, 0, false, none, none, Kiv::kTypeExceptionId, "kiv_index"},
        Refusal{"MapNullValue", 400, 128, false, entry, none, Kiv::kTypeExceptionId, "tableMap"},
        Refusal{"MapCode", 400, 130, false, entry, none, Kiv::kOpNotSupportedExceptionId,
                "tableMap"},
        Refusal{"ProcedureNoList", 396, 0, false, none, none, Kiv::kTypeExceptionId,
                "Kiv::GenericIf::List_"},
        Refusal{"ProcedureNotAList", 396, 0, false, str("x"), none, Kiv::kTypeExceptionId,
                "Kiv::GenericIf::List_"},
        Refusal{"ProcedureEmpty", 396, 0, false, args({}), none, Kiv::kTypeExceptionId, "cardName"},
        Refusal{"ProcedureOneShort", 396, 0, false, args({"Linecard3"}), none,
                Kiv::kTypeExceptionId, "featureName"},
        Refusal{"ProcedureNullArgument", 396, 0, false, args({"Linecard3", nullptr}), none,
                Kiv::kTypeExceptionId, "featureName"},
        Refusal{"ProcedureSurplus", 396, 0, false, args({"a", "b", "c"}), none,
                Kiv::kUnknownArgExceptionId, "doGetRestrictionMode"},
        // A list of the wrong length is read in order before its surplus is refused.
        Refusal{"ProcedureNullBeforeSurplus", 396, 0, false, args({nullptr, "b", "c"}), none,
                Kiv::kTypeExceptionId, "cardName"},
        Refusal{"ProcedureWithoutParameters", 398, 0, false, args({"a"}), none,
                Kiv::kUnknownArgExceptionId, "getMaxCardEpoch"},
        Refusal{"ProcedureCode", 410, 1, false, args({}), none, Kiv::kOpNotSupportedExceptionId,
                "handleInitialized"},
        Refusal{"IllTypedArgument", 408, 0, false, args({"us", "x"}), none, Kiv::kTypeExceptionId,
                "String"},
        Refusal{"UnknownId", 7777, 0, false, none, none, Kiv::kUnknownAttrExceptionId, "7777"}),
    [](auto const& p) { return std::string(p.param.what); });

TEST(StatusGenericIf, AnswersIdsOfItsOwnAndInheritedAttributes) {
  GenericIf::Ptr const gi = statusIf(statusFactory("status"));
  EXPECT_EQ(gi->attributeId("feature"), 258u);
  EXPECT_EQ(gi->attributeId("configFile"), 386u);
  EXPECT_EQ(gi->attributeId("handleInitialized"), 410u);
  EXPECT_EQ(gi->attributeId("name"), Kiv::kEntityNameAttrId);
  auto const [id, text] = failure([&] { gi->attributeId("noSuchAttribute"); });
  EXPECT_EQ(id, Kiv::kUnknownAttrExceptionId);
}

TEST(StatusGenericIf, ReadsCollectionsByKey) {
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const gi = statusIf(s);
  EXPECT_EQ(asU32(gi->attributeOp({392, Op::kCount}, nullptr, nullptr)), 0u);
  EXPECT_FALSE(gi->attributeOp({392, Op::kRead}, Kiv::nameValue("Linecard3"), nullptr));
  EXPECT_FALSE(asBool(gi->attributeOp({392, Op::kContains}, Kiv::nameValue("Linecard3"), nullptr)));

  CardStatus::Ptr const card = s->cardIs("Linecard3");
  U32 const lookups = s->lookups();
  GenericIf::Ptr const member =
      gi->attributeOp({392, Op::kRead}, Kiv::nameValue("Linecard3"), nullptr);
  ASSERT_TRUE(member);
  EXPECT_EQ(s->lookups(), lookups + 1);
  EXPECT_EQ(member->type(), CardStatus::_fwkType());
  EXPECT_EQ(member->voidPtrIs(CardStatus::_fwkType()), card.ptr());
  EXPECT_EQ(asU32(gi->attributeOp({392, Op::kVersion}, nullptr, nullptr)), s->version());
  // The feature members, through the inherited collection.
  EXPECT_EQ(asU32(gi->attributeOp({258, Op::kCount}, nullptr, nullptr)), s->featureSize());
}

TEST(StatusGenericIf, HandsOutValuesWithItsConstFlag) {
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const v = statusIf(s, true)->attributeOp({389, Op::kRead}, nullptr, nullptr);
  EXPECT_TRUE(v->isConst());
  EXPECT_EQ(v->strRep(), "'02.00'");
  EXPECT_FALSE(statusIf(s, false)->attributeOp({389, Op::kRead}, nullptr, nullptr)->isConst());
}

TEST(StatusGenericIf, TakesItsOwnTypeAndAncestorsOnly) {
  CardStatus::Ptr const card = new CardStatus("Linecard3");
  GenericIf::Ptr const gi = CardStatus::_fwkType()->genericIf_(card.ptr(), false);
  EXPECT_EQ(gi->voidPtrIs(StatusBase::_fwkType()), card.ptr());
  auto const [id, text] = failure([&] { gi->voidPtrIs(Status::_fwkType()); });
  EXPECT_EQ(id, Kiv::kTypeExceptionId);
  EXPECT_EQ(text, "CardStatus");
}

TEST(StatusGenericIf, ListConstructorMakesAStatus) {
  auto const list = GenericIf::List_::listIs({Kiv::nameValue("other")});
  GenericIf::Ptr const gi = Status::GenericIf_::genericIfListConstructor(list);
  ASSERT_TRUE(gi);
  EXPECT_FALSE(gi->isConst());
  EXPECT_EQ(asString(gi->attributeOp({389, Op::kRead}, nullptr, nullptr)), "02.00");
  auto* status = static_cast<Status*>(gi->voidPtrIs(Status::_fwkType()));
  EXPECT_EQ(status->name(), "other");

  EXPECT_EQ(failure([] {
              Status::GenericIf_::genericIfListConstructor(GenericIf::List_::listIs({}));
            }).second,
            "name");
  EXPECT_EQ(failure([] {
              Status::GenericIf_::genericIfListConstructor(
                  GenericIf::List_::listIs({Kiv::nameValue("a"), Kiv::nameValue("b")}));
            }),
            std::make_pair(Kiv::U32{Kiv::kUnknownArgExceptionId}, std::string("Status")));
}

// The forms that take a raw pointer never destroy what the caller did not hand over: a list
// is only read (on the stack, or fresh from `new` with nobody counting it yet, it stays the
// caller's), and an entity nobody counts is refused rather than adopted by the interface.
TEST(StatusGenericIf, RawPointerFormsLeaveTheCallersObjectAlone) {
  using Make = GenericIf::Ptr (*)(GenericIf const*);
  struct Form {
    char const* name;
    Make make;
    bool named;  // the list holds a name (a Status's); an entry's list may be empty
  };
  Form const forms[] = {
      {"Status", [](GenericIf const* l) { return Status::_fwkType()->genericIf(l, false); }, true},
      {"EpochTableMapEntry",
       [](GenericIf const* l) { return EpochTableMapEntry::_fwkType()->genericIf(l, false); },
       false},
  };
  for (Form const& form : forms) {
    SCOPED_TRACE(form.name);
    auto const values = [&] {
      return form.named ? GenericIf::List{Kiv::nameValue("fromList")} : GenericIf::List{};
    };
    GenericIf::List_ onStack{values()};
    EXPECT_TRUE(form.make(&onStack));
    EXPECT_EQ(onStack.references(), 0u);

    auto* fresh = new GenericIf::List_(values());
    EXPECT_TRUE(form.make(fresh));
    EXPECT_EQ(fresh->list().size(), values().size());  // still the caller's, and alive
    GenericIf::Ptr const owned = fresh;                // the caller hands it over only now
    EXPECT_TRUE(form.make(owned.ptr()));
    EXPECT_EQ(owned->references(), 1u);
  }

  // (An entity on the stack is refused the same way; it cannot be shown here, since a Status
  // ends its collections through counted references to itself.)
  auto* fresh = new Status("fresh");
  auto const refused = failure([&] { Kiv::KivType::genericIf(fresh, false); });
  EXPECT_EQ(refused.first, Kiv::kRangeExceptionId);
  EXPECT_EQ(refused.second,
            "genericIf: the object is held by no counted reference (keep it in a Kiv::Ptr first)");
  EXPECT_EQ(failure([&] { Status::_fwkType()->genericIf_(fresh, false); }), refused);
  EXPECT_EQ(fresh->references(), 0u);
  Status::Ptr const owned = fresh;
  EXPECT_TRUE(Kiv::KivType::genericIf(owned.ptr(), false));
  EXPECT_EQ(owned->references(), 1u);
}

// --- Iterators -------------------------------------------------------------------------------

TEST(StatusGenericIf, MapIteratorLandsAfterTheCurrentKeyWhenTheMapChanges) {
  Status::Ptr const s = statusFactory("status");
  GenericIf::Ptr const gi = statusIf(s);
  auto it = gi->attributeIteratorConst(400);
  ASSERT_TRUE(it);
  auto key = [&] {
    return Kiv::valueAs<EpochTableMapEntry>(*it.key(), EpochTableMapEntry::_fwkType());
  };
  EpochTableMapEntry const first = key();
  ++it;
  EpochTableMapEntry const second = key();
  // A new key between the current one and the next, and the current one removed.
  EpochTableMapEntry behind(second.swiVariant(), second.hwEpoch(), second.feature());
  EpochTableMapEntry const next = [&] {
    auto probe = it;
    ++probe;
    return Kiv::valueAs<EpochTableMapEntry>(*probe.key(), EpochTableMapEntry::_fwkType());
  }();
  s->tableMapIs(first, Mode::disabled);  // a change behind the position
  ++it;
  EXPECT_EQ(key(), next);
  s->tableMapDel(next);
  ++it;
  EXPECT_LT(next, key());
  EXPECT_EQ(asMode(it.obj()), s->tableMap(key()));
  (void)behind;
}

TEST(StatusGenericIf, CardIteratorVisitsEveryMemberOnceAsMembersComeAndGo) {
  Status::Ptr const s = statusFactory("status");
  s->cardIs("a");
  s->cardIs("b");
  s->cardIs("c");
  GenericIf::Ptr const gi = statusIf(s, true);
  std::vector<std::string> seen;
  for (auto it = gi->attributeIteratorConst(392); it; ++it) {
    Kiv::Name const name = Kiv::valueAs<Kiv::Name>(*it.key(), Kiv::Builtin<Kiv::Name>::_fwkType());
    seen.push_back(name.stdString());
    EXPECT_TRUE(it.obj()->isConst());
    if (name == "a") {
      s->cardDel("b");
      s->cardIs("d");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(StatusGenericIf, KeyedIteratorStartsAtTheKeyOrAtTheEnd) {
  Status::Ptr const s = statusFactory("status");
  s->cardIs("a");
  s->cardIs("b");
  GenericIf::Ptr const gi = statusIf(s);
  auto at = gi->attributeIteratorKeyConst(392, Kiv::nameValue("b"));
  ASSERT_TRUE(at);
  EXPECT_EQ(at.key()->strRep(), "'b'");
  EXPECT_FALSE(gi->attributeIteratorKeyConst(392, Kiv::nameValue("zz")));
  EXPECT_EQ(failure([&] { gi->attributeIteratorKeyConst(400, nullptr); }).second, "kiv_index");
  auto copy = at;
  ++at;
  EXPECT_FALSE(at);
  EXPECT_TRUE(copy);
}

// --- Change events ---------------------------------------------------------------------------

struct Event {
  Kiv::AttributeId id;
  std::string key;  // the key's text form, "" without a key
  bool operator==(Event const&) const = default;
};

class EventLog : public GenericIf::AttributeReactor {
 public:
  void onAttribute(GenericIf&, Kiv::AttributeId id, GenericIf::PtrConst const& key) override {
    events.push_back({id, key ? key->strRep().stdString() : ""});
  }
  std::vector<Event> events;
};

class StatusEvents : public ::testing::Test {
 protected:
  void SetUp() override { gi_->attributeReactorIs(log_); }
  Status::Ptr status_ = statusFactory("status");
  GenericIf::Ptr gi_ = statusIf(status_);
  Kiv::Ptr<EventLog> log_ = new EventLog;
};

TEST_F(StatusEvents, ChangesArriveAtOnceWithTheirIds) {
  status_->maxHwEpochIs("01.00");
  status_->cardIs("Linecard3");
  status_->featureIs("extra")->modeIs(Mode::disabled);  // a member's change: not ours
  status_->featureDel("extra");
  EXPECT_EQ(
      log_->events,
      (std::vector<Event>{{389, ""}, {392, "'Linecard3'"}, {258, "'extra'"}, {258, "'extra'"}}));
}

TEST_F(StatusEvents, ModeChangeReachesTheMemberInterface) {
  RestrictionStatus::Ptr const f = status_->featureIs("loopGuard");
  GenericIf::Ptr const member = RestrictionStatus::_fwkType()->genericIf_(f.ptr(), false);
  Kiv::Ptr<EventLog> memberLog = new EventLog;
  member->attributeReactorIs(memberLog);
  f->modeIs(f->mode() == Mode::enabled ? Mode::disabled : Mode::enabled);
  EXPECT_EQ(memberLog->events, (std::vector<Event>{{258, ""}}));
}

TEST_F(StatusEvents, DeferredChangesArriveOnceAtDelivery) {
  {
    Kiv::ActivityConfig config;
    status_->maxHwEpochIs("01.00");
    status_->maxHwEpochIs("02.00");
    EXPECT_TRUE(log_->events.empty());
    config.deliver();
    EXPECT_EQ(log_->events, (std::vector<Event>{{389, ""}}));
  }
  EXPECT_EQ(log_->events.size(), 1u);
}

TEST_F(StatusEvents, OneDeferredKeyedChangeKeepsItsKeyTwoBecomeWhole) {
  {
    Kiv::ActivityConfig config;
    status_->cardIs("Linecard3");
  }
  {
    Kiv::ActivityConfig config;
    status_->cardIs("Linecard4");
    status_->cardIs("Linecard5");
  }
  {
    Kiv::ActivityConfig config;
    status_->tableMapIs({SwiVariant::us, 9, EpochFeature::loopGuard}, Mode::enabled);
  }
  ASSERT_EQ(log_->events.size(), 3u);
  EXPECT_EQ(log_->events[0], (Event{392, "'Linecard3'"}));
  EXPECT_EQ(log_->events[1], (Event{392, ""}));
  EXPECT_EQ(log_->events[2].id, 400u);
  EXPECT_NE(log_->events[2].key.find("'hwEpoch': 9"), std::string::npos);
}

TEST_F(StatusEvents, DeferredChangesOfSeveralAttributesAreEachDelivered) {
  {
    Kiv::ActivityConfig config;
    status_->featureIs("extra");
    status_->cardIs("Linecard3");
    status_->swiFlavorIs("OTHER");
  }
  // All attributes pending: the StatusBase part first, then the Status's in table order; every
  // scalar is told, each collection by its own count.
  std::vector<Kiv::AttributeId> ids;
  for (Event const& e : log_->events) ids.push_back(e.id);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(log_->events.front(), (Event{258, "'extra'"}));
  EXPECT_NE(std::find(log_->events.begin(), log_->events.end(), Event{392, "'Linecard3'"}),
            log_->events.end());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 391u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 392u), 1);
}

TEST_F(StatusEvents, AWholeDeliveryGivesCollectionsWithoutKeys) {
  {
    Kiv::ActivityConfig config;
    status_->cardIs("Linecard3");
    EXPECT_TRUE(gi_->kivDeliveryRequest(Kiv::kAllAttributesWholePending));
  }
  // Every attribute of the Status (and of its StatusBase part) once, no key on any of them.
  std::vector<Kiv::AttributeId> ids;
  for (Event const& e : log_->events) {
    EXPECT_EQ(e.key, "");
    ids.push_back(e.id);
  }
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 258u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 392u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 400u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 389u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 393u), 0);  // procedures do not change
}

TEST_F(StatusEvents, NotificationOffStopsEvents) {
  gi_->hasNotificationActiveIs(false);
  status_->maxHwEpochIs("01.00");
  gi_->hasNotificationActiveIs(true);
  status_->maxHwEpochIs("02.00");
  gi_->kivDoZombieReactors(true);
  status_->maxHwEpochIs("01.00");
  EXPECT_EQ(log_->events, (std::vector<Event>{{389, ""}}));
}

TEST_F(StatusEvents, InterfaceDroppedDuringItsOwnEventIsSafe) {
  class Dropper : public GenericIf::AttributeReactor {
   public:
    explicit Dropper(GenericIf::Ptr* holder) : holder_(holder) {}
    void onAttribute(GenericIf&, Kiv::AttributeId, GenericIf::PtrConst const&) override {
      *holder_ = nullptr;
    }
    GenericIf::Ptr* holder_;
  };
  gi_->attributeReactorIs(new Dropper(&gi_));
  status_->maxHwEpochIs("01.00");
  EXPECT_FALSE(gi_);
  status_->maxHwEpochIs("02.00");  // the adapter went with the interface
  EXPECT_EQ(log_->events.size(), 1u);
}

}  // namespace

namespace {

// --- The other entity types: the same engine over their own tables ---------------------------

TEST(EntityGenericIf, PrefdlStoreAndRecord) {
  PrefdlDir::Ptr const dir = new PrefdlDir("prefdl");
  dir->prefdlIs("Linecard3", "record");
  GenericIf::Ptr const gi = PrefdlDir::_fwkType()->genericIf_(dir.ptr(), false);
  EXPECT_EQ(asU32(gi->attributeOp({258, Op::kCount}, nullptr, nullptr)), 1u);
  GenericIf::Ptr const entry =
      gi->attributeOp({258, Op::kRead}, Kiv::nameValue("Linecard3"), nullptr);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type(), PrefdlInfo::_fwkType());
  EXPECT_EQ(asString(entry->attributeOp({258, Op::kRead}, nullptr, nullptr)), "record");
  EXPECT_EQ(failure([&] {
              entry->attributeOp({258, Op::kWrite}, nullptr, Kiv::stringValue("x"));
            }),
            std::make_pair(Kiv::U32{Kiv::kOpNotSupportedExceptionId}, std::string("prefdl")));
  EXPECT_EQ(failure([&] {
              gi->attributeOp({258, Op::kRemove}, Kiv::nameValue("Linecard3"), nullptr);
            }).second,
            "prefdl");
  // The framework's attributes of every entity.
  Kiv::Name const name = Kiv::valueAs<Kiv::Name>(
      *entry->attributeOp({Kiv::kEntityNameAttrId, Op::kRead}, nullptr, nullptr),
      Kiv::Builtin<Kiv::Name>::_fwkType());
  EXPECT_EQ(name, "Linecard3");
  GenericIf::Ptr const parent =
      entry->attributeOp({Kiv::kEntityParentAttrId, Op::kRead}, nullptr, nullptr);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->voidPtrIs(PrefdlDir::_fwkType()), dir.ptr());
  EXPECT_FALSE(gi->attributeOp({Kiv::kEntityParentAttrId, Op::kRead}, nullptr, nullptr));
  EXPECT_TRUE(
      asBool(gi->attributeOp({Kiv::kKivHasAttrLogInterfaceAttrId, Op::kRead}, nullptr, nullptr)));
  // Registered as a procedure without parameters, it is also called with an empty argument list;
  // an argument is still refused.
  EXPECT_TRUE(asBool(gi->attributeOp({Kiv::kKivHasAttrLogInterfaceAttrId, Op::kRead},
                                     Kiv::GenericIf::List_::listIs({}), nullptr)));
  EXPECT_THROW(gi->attributeOp({Kiv::kKivHasAttrLogInterfaceAttrId, Op::kRead},
                               Kiv::GenericIf::List_::listIs({Kiv::stringValue("x")}), nullptr),
               Kiv::BadIndexAttrException);
}

TEST(EntityGenericIf, CardAndFeatureScalarsAreReadOnly) {
  Status::Ptr const s = statusFactory("status");
  CardStatus::Ptr const card = s->cardIs("Linecard3");
  card->hwEpochIs("01.00");
  GenericIf::Ptr const cardIf = Kiv::KivType::genericIf(card.ptr(), false);
  EXPECT_EQ(cardIf->type(), CardStatus::_fwkType());
  EXPECT_EQ(asString(cardIf->attributeOp({386, Op::kRead}, nullptr, nullptr)), "01.00");
  EXPECT_EQ(failure([&] {
              cardIf->attributeOp({386, Op::kWrite}, nullptr, Kiv::stringValue("02.00"));
            }).second,
            "hwEpoch");
  // The card's own features, through the collection it inherits, and a procedure it inherits.
  cardIf->attributeOp(
      {259, Op::kRead},
      GenericIf::List_::listIs({Kiv::stringValue("01.00"),
                                _fwkType_SwiVariant()->genericIf(Kiv::String8("'us'"), false)}),
      nullptr);
  EXPECT_EQ(asU32(cardIf->attributeOp({258, Op::kCount}, nullptr, nullptr)), card->featureSize());
  GenericIf::Ptr const feature =
      cardIf->attributeOp({258, Op::kRead}, Kiv::nameValue("privateVlan"), nullptr);
  ASSERT_TRUE(feature);
  EXPECT_EQ(asMode(feature->attributeOp({258, Op::kRead}, nullptr, nullptr)),
            card->feature("privateVlan")->mode());
  EXPECT_EQ(failure([&] {
              feature->attributeOp({258, Op::kWrite}, nullptr, nullptr);
            }).second,
            "mode");
  EXPECT_EQ(failure([&] { feature->attributeIteratorConst(258); }).first,
            Kiv::kUnknownAttrExceptionId);
}

}  // namespace
