// The library's types as the registry knows them after loading, read through the registry alone:
// names, kinds, attribute order with ids, types and flag sets, procedure arguments, the type
// tree, the attribute handles, and the descriptor operations of this library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HwEpoch/types/Types.h"
#include "Kiv/core/Exception.h"

namespace HwEpoch {
namespace {

using Kiv::KivAttr;
using Kiv::KivType;

// A missing type is reported but does not stop the test, and null is returned, so the caller has
// to check the result before using it.
KivType const* typeNamed(char const* qualified) {
  KivType const* t = KivType::typeNode(qualified);
  EXPECT_NE(t, nullptr) << qualified;
  return t;
}

// Null comes back both for an unknown type and for an unknown attribute; the message names the
// pair, and the table loops skip such a case and go on with the next.
KivAttr const* attrOf(char const* type, char const* attribute) {
  KivType const* t = typeNamed(type);
  KivAttr const* a = t ? t->attr(Kiv::Name(attribute)) : nullptr;
  EXPECT_NE(a, nullptr) << type << "::" << attribute;
  return a;
}

// "id name type set" per attribute, in the type's order; "-" for the framework's own flags.
std::vector<std::string> listing(KivType const& t) {
  std::vector<std::string> out;
  for (KivAttr::Ptr const& a : t.attributes()) {
    // The letter '?' stands for flags that match none of this library's sets and is printed as
    // "-". For example, attribute 389 of Status becomes "389 maxHwEpoch Kiv::String S", while the
    // inherited name becomes "130 name Kiv::Name -".
    char const letter = flagSetLetter(*a);
    out.push_back(std::to_string(a->id()) + " " + a->name().stdString() + " " +
                  a->attrType()->qualifiedName().stdString() + " " +
                  (letter == '?' ? std::string("-") : std::string(1, letter)));
  }
  return out;
}

// Takes the first list by value, so the shared constants stay unchanged and calls can be nested to
// build a type's list from its base's.
std::vector<std::string> concat(std::vector<std::string> a, std::vector<std::string> const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What every entity type inherits from Kiv::Entity, less `kivHasAttrLogInterface`, which each
// registers again among its own.
std::vector<std::string> const kFromEntity = {"130 name Kiv::Name -", "131 parent Kiv::Entity -",
                                              "153 kivNboAttrLogSaForMsgChannel void L"};
// Listed by StatusBase itself and again by CardStatus and Status, so an attribute added to
// StatusBase changes three expected lists through this one constant.
std::vector<std::string> const kFromStatusBase = {"258 feature HwEpoch::RestrictionStatus N",
                                                  "259 doSetFeatureStatus void P"};
// Kept apart from kFromEntity because its place varies: it follows the Entity entries in
// StatusBase, but comes after the StatusBase entries in CardStatus and Status, each type
// registering it at the head of its own attributes.
std::string const kAttrLog = "154 kivHasAttrLogInterface bool L";

TEST(RegistrationTest, EveryTypeListsItsAttributesInOrderWithIdsTypesAndFlagSets) {
  struct Case {
    char const* type;
    std::vector<std::string> attributes;
  };
  // For an enumeration the id is the enumerator's value. Entity types number their own attributes
  // from the end of their base's range: 258 for those directly under Kiv::Entity, 386 for those
  // under StatusBase. Sibling types therefore share ids, and an id means something only together
  // with its type. fwkKey has id 0 and stands last where a type has it.
  std::vector<Case> const cases = {
      {"HwEpoch::RestrictionStatus::Mode",
       {"0 unknown HwEpoch::RestrictionStatus::Mode E",
        "1 enabled HwEpoch::RestrictionStatus::Mode E",
        "2 disabled HwEpoch::RestrictionStatus::Mode E"}},
      {"HwEpoch::RestrictionStatus",
       concat(kFromEntity,
              {kAttrLog, "258 mode HwEpoch::RestrictionStatus::Mode S", "0 fwkKey Kiv::Name K"})},
      {"HwEpoch::SwiVariant",
       {"0 unknown HwEpoch::SwiVariant E", "1 us HwEpoch::SwiVariant E",
        "2 international HwEpoch::SwiVariant E"}},
      {"HwEpoch::EpochFeature",
       {"0 privateVlan HwEpoch::EpochFeature E", "1 loopGuard HwEpoch::EpochFeature E",
        "2 oldAclsTcam HwEpoch::EpochFeature E", "3 permitOnlyAclsTcam HwEpoch::EpochFeature E",
        "4 vanillaCoPP HwEpoch::EpochFeature E", "5 maxFeature HwEpoch::EpochFeature E"}},
      {"HwEpoch::EpochTableMapEntry",
       {"2 swiVariant HwEpoch::SwiVariant C", "3 hwEpoch U32 C",
        "4 feature HwEpoch::EpochFeature C"}},
      {"HwEpoch::StatusBase", concat(kFromEntity, concat({kAttrLog}, kFromStatusBase))},
      {"HwEpoch::CardStatus",
       concat(concat(kFromEntity, kFromStatusBase),
              {kAttrLog, "386 hwEpoch Kiv::String S", "0 fwkKey Kiv::Name K"})},
      {"HwEpoch::PrefdlInfo",
       concat(kFromEntity, {kAttrLog, "258 prefdl Kiv::String C", "0 fwkKey Kiv::Name K"})},
      {"HwEpoch::PrefdlDir", concat(kFromEntity, {kAttrLog, "258 prefdl HwEpoch::PrefdlInfo D"})},
      {"HwEpoch::Status", concat(concat(kFromEntity, kFromStatusBase),
                                 {kAttrLog,
                                  "386 configFile Kiv::String S",
                                  "387 swiVersionFile Kiv::String S",
                                  "388 systemHwEpoch Kiv::String S",
                                  "389 maxHwEpoch Kiv::String S",
                                  "390 swiVariant HwEpoch::SwiVariant S",
                                  "391 swiFlavor Kiv::String S",
                                  "392 card HwEpoch::CardStatus D",
                                  "393 doCalculateSystemEpoch void P",
                                  "394 doInsertCardStatus void P",
                                  "395 doRemoveCardStatus void P",
                                  "396 doGetRestrictionMode HwEpoch::RestrictionStatus::Mode P",
                                  "397 getCardHwEpoch Kiv::String P",
                                  "398 getMaxCardEpoch Kiv::String P",
                                  "399 doRemoveAllCardStatus void P",
                                  "400 tableMap HwEpoch::RestrictionStatus::Mode M",
                                  "401 isAclTcamRestricted bool P",
                                  "402 serviceAclEnabled bool S",
                                  "403 globalProtectionModeEnabled bool S",
                                  "404 pdpModeEnabled bool S",
                                  "405 privateVlanEnabled bool S",
                                  "406 doLoadStatus void P",
                                  "407 doLoadSwiVersion void P",
                                  "408 doDebugLoadSwiVersion void P",
                                  "409 initialized bool S",
                                  "410 handleInitialized void P"})},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type);
    KivType const* t = typeNamed(c.type);
    if (!t) continue;
    // Comparing whole lists catches a missing, an extra and a reordered attribute alike, not just
    // a wrong id.
    EXPECT_EQ(listing(*t), c.attributes);
    // Every listed attribute is found by name and by id, and belongs to this type.
    for (KivAttr::Ptr const& a : t->attributes()) {
      EXPECT_EQ(t->attr(a->name()), a.ptr()) << a->name();
      EXPECT_EQ(t->attr(a->id()), a.ptr()) << a->id();
      // This holds for inherited attributes as well: the entry for `feature` in Status is owned by
      // Status, not by StatusBase, so a derived type has descriptors of its own for what it
      // inherits.
      EXPECT_EQ(a->owner(), t) << a->name();
    }
  }
}

// The flag words themselves, one attribute of each set.
TEST(RegistrationTest, FlagSetsCarryTheirWords) {
  // The listing test sees just the letter of a flag set; here the numbers behind it are pinned, so
  // a changed constant fails even if the letter stays the same.
  struct Case {
    char const* type;
    char const* attribute;
    Kiv::U32 word1, word2, introspection;
  };
  // Sets that look alike can differ in a single bit: `feature` and `card` have the same second
  // word and introspection flags, and their first words 0x09A22143 and 0x09A20143 differ by
  // 0x2000. The values are compared whole, so a flag added to a set has to be entered here too.
  Case const cases[] = {
      {"HwEpoch::EpochFeature", "vanillaCoPP", 0x00020001, 0x40200400, 0},
      {"HwEpoch::CardStatus", "fwkKey", 0x00200001, 0x00000400, 0},
      {"HwEpoch::Status", "kivHasAttrLogInterface", 0x00022001, 0x00000400, 8},
      {"HwEpoch::Status", "maxHwEpoch", 0x00220143, 0x01000400, 2},
      {"HwEpoch::EpochTableMapEntry", "hwEpoch", 0x00220109, 0x40000400, 2},
      {"HwEpoch::Status", "feature", 0x09A22143, 0x11000400, 0x22},
      {"HwEpoch::Status", "card", 0x09A20143, 0x11000400, 0x22},
      {"HwEpoch::PrefdlDir", "prefdl", 0x09A20143, 0x11000400, 0x22},
      {"HwEpoch::Status", "tableMap", 0x01A20143, 0x01000400, 2},
      {"HwEpoch::Status", "doInsertCardStatus", 0x00020001, 0x00000400, 8},
  };
  for (Case const& c : cases) {
    // Several cases share the type Status, so the trace needs the attribute's name as well.
    SCOPED_TRACE(std::string(c.type) + "::" + c.attribute);
    KivAttr const* a = attrOf(c.type, c.attribute);
    if (!a) continue;
    EXPECT_EQ(a->flags().word1, c.word1);
    EXPECT_EQ(a->flags().word2, c.word2);
    EXPECT_EQ(a->introspectionFlags(), c.introspection);
  }
}

// One "name:type" string per argument, in declaration order. A procedure without arguments gives
// an empty list, which the cases below write as {}.
std::vector<std::string> argumentsOf(KivAttr const& a) {
  std::vector<std::string> out;
  for (KivAttr::Arg const& arg : a.args()) {
    out.push_back(arg.name.stdString() + ":" + arg.typeName.stdString());
  }
  return out;
}

// A refused enumerator name is shown with the names that exist, in the order of their values.
TEST(RegistrationTest, EnumeratorRefusalNamesTheAllowedNames) {
  // The three cases cover an ordinary wrong name, an empty one, which still shows its quotes, and
  // one with a line break, which comes out escaped as \n so that the message stays on one line.
  // The text starts with the short type name: "Mode", not "HwEpoch::RestrictionStatus::Mode".
  struct Case {
    KivType const* type;
    char const* given;
    char const* text;
  } const cases[] = {
      {_fwkType_SwiVariant(), "eu", "SwiVariant: 'eu' is not one of unknown, us, international"},
      {_fwkType_EpochFeature(), "",
       "EpochFeature: '' is not one of privateVlan, loopGuard, oldAclsTcam, permitOnlyAclsTcam, "
       "vanillaCoPP, maxFeature"},
      {RestrictionStatus::_fwkType_Mode(), "On\n",
       "Mode: 'On\\n' is not one of unknown, enabled, disabled"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Kiv::enumeratorRefusal(*c.type, c.given).stdString(), c.text);
  }
}

TEST(RegistrationTest, ProceduresCarryTheirArgumentsAndResultTypes) {
  struct Case {
    char const* type;
    char const* procedure;
    std::vector<std::string> arguments;
    KivType const* result;
  };
  // A procedure that returns nothing has the descriptor of void* as its attribute type. That
  // descriptor's qualified name is "void", which is what the listings above show for these
  // procedures. The result is thus a real descriptor and not null.
  KivType const* none = Kiv::Builtin<void*>::_fwkType();
  std::vector<Case> const cases = {
      {"HwEpoch::Status",
       "doInsertCardStatus",
       {"cardName:Kiv::String", "hwEpoch:Kiv::String", "prefdlDir:HwEpoch::PrefdlDir"},
       none},
      {"HwEpoch::Status",
       "doGetRestrictionMode",
       {"cardName:Kiv::String", "featureName:Kiv::String"},
       RestrictionStatus::_fwkType_Mode()},
      {"HwEpoch::Status",
       "getCardHwEpoch",
       {"cardName:Kiv::String"},
       Kiv::Builtin<Kiv::String8>::_fwkType()},
      {"HwEpoch::Status",
       "doDebugLoadSwiVersion",
       {"variant:HwEpoch::SwiVariant", "flavor:Kiv::String"},
       none},
      {"HwEpoch::Status", "isAclTcamRestricted", {}, Kiv::Builtin<bool>::_fwkType()},
      {"HwEpoch::Status", "handleInitialized", {}, none},
      {"HwEpoch::CardStatus",
       "doSetFeatureStatus",
       {"epoch:Kiv::String", "swiVariant:HwEpoch::SwiVariant"},
       none},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.procedure);
    // The last case asks CardStatus for doSetFeatureStatus, which StatusBase introduces, so the
    // arguments of an inherited procedure are checked on the derived type too.
    KivAttr const* a = attrOf(c.type, c.procedure);
    if (!a) continue;
    EXPECT_TRUE(a->isProcedure());
    EXPECT_EQ(argumentsOf(*a), c.arguments);
    EXPECT_EQ(a->attrType(), c.result);
    // Procedures have no related attribute, in contrast to the collections of the next test.
    EXPECT_EQ(a->relatedAttr(), nullptr);
  }
}

TEST(RegistrationTest, CollectionsCarryKeyMemberArgumentAndKeyAttribute) {
  struct Case {
    char const* type;
    char const* collection;
    KivType const* member;
  };
  // `feature` is checked on StatusBase, where it is introduced; `card` and `prefdl` on the types
  // that declare them. The member type is what the collection holds, while the key is a Kiv::Name
  // in each case.
  Case const cases[] = {
      {"HwEpoch::StatusBase", "feature", RestrictionStatus::_fwkType()},
      {"HwEpoch::Status", "card", CardStatus::_fwkType()},
      {"HwEpoch::PrefdlDir", "prefdl", PrefdlInfo::_fwkType()},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.collection);
    KivAttr const* a = attrOf(c.type, c.collection);
    if (!a) continue;
    EXPECT_TRUE(a->isCollection());
    EXPECT_EQ(a->attrType(), c.member);
    EXPECT_EQ(a->keyType(), Kiv::Builtin<Kiv::Name>::_fwkType());
    // The accessor of a member takes one argument, the key, and the key attribute checked next has
    // the same name as that argument.
    EXPECT_EQ(argumentsOf(*a), (std::vector<std::string>{"name:Kiv::Name"}));
    EXPECT_EQ(a->keyAttrName(), Kiv::Name("name"));
    // The registry makes no promise about the order of members, so code that walks these
    // collections should not depend on one.
    EXPECT_FALSE(a->membersOrdered());
    // The related attribute is the owning type's own `name`.
    EXPECT_EQ(a->relatedAttr(), typeNamed(c.type)->attr(Kiv::Name("name")));
  }
  // Checked apart from the table because its key is the value type EpochTableMapEntry and its
  // values are enumerators, so the checks for a name key and entity members do not fit it.
  KivAttr const* map = attrOf("HwEpoch::Status", "tableMap");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->keyType(), EpochTableMapEntry::_fwkType());
  // A plain scalar answers null for its key type, which tells it from a keyed attribute.
  EXPECT_EQ(attrOf("HwEpoch::Status", "maxHwEpoch")->keyType(), nullptr);
}

TEST(RegistrationTest, TypesHaveTheirNamesKindsBasesAndConstructorArguments) {
  struct Case {
    KivType const* type;
    char const* shortName;
    char const* qualified;
    // Null for enumerations and value types; for entity types it is the direct base, so CardStatus
    // and Status expect StatusBase here and not Kiv::Entity.
    KivType const* base;
    char const* kind;
    std::vector<std::string> constructor;
  };
  KivType const* entity = Kiv::Entity::_fwkType();
  // The constructor arguments of most entity types here. PrefdlInfo differs: it also takes its
  // `prefdl` text, which its listing shows with the set letter C rather than S.
  std::vector<std::string> const byName = {"name:Kiv::Name"};
  std::vector<Case> const cases = {
      {RestrictionStatus::_fwkType_Mode(),
       "Mode",
       "HwEpoch::RestrictionStatus::Mode",
       nullptr,
       "enum",
       {}},
      {RestrictionStatus::_fwkType(), "RestrictionStatus", "HwEpoch::RestrictionStatus", entity,
       "entity", byName},
      {_fwkType_SwiVariant(), "SwiVariant", "HwEpoch::SwiVariant", nullptr, "enum", {}},
      {_fwkType_EpochFeature(), "EpochFeature", "HwEpoch::EpochFeature", nullptr, "enum", {}},
      {EpochTableMapEntry::_fwkType(),
       "EpochTableMapEntry",
       "HwEpoch::EpochTableMapEntry",
       nullptr,
       "value",
       {"swiVariant:HwEpoch::SwiVariant", "hwEpoch:U32", "feature:HwEpoch::EpochFeature"}},
      {StatusBase::_fwkType(), "StatusBase", "HwEpoch::StatusBase", entity, "entity", byName},
      {CardStatus::_fwkType(), "CardStatus", "HwEpoch::CardStatus", StatusBase::_fwkType(),
       "entity", byName},
      {PrefdlInfo::_fwkType(),
       "PrefdlInfo",
       "HwEpoch::PrefdlInfo",
       entity,
       "entity",
       {"name:Kiv::Name", "prefdl:Kiv::String"}},
      {PrefdlDir::_fwkType(), "PrefdlDir", "HwEpoch::PrefdlDir", entity, "entity", byName},
      {Status::_fwkType(), "Status", "HwEpoch::Status", StatusBase::_fwkType(), "entity", byName},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.qualified);
    // Ends the test on a null descriptor, since the lines below use it without a further check.
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(KivType::typeNode(c.qualified), c.type);
    EXPECT_EQ(c.type->shortName(), Kiv::Name(c.shortName));
    EXPECT_EQ(c.type->qualifiedName(), Kiv::String8(c.qualified));
    EXPECT_EQ(c.type->base(), c.base);
    // The enumeration has to be asked first. An enumeration also answers yes to isValue(), because
    // isValue() is the opposite of isEntity() for every type here, as checked below; asked the
    // other way round, SwiVariant would come out as "value".
    std::string const kind = c.type->isEnumType() ? "enum"
                             : c.type->isEntity() ? "entity"
                             : c.type->isValue()  ? "value"
                                                  : "?";
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(c.type->isValue(), !c.type->isEntity());
    EXPECT_TRUE(c.type->hasGenericIfSupport());
    EXPECT_GT(c.type->size(), 0u);
    std::vector<std::string> constructor;
    // Names and types are two parallel lists read with one index, so their lengths must agree
    // before the loop starts. For PrefdlInfo the loop yields "name:Kiv::Name" and then
    // "prefdl:Kiv::String".
    ASSERT_EQ(c.type->constructorArgNames().size(), c.type->constructorArgTypes().size());
    for (std::size_t i = 0; i < c.type->constructorArgNames().size(); ++i) {
      constructor.push_back(c.type->constructorArgNames()[i].stdString() + ":" +
                            c.type->constructorArgTypes()[i].stdString());
    }
    EXPECT_EQ(constructor, c.constructor);
    // An enumeration's value attribute is the framework's "value" of its scope.
    if (c.type->isEnumType()) {
      // The null check gives the comparison below its meaning: two null pointers would also be
      // equal.
      ASSERT_NE(c.type->valAttr(), nullptr);
      EXPECT_EQ(c.type->valAttr(), c.type->attr(Kiv::Name("value")));
    }
  }
}

TEST(RegistrationTest, DescriptorsAreSingletonsResolvedAndLinked) {
  EXPECT_TRUE(kivInitHwEpochDone());
  KivType const* status = Status::_fwkType();
  // Taken before the repeated initialization and compared after it: a second registration that
  // appended to the same descriptor would keep the pointer equal but raise this count.
  std::size_t const attributes = status->attributes().size();
  kivInitHwEpoch();  // done: nothing happens again
  // The static accessor and the lookup by name must lead to one object, however often they are
  // asked; code elsewhere in these tests compares types by pointer and relies on this.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Status::_fwkType(), status);
    EXPECT_EQ(KivType::typeNode("HwEpoch::Status"), status);
  }
  EXPECT_EQ(status->attributes().size(), attributes);

  // `Mode`'s scope is nested in `RestrictionStatus`'s.
  EXPECT_EQ(RestrictionStatus::_fwkType()->scope()->attr(Kiv::Name("Mode")),
            RestrictionStatus::_fwkType_Mode()->scope());

  // Each entity type is in its base's list of derived types, once.
  auto derivedOf = [](KivType const* base, KivType const* t) {
    // Counts the matches, with each true comparison adding 1, instead of stopping at the first: a
    // type linked twice gives 2 and fails, where a plain search would pass.
    int n = 0;
    for (KivType::PtrConst const& d : base->derivedTypes()) n += d.ptr() == t;
    return n;
  };
  EXPECT_EQ(derivedOf(StatusBase::_fwkType(), CardStatus::_fwkType()), 1);
  EXPECT_EQ(derivedOf(StatusBase::_fwkType(), Status::_fwkType()), 1);
  // A braced list in a range-for needs one element type, hence the casts to the common descriptor
  // pointer. CardStatus and Status are absent because their base is StatusBase, checked just
  // above.
  for (KivType const* t : {static_cast<KivType const*>(RestrictionStatus::_fwkType()),
                           static_cast<KivType const*>(StatusBase::_fwkType()),
                           static_cast<KivType const*>(PrefdlInfo::_fwkType()),
                           static_cast<KivType const*>(PrefdlDir::_fwkType())}) {
    EXPECT_EQ(derivedOf(Kiv::Entity::_fwkType(), t), 1) << t->shortName();
  }
}

TEST(RegistrationTest, InstancesAnswerTheirOwnDescriptor) {
  // The instances come from the calls that normally make them: the card from its Status, the
  // feature from the card, the record from its directory. The members a collection creates are
  // therefore checked along with objects built directly.
  Status::Ptr status = statusFactory("status");
  CardStatus::Ptr card = status->cardIs("Linecard3");
  RestrictionStatus::Ptr feature = card->featureIs("loopGuard");
  PrefdlDir::Ptr dir = new PrefdlDir("prefdl");
  PrefdlInfo::Ptr info = dir->prefdlIs("Linecard3", "record");
  StatusBase::Ptr base = new StatusBase("base");

  struct Case {
    Kiv::Entity const* entity;
    KivType const* type;
  };
  Case const cases[] = {
      {status.ptr(), Status::_fwkType()},
      {card.ptr(), CardStatus::_fwkType()},
      {feature.ptr(), RestrictionStatus::_fwkType()},
      {dir.ptr(), PrefdlDir::_fwkType()},
      {info.ptr(), PrefdlInfo::_fwkType()},
      {base.ptr(), StatusBase::_fwkType()},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type->qualifiedName().charPtr());
    EXPECT_EQ(c.entity->fwkType(), c.type);  // through the Kiv::Entity virtual
    EXPECT_TRUE(c.entity->kivHasAttrLogInterface());
  }
  // Seen through a reference to its base, the card still answers CardStatus, so the descriptor
  // follows the object's real type and not the type of the reference.
  StatusBase const& cardAsBase = *card;
  EXPECT_EQ(cardAsBase.fwkType(), CardStatus::_fwkType());
  // EpochTableMapEntry is a value type and not a Kiv::Entity, so it cannot stand in the table
  // above and is asked directly, on a default-made instance.
  EXPECT_EQ(EpochTableMapEntry().fwkType(), EpochTableMapEntry::_fwkType());
}

TEST(RegistrationTest, NewEntityByNameMakesAFreeStandingInstance) {
  // The null parent is what makes the new Status free-standing, which the parent() check below
  // confirms. The result is typed as Kiv::Entity, so the test has to cast it to reach the Status
  // accessors.
  Kiv::Ptr<Kiv::Entity> made =
      KivType::typeNode("HwEpoch::Status")->newEntity(Kiv::Name("made"), nullptr);
  auto* status = dynamic_cast<Status*>(made.ptr());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->name(), Kiv::Name("made"));
  EXPECT_EQ(status->parent(), nullptr);
  EXPECT_EQ(status->fwkType(), Status::_fwkType());
  // The defaults handleInitialized leaves.
  EXPECT_EQ(status->maxHwEpoch(), Kiv::String8("02.00"));
  EXPECT_EQ(status->swiVariant(), SwiVariant::us);
  EXPECT_EQ(status->swiFlavor(), Kiv::String8("DEFAULT"));
  EXPECT_EQ(status->systemHwEpoch(), Kiv::String8("00.00"));
  EXPECT_TRUE(status->serviceAclEnabled());
  EXPECT_FALSE(status->globalProtectionModeEnabled());
  EXPECT_TRUE(status->pdpModeEnabled());
  EXPECT_FALSE(status->privateVlanEnabled());
  EXPECT_TRUE(status->initialized());
  // Creation by name leaves the map already filled with its 30 entries, while no card exists until
  // one is added. A change to the built-in table has to change this number.
  EXPECT_EQ(status->tableMapSize(), 30u);
  EXPECT_EQ(status->cardSize(), 0u);

  // Here the descriptor comes from the static accessor rather than from a lookup by name; both
  // ways offer newEntity().
  Kiv::Ptr<Kiv::Entity> dir = PrefdlDir::_fwkType()->newEntity(Kiv::Name("store"), nullptr);
  ASSERT_NE(dynamic_cast<PrefdlDir*>(dir.ptr()), nullptr);
  EXPECT_EQ(dir->name(), Kiv::Name("store"));

  // The other types keep the framework's refusal.
  try {
    // If this call returns, the next line records the failure. An exception of another type is not
    // caught here and fails the test as well.
    CardStatus::_fwkType()->newEntity(Kiv::Name("card"), nullptr);
    ADD_FAILURE() << "CardStatus made by name";
  } catch (Kiv::InternalException const& e) {
    EXPECT_STREQ(e.what(), "HwEpoch::CardStatus: newEntity(name) is not supported");
  }
}

TEST(RegistrationTest, AttributeHandlesAreTheRegisteredDescriptors) {
  struct Case {
    KivType const* type;
    // The handle function is static in each _Type, so a plain function pointer can hold it and one
    // loop serves six types. It returns a reference, so even the null answer must refer to an
    // object that outlives the call.
    Kiv::KivAttr::PtrConst const& (*handle)(Kiv::AttributeId);
    std::vector<Kiv::AttributeId> ids;
  };
  std::vector<Kiv::AttributeId> statusIds = {153, 154};
  // Adds the 25 ids from 386 to 410, the whole range of attributes Status declares itself, to the
  // two set above. The inherited 258 and 259 are left out on purpose. A new attribute of Status
  // needs the upper bound raised to be covered.
  for (Kiv::AttributeId id = 386; id <= 410; ++id) statusIds.push_back(id);
  std::vector<Case> const cases = {
      {RestrictionStatus::_fwkType(), &RestrictionStatus::_Type::kivAttrHandle, {153, 154, 258, 0}},
      {StatusBase::_fwkType(), &StatusBase::_Type::kivAttrHandle, {153, 154, 258, 259}},
      {CardStatus::_fwkType(), &CardStatus::_Type::kivAttrHandle, {153, 154, 386, 0}},
      {PrefdlInfo::_fwkType(), &PrefdlInfo::_Type::kivAttrHandle, {153, 154, 258, 0}},
      {PrefdlDir::_fwkType(), &PrefdlDir::_Type::kivAttrHandle, {153, 154, 258}},
      {Status::_fwkType(), &Status::_Type::kivAttrHandle, statusIds},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type->qualifiedName().charPtr());
    for (Kiv::AttributeId id : c.ids) {
      Kiv::KivAttr::PtrConst const& h = c.handle(id);
      // The test stops on a null handle, because the name lookup below reads through it.
      ASSERT_TRUE(h) << id;
      // Handle, lookup by id and lookup by name have to give the same object, so an entry stored
      // under a wrong id is caught even if it is a valid attribute.
      EXPECT_EQ(h.ptr(), c.type->attr(id)) << id;
      EXPECT_EQ(h.ptr(), c.type->attr(h->name())) << id;
    }
    // Ids the type does not keep a handle for, and ids far outside, answer null.
    for (Kiv::AttributeId id : {Kiv::AttributeId{130}, Kiv::AttributeId{999999}}) {
      // 130 is the id of the inherited `name`, an attribute the type does have, so a null handle
      // does not mean that the attribute is missing. 999999 checks that an id beyond the table is
      // answered and not used as an index.
      EXPECT_FALSE(c.handle(id)) << id;
    }
  }
  // A Status keeps no handle of the inherited `feature`; a StatusBase does.
  EXPECT_FALSE(Status::_Type::kivAttrHandle(258));
}

}  // namespace
}  // namespace HwEpoch
