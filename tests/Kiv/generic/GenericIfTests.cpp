// The framework side of the generic interface: the live-entity table and reference texts, the
// built-in value interfaces, argument lists, the exceptions and deferred delivery.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Kiv/generic/EntityRef.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "support/Failure.h"

using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

namespace {

using Kiv::test::failure;

// --- Entity references -----------------------------------------------------------------------

Kiv::Ptr<Kiv::Entity> read(Kiv::String8 const& text) {
  // Parsing moves this position past what was read. The helper throws it away, so tests that check
  // the position call the parser themselves.
  auto pos = text.begin();
  return Kiv::sequenceToValueOfPtr(pos, text.end(), nullptr);
}

TEST(EntityRef, TableFollowsConstructionAndDestruction) {
  // Other entities may be alive in the process, so the counts are compared with this start value
  // and not with zero.
  std::size_t const before = Kiv::liveEntityCount();
  // Declared outside the block so that the number can still be looked up once its entity is gone.
  Kiv::U64 number = 0;
  {
    Kiv::Ptr<Kiv::Entity> e = new Kiv::Entity("a");
    EXPECT_EQ(Kiv::liveEntityCount(), before + 1);
    number = Kiv::entityRefNumber(e.ptr());
    EXPECT_NE(number, 0u);
    EXPECT_EQ(Kiv::entityOfRefNumber(number), e);
  }
  EXPECT_EQ(Kiv::liveEntityCount(), before);
  EXPECT_FALSE(Kiv::entityOfRefNumber(number));
  // Numbers are not used again.
  Kiv::Ptr<Kiv::Entity> next = new Kiv::Entity("a");
  // The new entity bears the dead one's name, so the growing number is what tells the two apart.
  EXPECT_GT(Kiv::entityRefNumber(next.ptr()), number);
}

TEST(EntityRef, TextReadsBackToTheSameEntity) {
  // The quote in the name would end the quoted path too early if the text did not mark it.
  Kiv::Ptr<Kiv::Entity> e = new Kiv::Entity("it's");
  Kiv::String8 const text = Kiv::valueToStrepOfRawPtr(e.ptr(), nullptr);
  EXPECT_EQ(read(text), e);
  EXPECT_EQ(read("  " + text), e);
  EXPECT_EQ(Kiv::valueToStrepOfRawPtr(nullptr, nullptr), "Entity(null)");
  // A well-formed reference to nothing: it reads as a null pointer, where a malformed text throws.
  EXPECT_FALSE(read("Entity(null)"));

  auto pos = text.begin();
  (void)Kiv::sequenceToValueOfPtr(pos, text.end(), nullptr);
  EXPECT_EQ(pos, text.end());
}

TEST(EntityRef, ResolvesByNumberOrPathAndNeverByAddress) {
  Kiv::Ptr<Kiv::Entity> e = new Kiv::Entity("uniqueEntityRefName");
  // The cast makes the argument match %llu whatever integer type the number has.
  Kiv::String8 const number =
      Kiv::format("Entity(#%llu)", static_cast<unsigned long long>(Kiv::entityRefNumber(e.ptr())));
  EXPECT_EQ(read(number), e);
  EXPECT_EQ(read("Entity('uniqueEntityRefName')"), e);
  // Number and path must agree.
  EXPECT_FALSE(read(Kiv::format("Entity(#%llu 'other')",
                                static_cast<unsigned long long>(Kiv::entityRefNumber(e.ptr())))));
  // Two live entities with one path: the path names neither.
  Kiv::Ptr<Kiv::Entity> twin = new Kiv::Entity("uniqueEntityRefName");
  EXPECT_FALSE(read("Entity('uniqueEntityRefName')"));
  // An address or a number no entity has resolves to none.
  EXPECT_FALSE(read(Kiv::format("Entity(#%llu)", static_cast<unsigned long long>(
                                                     reinterpret_cast<std::uintptr_t>(e.ptr())))));
  // A negative number passes as syntax and resolves to no entity; it does not throw.
  EXPECT_FALSE(read("Entity(#-3)"));
}

TEST(EntityRef, MalformedTextsAreRefusedAndLeaveThePosition) {
  // The table cuts a reference short at different points and also tries a misspelt null, a
  // lower-case type name and a second path.
  for (char const* text : {"", "Entity", "Entity(", "Entity(#)", "Entity(#1", "Entity('a'",
                           "Entity(nul)", "entity(null)", "Entity(#1 'a' 'b')"}) {
    Kiv::String8 const t(text);
    auto pos = t.begin();
    EXPECT_EQ(failure([&] { Kiv::sequenceToValueOfPtr(pos, t.end(), nullptr); }).first,
              Kiv::kRangeExceptionId)
        << text;
    // The position may move only on success. "Entity(#1 'a' 'b')" is good up to the second path,
    // yet the caller must find its position back at the start.
    EXPECT_EQ(pos, t.begin()) << text;
  }
}

// --- Built-in values and lists --------------------------------------------------------------

TEST(BuiltinGenericIf, HoldCopiesAndAnswerTheirOwnTypeOnly) {
  GenericIf::Ptr const s = Kiv::stringValue("a'b");
  // The quote inside is escaped, so a'b is written with a backslash before it between the outer
  // quotes.
  EXPECT_EQ(s->strRep(), "'a\\'b'");
  EXPECT_EQ(s->type(), Kiv::Builtin<Kiv::String8>::_fwkType());
  // Asking for a type other than the value's own throws; there is no conversion and no null
  // answer.
  EXPECT_EQ(failure([&] { s->voidPtrIs(Kiv::Builtin<bool>::_fwkType()); }).first,
            Kiv::kTypeExceptionId);
  // A value made from a name answers to the String8 type, so a reader need not know which of the
  // two it was made from.
  EXPECT_EQ(
      Kiv::valueAs<Kiv::String8>(*Kiv::nameValue("n"), Kiv::Builtin<Kiv::String8>::_fwkType()),
      "n");
  EXPECT_EQ(Kiv::u32Value(7)->strRep(), "7");
  EXPECT_EQ(Kiv::boolValue(true)->strRep(), "true");

  Kiv::U32 held = 5;
  GenericIf::Ptr const u = Kiv::Builtin<unsigned int>::_fwkType()->genericIf(&held, true);
  // Changing the source after the interface was made shows that it holds a copy: it still yields
  // 5.
  held = 6;
  EXPECT_EQ(Kiv::valueAs<Kiv::U32>(*u, Kiv::Builtin<unsigned int>::_fwkType()), 5u);
  EXPECT_TRUE(u->isConst());
  EXPECT_TRUE(u->clone()->isConst());
  // The arguments are null as well, but the const check is what the caller hears about.
  EXPECT_EQ(failure([&] {
              u->attributeOp({0, Op::kWrite}, nullptr, nullptr);
            }).second,
            "attempting to modify a const instance");
}

// A value read after the one before it was dropped is made from the thread's spare interface:
// whatever the holder did to the old one, the new one starts as a new interface would.
TEST(BuiltinGenericIf, EachReadStartsAsANewInterface) {
  struct Counter : GenericIf::AttributeReactor {
    void onAttribute(GenericIf&, Kiv::AttributeId, GenericIf::PtrConst const&) override { ++n; }
    int n = 0;
  };
  auto const boolType = Kiv::Builtin<bool>::_fwkType();
  // Passing the address of a parameter is enough, because the interface copies the value before
  // the lambda returns.
  auto const read = [&](bool v, bool isConst) { return boolType->genericIf(&v, isConst); };
  Kiv::Ptr<Kiv::Entity> const followed = new Kiv::Entity("followed");
  Kiv::Ptr<Counter> const counter = new Counter;

  // Each way a holder may leave its interface before dropping it.
  std::vector<std::function<void(GenericIf&)>> const leave{
      [](GenericIf&) {},
      [](GenericIf& v) { v.hasNotificationActiveIs(false); },
      [](GenericIf& v) { v.kivDoZombieReactors(true); },
      [&](GenericIf& v) { v.notifierIs(followed); },
      [](GenericIf& v) { v.kivPendingAttributeIdIs(7); },
      [](GenericIf& v) {
        // The cast relies on the bool type making interfaces of exactly this class; another type's
        // interface would make it undefined behaviour.
        static_cast<Kiv::ValueGenericIf<bool, Kiv::detail::BoolTraits>&>(v).valIs(false);
      },
      [&](GenericIf& v) { v.attributeReactorIs(counter); },
  };
  for (std::size_t i = 0; i < leave.size(); ++i) {
    SCOPED_TRACE(i);
    // The temporary pointer dies at the end of this statement, which drops the interface and
    // leaves it for the next read.
    leave[i](*read(true, true));
    // The value is true and the constness is the opposite of the dropped one's, so a leftover
    // false or a leftover const flag would show.
    GenericIf::Ptr const v = read(true, false);
    EXPECT_TRUE(Kiv::valueAs<bool>(*v, boolType));
    EXPECT_FALSE(v->isConst());
    EXPECT_TRUE(v->hasNotificationActive());
    EXPECT_FALSE(v->isZombie());
    EXPECT_EQ(v->notifier(), nullptr);
    EXPECT_EQ(v->kivPendingAttributeId(), Kiv::kNoAttributePending);
    // Only the last case attaches the counter. If that reactor had stayed on the reused interface,
    // this call would raise the count to 1.
    v->onAttribute(1);
    EXPECT_EQ(counter->n, 0);
  }

  // While a value is held, a read hands out another interface.
  GenericIf::Ptr const held = read(true, true);
  GenericIf::Ptr const other = read(false, false);
  EXPECT_NE(held.ptr(), other.ptr());
  // Had the second read reused the held object, its false value and its missing const flag would
  // show up here.
  EXPECT_TRUE(Kiv::valueAs<bool>(*held, boolType));
  EXPECT_TRUE(held->isConst());
  EXPECT_FALSE(Kiv::valueAs<bool>(*other, boolType));
}

TEST(ArgumentList, YieldsItsListToTheListTypeOnly) {
  auto const list = GenericIf::List_::listIs({Kiv::stringValue("a"), nullptr});
  EXPECT_EQ(list->strRep(), "['a', null]");
  GenericIf::List const copy = Kiv::argumentList(list);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_FALSE(copy[1]);
  // A null pointer and a value of another type fail alike, naming the list type that was expected.
  // A list asked for a foreign type, further down, reports "List" instead.
  EXPECT_EQ(failure([] { Kiv::argumentList(nullptr); }).second, "Kiv::GenericIf::List_");
  EXPECT_EQ(failure([] { Kiv::argumentList(Kiv::stringValue("a")); }).second,
            "Kiv::GenericIf::List_");
  EXPECT_EQ(failure([&] { list->voidPtrIs(Kiv::Builtin<bool>::_fwkType()); }).second, "List");

  // A list class of its own that will not yield its list is asked, not passed over.
  struct Sealed : GenericIf::List_ {
    Sealed() : List_(GenericIf::List({Kiv::stringValue("a")})) {}
    void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const&) const override {
      Kiv::throwTypeException("List");
    }
  };
  // The message tells who refused: "List" comes from the override in Sealed, while the list type's
  // full name would mean that argumentList gave up without asking it.
  EXPECT_EQ(failure([] { Kiv::argumentList(GenericIf::PtrConst(new Sealed)); }).second, "List");
}

// A list keeps its first values in itself and the rest apart: every value, in order, whatever
// the length, through pushes, copies and moves.
TEST(ArgumentList, KeepsEveryValueInOrderPastTheOnesItHoldsItself) {
  // Two more than the list holds itself. The five expected texts below fit only while
  // kInlineValues is 3, so a change of that constant needs a change there.
  std::size_t const n = GenericIf::List::kInlineValues + 2;
  // One value comes through the constructor and the rest through push, so the pushes cross from
  // the list's own slots to the separate storage.
  GenericIf::List list{Kiv::stringValue("v0")};
  for (std::size_t i = 1; i < n; ++i) {
    // Index 2 is the last of the list's own slots, so a null there must count as a value and not
    // as the end of the list.
    list.push(i == 2 ? nullptr : Kiv::stringValue(Kiv::format("v%zu", i)));
  }
  auto const texts = [](GenericIf::List const& l) {
    std::vector<std::string> t;
    for (std::size_t i = 0; i < l.size(); ++i) t.push_back(l[i] ? l[i]->strRep().stdString() : "-");
    return t;
  };
  std::vector<std::string> const expected{"'v0'", "'v1'", "-", "'v3'", "'v4'"};
  ASSERT_EQ(list.size(), n);
  EXPECT_EQ(texts(list), expected);

  GenericIf::List copy = list;
  EXPECT_EQ(texts(copy), expected);
  copy.push(Kiv::stringValue("v5"));
  EXPECT_EQ(list.size(), n);  // the copy's values are its own

  GenericIf::List moved = std::move(list);
  EXPECT_EQ(texts(moved), expected);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  // A moved-from list can be assigned to again. It takes over the copy's six values, and index n,
  // which is 5, holds the one pushed last.
  list = std::move(copy);
  EXPECT_EQ(list.size(), n + 1);
  EXPECT_EQ(list[n]->strRep(), "'v5'");

  GenericIf::List_ const wrapped(std::move(moved));
  EXPECT_EQ(wrapped.strRep(), "['v0', 'v1', null, 'v3', 'v4']");
}

TEST(GenericIfException, DescribedForAPerson) {
  struct Case {
    // Held as a function so that the exception is raised inside the loop's try block and not while
    // the table is built.
    std::function<void()> raise;
    std::string sentence;
  };
  std::vector<Case> const cases{
      {[] { Kiv::throwOpNotSupportedException("handleInitialized", 1, false); },
       "operation 1 not supported by handleInitialized"},
      {[] { Kiv::throwUnknownAttrException("nope"); }, "no attribute nope"},
      {[] { Kiv::throwUnknownArgException("doGetRestrictionMode"); },
       "too many arguments for doGetRestrictionMode"},
      {[] { Kiv::throwTypeException("cardName"); },
       "missing or ill-typed value: expected cardName"},
      {[] { Kiv::throwBadIndexAttrException("maxHwEpoch"); },
       "attribute maxHwEpoch takes no index"},
      {[] { Kiv::throwRangeException("x"); }, ""},
  };
  // The sentence is put together from the exception's kind and the name it carries. The range
  // exception at the end of the table has no sentence and gives an empty text.
  for (Case const& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (Kiv::Exception const& e) {
      EXPECT_EQ(Kiv::describeGenericIfException(e).stdString(), c.sentence);
    }
  }
  try {
    Kiv::throwOpNotSupportedException("card", 129, false);
  } catch (Kiv::OpNotSupportedException const& e) {
    // 129 lies beyond a signed 8-bit value, so a code kept in one would come back changed.
    EXPECT_EQ(e.code(), 129);
    EXPECT_FALSE(e.viaIterator());
    EXPECT_EQ(e.message(), "card");
  }
}

// --- Deferral --------------------------------------------------------------------------------

// An interface that reports a change of `id` the way the entity interfaces do.
class Probe : public GenericIf {
 public:
  Probe() : GenericIf(false) { hasNotificationActiveIs(true); }
  void changed(Kiv::AttributeId id) {
    // A true answer ends the report here: the open configuration has taken the id and will deliver
    // it, and going on would report the change twice.
    if (kivOnAttribute(id, nullptr)) return;
    onAttribute(id);
  }
  void handleNotification(Kiv::ActivityConfig* config) override {
    // Read before the base handler runs, because after the delivery the pending id is back at
    // kNoAttributePending.
    delivered.push_back(kivPendingAttributeId());
    // Notes whether the interface knew, during the call, which configuration was delivering to it.
    inDelivery = actsm() == config;
    GenericIf::handleNotification(config);
  }
  Kiv::Ptr<Kiv::KivType const> type() const override { return Kiv::Builtin<bool>::_fwkType(); }
  // These tests never read a value through the probe, so null will do for whatever type is asked.
  void* voidPtrIs(Kiv::Ptr<Kiv::KivType const> const&) const override { return nullptr; }
  Kiv::String8 strRep() const override { return "probe"; }
  GenericIf::Ptr clone() const override { return new Probe; }
  std::vector<Kiv::AttributeId> delivered;
  bool inDelivery = false;
};

TEST(ActivityConfig, FoldsPendingIdsPerInterface) {
  Kiv::Ptr<Probe> a = new Probe;
  Kiv::Ptr<Probe> b = new Probe;
  {
    // The changes below are held until this object is destroyed at the closing brace, so the
    // deliveries are checked after the block.
    Kiv::ActivityConfig config;
    EXPECT_EQ(Kiv::ActivityConfig::current(), &config);
    a->changed(5);
    a->changed(5);
    b->changed(5);
    b->changed(6);
    // Four changes but two interfaces: an interface waits once, however often it changes.
    EXPECT_EQ(config.pendingInterfaces(), 2u);
  }
  EXPECT_EQ(a->delivered, std::vector<Kiv::AttributeId>{5});
  // One pending id can name only one attribute, so 5 followed by 6 becomes the value that stands
  // for all of them, while a's repeated 5 stays 5.
  EXPECT_EQ(b->delivered, std::vector<Kiv::AttributeId>{Kiv::kAllAttributesPending});
  EXPECT_TRUE(a->inDelivery);
  EXPECT_EQ(Kiv::ActivityConfig::current(), nullptr);
  EXPECT_EQ(a->kivPendingAttributeId(), Kiv::kNoAttributePending);
}

TEST(ActivityConfig, NestedConfigurationsDeliverAtTheOuterEnd) {
  Kiv::Ptr<Probe> a = new Probe;
  {
    Kiv::ActivityConfig outer;
    a->changed(5);
    {
      Kiv::ActivityConfig inner;
      a->changed(5);
    }
    // The inner configuration has ended by now without delivering, and both changes are still
    // waiting for the outer one.
    EXPECT_TRUE(a->delivered.empty());
  }
  EXPECT_EQ(a->delivered, std::vector<Kiv::AttributeId>{5});
}

TEST(ActivityConfig, AFailingDeliveryGoesToTheInterfaceAndTheOthersGoOn) {
  class Thrower : public Probe {
   public:
    // Throws without calling the base handler. The delivery runs while the configuration is being
    // destroyed, and an exception escaping a destructor ends the process by default, so it has to
    // be caught on the way.
    void handleNotification(Kiv::ActivityConfig*) override { throw std::runtime_error("x"); }
    void onNotificationException(Kiv::AttributeId id) override { failed = id; }
    Kiv::AttributeId failed = 0;
  };
  Kiv::Ptr<Thrower> t = new Thrower;
  Kiv::Ptr<Probe> p = new Probe;
  {
    Kiv::ActivityConfig config;
    t->changed(9);
    p->changed(5);
  }
  // The interface is told which id failed, and the probe that changed after it still gets its own
  // delivery.
  EXPECT_EQ(t->failed, 9u);
  EXPECT_EQ(p->delivered, std::vector<Kiv::AttributeId>{5});
}

TEST(ActivityConfig, DeliveryRequestQueuesAWholeDelivery) {
  Kiv::Ptr<Probe> a = new Probe;
  // With no configuration open there is nothing to queue on: the answer is false and nothing is
  // delivered, as the single entry at the end confirms.
  EXPECT_FALSE(a->kivDeliveryRequest(Kiv::kAllAttributesWholePending));
  {
    Kiv::ActivityConfig config;
    EXPECT_TRUE(a->kivDeliveryRequest(Kiv::kAllAttributesWholePending));
    a->changed(5);  // folds into the whole delivery
  }
  EXPECT_EQ(a->delivered, std::vector<Kiv::AttributeId>{Kiv::kAllAttributesWholePending});
}

}  // namespace
