// The type registry on its own: the framework's types, scopes and attribute order, lookups that
// find nothing, the framework's refusals, and the introspection reactor's checks.
#include "Kiv/types/KivType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "Kiv/core/Exception.h"

namespace Kiv {
namespace {

// Runs the callable and gives back the text of the InternalException it must throw. An exception
// of another type passes through and fails the test in gtest itself. If nothing is thrown, the
// failure is recorded here and the empty result then also fails the caller's comparison with the
// expected text.
std::string internalMessage(auto&& f) {
  try {
    f();
  } catch (InternalException const& e) {
    return e.what();
  }
  ADD_FAILURE() << "no internal exception";
  return {};
}

// The names come in the order the type lists its attributes, so comparing the result checks order
// as well as content. Scope members that are not in that list, such as the "value" of an
// enumeration, do not appear.
std::vector<std::string> attributeNames(KivType const& t) {
  std::vector<std::string> names;
  for (KivAttr::Ptr const& a : t.attributes()) names.push_back(a->name().stdString());
  return names;
}

// A type of the tests' own, registered in a namespace of its own; each test makes a new one (the
// descriptor is never freed, like every descriptor).
class TestType : public KivType {
 public:
  // The name is given unqualified; the scopes open at `handleType` supply the rest. "Redefined",
  // opened inside "KivTest", answers "KivTest::Redefined".
  TestType(char const* name, KivType const* base) : KivType(Name(name), nullptr, base, {}) {
    referencesLeak();
  }
};

class KivTypeTest : public ::testing::Test {
 protected:
  // The reactor is shared by the whole process, while gtest makes a new fixture for each test.
  // What one test registers is still there for the next, so the type names differ between tests
  // and each test has to leave no scope open.
  IntrospectionReactor& reactor = *IntrospectionReactor::global();
  KivType const* boolType = Builtin<bool>::_fwkType();
  KivType const* u32Type = Builtin<unsigned int>::_fwkType();

  // Opens "KivTest" and the type's scope; the test closes them with `close()`.
  TestType* open(char const* name, KivType const* base = nullptr) {
    // The namespace has to be opened before the type, because the type's scope nests in whatever
    // is open. That makes two open scopes, which is why `close()` exits twice: first the type,
    // then the namespace.
    auto* t = new TestType(name, base);
    reactor.handleNameSpace("KivTest");
    reactor.handleType(t, base);
    return t;
  }
  void close() {
    reactor.handleScopeExit();
    reactor.handleScopeExit();
  }
  // Registers a bool attribute without a key type, in one call that also lists it on the type and
  // leaves no attribute context open. A test can therefore call `close()` or `handleAttr` straight
  // afterwards. The id is the caller's choice, so that tests can tell an attribute from its
  // replacement.
  KivAttr::Ptr def(KivType* t, char const* name, AttributeId id) {
    return reactor.defNoninstantiatingAttr(t, Name(name), boolType, nullptr, {KivAttr::kDefined, 0},
                                           KivAttr::kIntrospectData, id);
  }
};

TEST_F(KivTypeTest, FrameworkTypesResolveByQualifiedName) {
  EXPECT_TRUE(reactor.isReady());
  KivType const* entity = KivType::typeNode("Kiv::Entity");
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(entity, Entity::_fwkType());
  EXPECT_EQ(entity->base(), KivType::typeNode("Kiv::PtrInterface"));
  EXPECT_TRUE(entity->isEntity());
  EXPECT_EQ(attributeNames(*entity),
            (std::vector<std::string>{"name", "parent", "kivNboAttrLogSaForMsgChannel",
                                      "kivHasAttrLogInterface"}));
  EXPECT_EQ(entity->attr(Name("name"))->id(), kEntityNameAttrId);
  // Attributes are found by name and by id through the same overloaded `attr`; the explicit
  // AttributeId selects the lookup by id.
  EXPECT_EQ(entity->attr(AttributeId{153})->name(), Name("kivNboAttrLogSaForMsgChannel"));
  EXPECT_EQ(entity->attr(AttributeId{154})->attrType(), boolType);

  struct Case {
    char const* qualified;
    KivType const* type;
  };
  // Each row is checked in both directions: the text finds the type, and the type answers the same
  // text. unsigned int goes by "U32", and void is represented by the descriptor of `void*`.
  for (Case const& c : {Case{"bool", boolType}, Case{"Kiv::String", Builtin<String8>::_fwkType()},
                        Case{"U32", u32Type}, Case{"void", Builtin<void*>::_fwkType()},
                        Case{"Kiv::Name", Builtin<Name>::_fwkType()}}) {
    SCOPED_TRACE(c.qualified);
    EXPECT_EQ(KivType::typeNode(c.qualified), c.type);
    EXPECT_EQ(c.type->qualifiedName(), String8(c.qualified));
    EXPECT_TRUE(c.type->isValue());
  }
  // The mapping from a C++ type to its descriptor ignores const and the reference, so a parameter
  // type can be passed as it is written.
  EXPECT_EQ(kivTypeOf<String8 const&>(), Builtin<String8>::_fwkType());
  EXPECT_EQ(kivTypeOf<void>(), Builtin<void*>::_fwkType());
}

// Entries made out of order are listed by name, a name entered again keeps one entry that
// resolves to the later type, and a name that sorts between two entries finds neither.
TEST_F(KivTypeTest, TypeTreeListsByNameAndReplacesAnEntry) {
  auto* first = new TestType("TreeFirst", nullptr);
  auto* second = new TestType("TreeSecond", nullptr);
  auto* third = new TestType("TreeThird", nullptr);
  // Types are entered directly, without opening a scope, and under names unrelated to their own.
  // After the four calls a is third, b is second and c is third: the last call replaces first
  // under a and leaves c alone, so one type may stand under two names.
  KivType::typeNodeIs(third, "KivTest::TreeOrder::c");
  KivType::typeNodeIs(first, "KivTest::TreeOrder::a");
  KivType::typeNodeIs(second, "KivTest::TreeOrder::b");
  KivType::typeNodeIs(third, "KivTest::TreeOrder::a");

  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::a"), third);
  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::b"), second);
  // "ab" sorts after "a" and before "b", so a search that stops at the nearest entry must still
  // compare the whole name before it answers.
  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::ab"), nullptr);
  std::vector<KivType const*> ours;
  // The tree is global and also holds the framework's types and those of other tests, so only this
  // test's three are picked out. The expected list is third, second, third, the values of a, b and
  // c; first is gone because its only entry was replaced.
  for (KivType const* t : KivType::typeNodes()) {
    if (t == first || t == second || t == third) ours.push_back(t);
  }
  EXPECT_EQ(ours, (std::vector<KivType const*>{third, second, third}));
  // The list is kept in one vector because comparing two iterators with `<` has a meaning only
  // within the same container.
  std::vector<KivType const*> const all = KivType::typeNodes();
  auto const entity = std::find(all.begin(), all.end(), Entity::_fwkType());
  auto const ptrInterface =
      std::find(all.begin(), all.end(), KivType::typeNode("Kiv::PtrInterface"));
  ASSERT_NE(entity, all.end());
  EXPECT_LT(entity, ptrInterface);  // "Kiv::Entity" before "Kiv::PtrInterface"
}

TEST_F(KivTypeTest, UnknownNamesAndIdsAnswerNull) {
  KivType const* entity = Entity::_fwkType();
  EXPECT_EQ(KivType::typeNode("Kiv::NoSuchType"), nullptr);
  EXPECT_EQ(KivType::typeNode(""), nullptr);
  EXPECT_EQ(entity->attr(Name("noSuchAttribute")), nullptr);
  EXPECT_EQ(entity->attr(Name()), nullptr);
  // Unregistered ids must answer null however large they are, up to the highest 32-bit value, so a
  // lookup may not assume that an id lies near the registered ones.
  for (AttributeId id : {AttributeId{1}, AttributeId{257}, AttributeId{0xFFFFFFFFu}}) {
    EXPECT_EQ(entity->attr(id), nullptr) << id;
  }
  // An attribute has no members of its own.
  EXPECT_EQ(entity->attr(Name("name"))->attr(Name("name")), nullptr);
}

// Registering a name again replaces the attribute and moves the name to the end, once.
TEST_F(KivTypeTest, RedefinitionReplacesAndMovesToTheEnd) {
  TestType* t = open("Redefined");
  // The list goes from a, to a b, to b a. The second "a" has a new id, 4, so the checks can tell
  // whether both the name and the id lead to the new attribute and whether id 2 was dropped.
  KivAttr::Ptr first = def(t, "a", 2);
  def(t, "b", 3);
  KivAttr::Ptr again = def(t, "a", 4);
  close();
  EXPECT_EQ(attributeNames(*t), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t->attr(Name("a")), again.ptr());
  EXPECT_EQ(t->attr(AttributeId{4}), again.ptr());
  EXPECT_EQ(t->attr(AttributeId{2}), nullptr);  // the replaced id is gone from the index
  EXPECT_EQ(t->qualifiedName(), String8("KivTest::Redefined"));
  // Scopes are reached like attributes: the namespace is a member of the root scope under its
  // name, and the type's scope is a member of the namespace.
  EXPECT_EQ(reactor.rootScope()->attr(Name("KivTest"))->attr(Name("Redefined")), t->scope());
}

TEST_F(KivTypeTest, AttrDelLeavesScopeOrderAndIdIndex) {
  TestType* t = open("Deleted");
  def(t, "a", 2);
  def(t, "b", 3);
  // Deleting through the scope must also take the attribute out of the type's ordered list and its
  // id index; otherwise `attributes()` or a lookup by id would still lead to it. The neighbour b,
  // with id 3, has to survive.
  t->scope()->attrDel(Name("a"));
  t->scope()->attrDel(Name("absent"));  // nothing
  close();
  EXPECT_EQ(attributeNames(*t), (std::vector<std::string>{"b"}));
  EXPECT_EQ(t->attr(Name("a")), nullptr);
  EXPECT_EQ(t->attr(AttributeId{2}), nullptr);
  EXPECT_EQ(t->attr(AttributeId{3})->name(), Name("b"));
}

// A copy carries everything but its owner; the derived type lists it after what it inherits.
TEST_F(KivTypeTest, InheritedCopiesAreBoundToTheDerivedType) {
  TestType* base = open("Base");
  // This is the long way to register, in the order it needs: create the attribute in the scope,
  // complete its arguments and flags, append it to the type's list, then open and close its
  // context in the reactor. The type's scope has to be open throughout, since `handleAttr` refuses
  // an attribute that does not belong to the open type.
  KivAttr::Ptr a = base->scope()->attrIs(Name("proc"), u32Type, nullptr, nullptr,
                                         {KivAttr::kDefined, KivAttr::kLibraryDefined}, 7);
  a->argQEnq(Name("x"), "U32");
  a->introspectionFlagsIs(KivAttr::kIntrospectCall);
  base->attributeQEnq(a);
  reactor.handleAttr(a.ptr());
  reactor.handleAttrContextExit();
  close();

  TestType* derived = open("Derived", base);
  // The copy is bound to Derived, which makes it acceptable to `handleAttr` while Derived is the
  // open type. It is not listed by being copied; `attributeQEnq` does that.
  KivAttr::Ptr copy = a->copyFor(derived);
  derived->attributeQEnq(copy);
  reactor.handleAttr(copy.ptr());
  reactor.handleAttrContextExit();
  close();
  // The link from base to derived is a separate step from passing the base to the constructor and
  // to `handleType`. The size check of 1 below would fail if the derived type were entered twice.
  base->derivedTypeQEnq(KivType::PtrConst(derived));

  KivAttr const* got = derived->attr(Name("proc"));
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, a.ptr());
  EXPECT_EQ(got->owner(), derived);
  EXPECT_EQ(a->owner(), base);
  EXPECT_EQ(got->id(), 7u);
  EXPECT_EQ(got->attrType(), u32Type);
  EXPECT_EQ(got->flags(), a->flags());
  EXPECT_TRUE(got->isProcedure());
  ASSERT_EQ(got->args().size(), 1u);
  EXPECT_EQ(got->args()[0].typeName, String8("U32"));
  EXPECT_TRUE(derived->isKindOf(base));
  EXPECT_FALSE(base->isKindOf(derived));
  ASSERT_EQ(base->derivedTypes().size(), 1u);
  EXPECT_EQ(base->derivedTypes()[0].ptr(), derived);
}

TEST_F(KivTypeTest, AnEnumerationGetsTheFrameworksValueAttribute) {
  TestType* t = open("Colour");
  // Setting the flag is what creates the "value" attribute, of type U32, in the type's scope; the
  // test defines no attribute itself.
  t->isEnumTypeIs(true);
  close();
  KivAttr const* value = t->attr(Name("value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->attrType(), u32Type);
  // In the scope, not among the attributes a library registered.
  EXPECT_TRUE(t->attributes().empty());
}

TEST_F(KivTypeTest, ReadyOnlyWhileNoScopeIsOpen) {
  reactor.handleNameSpace("KivTest");
  EXPECT_FALSE(reactor.isReady());
  reactor.handleScopeExit();
  EXPECT_TRUE(reactor.isReady());
}

TEST_F(KivTypeTest, ReactorRefusesMisuse) {
  // The refusals must leave the reactor's state as it was: the test goes on with the same reactor
  // after each one, and the final `isReady()` holds only if the scopes and attribute contexts
  // still balance.
  EXPECT_EQ(internalMessage([&] { reactor.handleScopeExit(); }), "handleScopeExit: no open scope");
  EXPECT_EQ(internalMessage([&] { reactor.handleAttrContextExit(); }),
            "handleAttrContextExit: no open attribute");

  TestType* t = open("Misused");
  // The descriptor is built with t as its base but handed over with a null base. The mismatch is
  // refused before a scope is opened, so the single `close()` at the end is still enough.
  KivType::Ptr wrong = new KivType(Name("Wrong"), nullptr, t, {});
  EXPECT_EQ(internalMessage([&] { reactor.handleType(wrong.ptr(), nullptr); }),
            "handleType: Wrong: base does not match");
  KivAttr::Ptr a = def(t, "a", 2);
  // The first call opens the context of a and succeeds. Attribute contexts do not nest, so the
  // second is refused, even for the same attribute, until `handleAttrContextExit`.
  reactor.handleAttr(a.ptr());
  EXPECT_EQ(internalMessage([&] { reactor.handleAttr(a.ptr()); }),
            "handleAttr: a inside the context of a");
  reactor.handleAttrContextExit();
  // Made directly instead of through the scope of t, so it belongs to no open type, and the
  // reactor has to notice this.
  KivAttr::Ptr stray = new KivAttr(KivAttr::Kind::Attribute, Name("stray"), nullptr);
  EXPECT_EQ(internalMessage([&] { reactor.handleAttr(stray.ptr()); }),
            "handleAttr: stray does not belong to the open type");
  close();
  EXPECT_TRUE(reactor.isReady());
}

// --- Type descriptions ---------------------------------------------------------------------------

KivType const* u32Access() {
  // The description tables are constexpr and cannot hold a descriptor that is obtained at run
  // time. They hold the address of a function like this one, which is a constant expression, and
  // registration calls it to get the descriptor.
  return Builtin<unsigned int>::_fwkType();
}
KivType const* boolAccess() {
  return Builtin<bool>::_fwkType();
}
KivType const* nameAccess() {
  return Builtin<Name>::_fwkType();
}

// The types the descriptions below fill in, made by the test before it registers them.
KivType* describedRoot = nullptr;
KivType* describedColour = nullptr;
KivType* describedLeaf = nullptr;
// Reads the pointer at the time of the call, not when the table is built, so the tables can refer
// to descriptors that do not exist yet. The pointer must be set before the descriptions are
// registered.
KivType* describedRootAccess() {
  return describedRoot;
}
// Needed beside `describedRootAccess` because the base field takes a function returning a pointer
// to const, and C++ does not convert between function pointer types that differ in their return
// type.
KivType const* describedRootBase() {
  return describedRoot;
}
KivType* describedColourAccess() {
  return describedColour;
}
KivType* describedLeafAccess() {
  return describedLeaf;
}

using Build = KivAttrDescription::Build;
// Flags come in two words, and each constant belongs to one of them: kDefined, kStored and
// kCollection go in the first, kNotifies and kLibraryDefined in the second.
constexpr KivAttr::AttrFlags kPlain{KivAttr::kDefined | KivAttr::kStored, 0};
constexpr KivAttr::AttrFlags kKeyed{KivAttr::kDefined | KivAttr::kCollection, KivAttr::kNotifies};
constexpr KivAttr::AttrFlags kCall{KivAttr::kDefined, KivAttr::kLibraryDefined};

constexpr KivArgDescription kRootConstructorArgs[] = {{"name", &nameAccess}};
constexpr KivArgDescription kLeafConstructorArgs[] = {{"name", &nameAccess},
                                                      {"weight", &u32Access}};
// A row gives name, id, way of building, type, key type, flags, introspection flags and arguments.
// `registerStepByStep` reads the same rows, so the two ways of registering differ in their calls
// and not in their data. "name" has to come before "member", because a collection looks it up as
// its related attribute.
constexpr KivAttrDescription kRootAttributes[] = {
    {"name", 1, Build::OneCall, &nameAccess, nullptr, kPlain, KivAttr::kIntrospectData, {}},
    {"aDescriptionOfSomeLength",
     2,
     Build::OneCall,
     &boolAccess,
     nullptr,
     kPlain,
     KivAttr::kIntrospectData,
     {}},
    {"member",
     3,
     Build::Collection,
     &u32Access,
     &nameAccess,
     kKeyed,
     KivAttr::kIntrospectData | KivAttr::kIntrospectChildren,
     {}},
};
// A null type stands for the enumeration itself, which `attributeText` prints as "self". Ids start
// at 0 here, so 0 has to work as an id like any other; `typeText` checks that it resolves.
constexpr KivAttrDescription kColourEnumerators[] = {
    {"red", 0, Build::OneCall, nullptr, nullptr, kPlain, 0, {}},
    {"green", 1, Build::OneCall, nullptr, nullptr, kPlain, 0, {}},
};
constexpr KivArgDescription kWeighArgs[] = {{"by", &u32Access}, {"twice", &boolAccess}};
constexpr KivAttrDescription kLeafAttributes[] = {
    {"weigh", 20, Build::Procedure, &boolAccess, nullptr, kCall, KivAttr::kIntrospectCall,
     kWeighArgs},
    // Registered again by the derived type: replaces the inherited copy and moves to the end.
    {"aDescriptionOfSomeLength",
     21,
     Build::OneCall,
     &u32Access,
     nullptr,
     kPlain,
     KivAttr::kIntrospectData,
     {}},
};
// The qualified name includes the enclosing type, since Colour is registered while the scope of
// Root is open.
constexpr KivTypeDescription kNestedInRoot[] = {
    KivTypeDescription{.type = &describedColourAccess,
                       .kind = KivTypeDescription::Kind::Enumeration,
                       .size = 4,
                       .qualifiedName = "KivDescribed::Root::Colour",
                       .attributes = kColourEnumerators}};
// Root comes before Leaf because Leaf takes its base and its inherited attributes from it.
constexpr KivTypeDescription kDescribed[] = {
    KivTypeDescription{.type = &describedRootAccess,
                       .kind = KivTypeDescription::Kind::Entity,
                       .size = 48,
                       .qualifiedName = "KivDescribed::Root",
                       .constructorArgs = kRootConstructorArgs,
                       .attributes = kRootAttributes,
                       .nested = kNestedInRoot},
    KivTypeDescription{.type = &describedLeafAccess,
                       .base = &describedRootBase,
                       .kind = KivTypeDescription::Kind::Entity,
                       .size = 64,
                       .qualifiedName = "KivDescribed::Leaf",
                       .constructorArgs = kLeafConstructorArgs,
                       .attributes = kLeafAttributes},
};

// Everything the registry tells of an attribute, with its owner and related attribute named by
// their place (so that the same shape registered on other types reads the same).
std::string attributeText(KivType const& t, KivAttr const& a) {
  // Pointers and qualified names of the compared types differ between the two namespaces, so a
  // reference to the type itself is written as "self". A missing key type prints as "-", but the
  // attribute's type is dereferenced and must not be null.
  std::string text =
      a.name().stdString() + " id=" + std::to_string(a.id()) +
      " type=" + (a.attrType() == &t ? "self" : a.attrType()->qualifiedName().stdString()) +
      " key=" + (a.keyType() ? a.keyType()->qualifiedName().stdString() : "-") +
      " flags=" + std::to_string(a.flags().word1) + "/" + std::to_string(a.flags().word2) +
      " introspection=" + std::to_string(a.introspectionFlags()) +
      " owner=" + (a.owner() == &t ? "self" : "other") + " args=";
  for (KivAttr::Arg const& arg : a.args()) {
    text += arg.name.stdString() + ":" + arg.typeName.stdString() + ",";
  }
  // "own name" means the "name" attribute of the type being printed. The inherited "member" of
  // Leaf prints "other", because its copy keeps the link to the "name" of Root.
  text += " related=" + std::string(a.relatedAttr() == nullptr                ? "-"
                                    : a.relatedAttr() == t.attr(Name("name")) ? "own name"
                                                                              : "other");
  text +=
      " keyAttr=" + a.keyAttrName().stdString() + " ordered=" + std::to_string(a.membersOrdered());
  return text;
}

// A type as the registry tells it: kind, size, constructor, attributes in order, scope members.
std::vector<std::string> typeText(KivType const& t) {
  // The type's qualified name is left out on purpose: it differs between the namespaces and would
  // make equal types compare as different.
  std::vector<std::string> lines{
      "kind entity=" + std::to_string(t.isEntity()) + " value=" + std::to_string(t.isValue()) +
      " enum=" + std::to_string(t.isEnumType()) +
      " generic=" + std::to_string(t.hasGenericIfSupport()) + " size=" + std::to_string(t.size())};
  // Argument names and types are two parallel lists, filled by separate calls, so each name needs
  // a type at the same index.
  for (std::size_t i = 0; i < t.constructorArgNames().size(); ++i) {
    lines.push_back("constructor " + t.constructorArgNames()[i].stdString() + ":" +
                    t.constructorArgTypes()[i].stdString());
  }
  for (KivAttr::Ptr const& a : t.attributes()) {
    lines.push_back(attributeText(t, *a));
    // Beyond producing text, this checks that the ordered list and the lookups by id and by name
    // lead to the very same object.
    EXPECT_EQ(t.attr(a->id()), a.ptr()) << a->name();
    EXPECT_EQ(t.attr(a->name()), a.ptr()) << a->name();
  }
  // The scope can hold more than the attribute list, such as the nested Colour in Root or the
  // "value" of an enumeration, so its members are compared separately, order included.
  std::string scope = "scope";
  for (KivAttr::Ptr const& m : t.scope()->members()) scope += " " + m->name().stdString();
  lines.push_back(scope);
  if (t.valAttr()) lines.push_back("value " + attributeText(t, *t.valAttr()));
  return lines;
}

// The same three types registered step by step, as a library without descriptions would.
struct StepTypes {
  TestType* root;
  TestType* colour;
  TestType* leaf;
};
StepTypes registerStepByStep(IntrospectionReactor& reactor) {
  StepTypes s{new TestType("Root", nullptr), new TestType("Colour", nullptr), nullptr};
  // Opens the attribute's context and closes it at once; left open, it would make the next
  // `handleAttr` refuse.
  auto report = [&](KivAttr::Ptr const& a) {
    reactor.handleAttr(a.ptr());
    reactor.handleAttrContextExit();
  };
  auto attributes = [&](KivType* t, std::span<KivAttrDescription const> rows) {
    for (KivAttrDescription const& row : rows) {
      KivType const* type = row.type ? row.type() : t;
      // `defNoninstantiatingAttr` creates and lists the attribute by itself, so these rows skip
      // the separate steps below. With Leaf's second row it also replaces the inherited copy of
      // the same name.
      if (row.build == Build::OneCall) {
        reactor.defNoninstantiatingAttr(t, Name(row.name), type,
                                        row.keyType ? row.keyType() : nullptr, row.flags,
                                        row.introspectionFlags, row.id);
        continue;
      }
      // Clears an earlier attribute of that name so that the new one is listed last. An absent
      // name is ignored, which is the case for both "member" and "weigh".
      t->scope()->attrDel(Name(row.name));
      KivAttr const* related = row.build == Build::Collection ? t->attr(Name("name")) : nullptr;
      KivAttr::Ptr a =
          t->scope()->attrIs(Name(row.name), type, related, nullptr, row.flags, row.id);
      if (row.build == Build::Collection) {
        // The row of a collection lists no arguments: its one argument, "name" of type Kiv::Name,
        // follows from its being a collection, as do the key attribute and the unordered members.
        // The descriptions must produce the same from `Build::Collection` alone.
        a->keyTypeIs(row.keyType());
        a->argQEnq(Name("name"), "Kiv::Name");
        a->keyAttrNameIs(Name("name"));
        a->membersOrderedIs(false);
      } else {
        for (KivArgDescription const& arg : row.args) {
          a->argQEnq(Name(arg.name), arg.type()->qualifiedName());
        }
      }
      a->introspectionFlagsIs(row.introspectionFlags);
      t->attributeQEnq(a);
      report(a);
    }
  };
  // A namespace of its own keeps these types apart from the described ones, which have the same
  // short names.
  reactor.handleNameSpace("KivStep");
  reactor.handleType(s.root, nullptr);
  s.root->sizeIs(48);
  s.root->isEntityIs(true);
  s.root->hasGenericIfSupportIs(true);
  s.root->constructorArgNameQEnq(Name("name"));
  s.root->constructorArgTypeQEnq("Kiv::Name");
  // Root's scope is still open, so Colour becomes a member of it. It is registered before Root's
  // attributes and so comes first in the scope, an order that `typeText` compares.
  reactor.handleType(s.colour, nullptr);
  s.colour->sizeIs(4);
  s.colour->isValueIs(true);
  s.colour->isEnumTypeIs(true);
  s.colour->hasGenericIfSupportIs(true);
  attributes(s.colour, kColourEnumerators);
  // Has to follow `isEnumTypeIs(true)`, which puts "value" into the scope; before that the lookup
  // would find nothing.
  s.colour->valAttrIs(s.colour->attr(Name("value")));
  reactor.handleScopeExit();
  attributes(s.root, kRootAttributes);
  // Closes Root only. The namespace stays open so that Leaf is registered in it as well.
  reactor.handleScopeExit();

  s.leaf = new TestType("Leaf", s.root);
  reactor.handleType(s.leaf, s.root);
  s.leaf->sizeIs(64);
  s.leaf->isEntityIs(true);
  s.leaf->hasGenericIfSupportIs(true);
  for (KivArgDescription const& arg : kLeafConstructorArgs) {
    s.leaf->constructorArgNameQEnq(Name(arg.name));
    s.leaf->constructorArgTypeQEnq(arg.type()->qualifiedName());
  }
  // Inherited copies go in before Leaf's own rows, giving name, aDescriptionOfSomeLength, member.
  // The own rows then append "weigh" and move the redefined name to the end.
  for (KivAttr::Ptr const& inherited : s.root->attributes()) {
    KivAttr::Ptr copy = inherited->copyFor(s.leaf);
    s.leaf->attributeQEnq(copy);
    report(copy);
  }
  attributes(s.leaf, kLeafAttributes);
  reactor.handleScopeExit();
  reactor.handleScopeExit();
  return s;
}

// One call with the descriptions registers what the step-by-step calls do: the same attributes in
// the same order with the same properties, inherited copies bound to the derived type, a
// redefined name moved to the end, the nested enumeration with its value attribute, the same
// scope contents; and each attribute's name points at the description's text.
TEST_F(KivTypeTest, DescribedTypesRegisterAsTheStepByStepCallsDo) {
  describedRoot = new TestType("Root", nullptr);
  describedColour = new TestType("Colour", nullptr);
  describedLeaf = new TestType("Leaf", describedRoot);
  // The counter runs on for the life of the reactor, so only differences say anything. The second
  // check takes off the earlier total and the described share, and what remains, the step-by-step
  // share, must equal the described one.
  std::size_t const reportedBefore = reactor.attributesReported();
  reactor.handleTypeDescriptions("KivDescribed", kDescribed);
  std::size_t const reportedByDescriptions = reactor.attributesReported() - reportedBefore;
  EXPECT_TRUE(reactor.isReady());
  StepTypes const steps = registerStepByStep(reactor);
  EXPECT_EQ(reactor.attributesReported() - reportedBefore - reportedByDescriptions,
            reportedByDescriptions);

  EXPECT_EQ(typeText(*describedRoot), typeText(*steps.root));
  EXPECT_EQ(typeText(*describedColour), typeText(*steps.colour));
  EXPECT_EQ(typeText(*describedLeaf), typeText(*steps.leaf));
  EXPECT_EQ(attributeNames(*describedLeaf),
            (std::vector<std::string>{"name", "member", "weigh", "aDescriptionOfSomeLength"}));
  EXPECT_EQ(describedColour->qualifiedName(), String8("KivDescribed::Root::Colour"));
  EXPECT_EQ(describedLeaf->qualifiedName(), String8("KivDescribed::Leaf"));
  EXPECT_EQ(reactor.rootScope()->attr(Name("KivDescribed"))->attr(Name("Root")),
            describedRoot->scope());
  EXPECT_EQ(describedRoot->scope()->attr(Name("Colour")), describedColour->scope());
  // The inherited collection's related attribute is the copy of "name" on the derived type.
  EXPECT_EQ(describedLeaf->attr(Name("member"))->relatedAttr(), describedRoot->attr(Name("name")));
  EXPECT_EQ(steps.leaf->attr(Name("member"))->relatedAttr(), steps.root->attr(Name("name")));
  // Compares addresses, not text: the name refers to the characters of the description instead of
  // a copy. Description tables must therefore live as long as the types they describe, as these
  // constexpr tables do.
  EXPECT_EQ(describedLeaf->attr(Name("aDescriptionOfSomeLength"))->name().charPtr(),
            kLeafAttributes[1].name.data());
  // Handles to described attributes stay valid as any attribute's do.
  KivAttr::PtrConst handle = describedLeaf->attr(Name("weigh"));
  EXPECT_EQ(handle->args()[1].name, Name("twice"));
  // A copy made afterwards shares the described arguments until it is given one of its own.
  KivAttr::Ptr copy = handle->copyFor(describedLeaf);
  copy->argQEnq(Name("more"), "U32");
  // The copy has by, twice and more, while the original keeps its two: adding an argument must not
  // write into the shared list.
  ASSERT_EQ(copy->args().size(), 3u);
  EXPECT_EQ(copy->args()[0].name, Name("by"));
  EXPECT_EQ(copy->args()[2].name, Name("more"));
  EXPECT_EQ(handle->args().size(), 2u);
}

// A description that does not fit refuses with the framework's exception, naming what is wrong.
TEST_F(KivTypeTest, DescriptionsThatDoNotFitAreRefused) {
  // A refused call can leave the scopes it had opened behind, and how many depends on how far it
  // got, so they are closed one at a time until the reactor is ready again.
  auto closeAll = [&] {
    while (!reactor.isReady()) reactor.handleScopeExit();
  };
  // Static, because a lambda converts to a function pointer only if it captures nothing, and it
  // can use a static local without a capture. The assignment is separate so that each run of the
  // test uses a new type.
  static KivType* misnamed = nullptr;
  misnamed = new TestType("Misnamed", nullptr);
  static constexpr KivTypeDescription kMisnamed[] = {KivTypeDescription{
      .type = [] { return misnamed; }, .qualifiedName = "KivRefused::Elsewhere"}};
  EXPECT_EQ(internalMessage([&] { reactor.handleTypeDescriptions("KivRefused", kMisnamed); }),
            "handleTypeDescriptions: Misnamed is described as KivRefused::Elsewhere but opens as "
            "KivRefused::Misnamed");
  closeAll();

  // An argument naming a type whose scope was never opened.
  static KivType* unregistered = nullptr;
  static KivType* user = nullptr;
  // The descriptor exists but is never passed to `handleType`, so a valid pointer alone does not
  // make a type usable as an argument type.
  unregistered = new TestType("Unregistered", nullptr);
  user = new TestType("User", nullptr);
  static constexpr KivArgDescription kArgs[] = {
      {"x", []() -> KivType const* { return unregistered; }}};
  static constexpr KivTypeDescription kUser[] = {KivTypeDescription{
      .type = [] { return user; }, .qualifiedName = "KivRefused::User", .constructorArgs = kArgs}};
  EXPECT_EQ(internalMessage([&] { reactor.handleTypeDescriptions("KivRefused", kUser); }),
            "handleTypeDescriptions: type Unregistered is used before it is registered");
  closeAll();

  // A type described twice.
  static KivType* once = nullptr;
  once = new TestType("Once", nullptr);
  static constexpr KivTypeDescription kOnce[] = {
      KivTypeDescription{.type = [] { return once; }, .qualifiedName = "KivRefused::Once"}};
  // The first registration succeeds; only the repetition with the same descriptor is refused.
  reactor.handleTypeDescriptions("KivRefused", kOnce);
  EXPECT_EQ(internalMessage([&] { reactor.handleTypeDescriptions("KivRefused", kOnce); }),
            "handleTypeDescriptions: Once is already described");
  closeAll();
  EXPECT_TRUE(reactor.isReady());
}

// Every operation a type does not support is the framework's refusal, naming type and operation.
TEST_F(KivTypeTest, UnsupportedOperationsAreRefused) {
  KivType const* s = Builtin<String8>::_fwkType();
  // The refusal begins with the qualified name of the type it was called on. Entity refuses too,
  // so being an entity type is not enough to support creation by name.
  EXPECT_EQ(internalMessage([&] { s->newEntity(Name("x"), nullptr); }),
            "Kiv::String: newEntity(name) is not supported");
  EXPECT_EQ(internalMessage([&] { Entity::_fwkType()->newEntity(Name("x"), nullptr); }),
            "Kiv::Entity: newEntity(name) is not supported");
}

}  // namespace
}  // namespace Kiv
