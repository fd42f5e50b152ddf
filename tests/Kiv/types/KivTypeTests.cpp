// The type registry on its own: the framework's types, scopes and attribute order, lookups that
// find nothing, the framework's refusals, and the introspection reactor's checks.
#include "Kiv/types/KivType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kiv/core/Exception.h"

namespace Kiv {
namespace {

std::string internalMessage(auto&& f) {
  try {
    f();
  } catch (InternalException const& e) {
    return e.what();
  }
  ADD_FAILURE() << "no internal exception";
  return {};
}

std::vector<std::string> attributeNames(KivType const& t) {
  std::vector<std::string> names;
  for (KivAttr::Ptr const& a : t.attributes()) names.push_back(a->name().stdString());
  return names;
}

// A type of the tests' own, registered in a namespace of its own; each test makes a new one (the
// descriptor is never freed, like every descriptor).
class TestType : public KivType {
 public:
  TestType(char const* name, KivType const* base) : KivType(Name(name), nullptr, base, {}) {
    referencesLeak();
  }
};

class KivTypeTest : public ::testing::Test {
 protected:
  IntrospectionReactor& reactor = *IntrospectionReactor::global();
  KivType const* boolType = Builtin<bool>::_fwkType();
  KivType const* u32Type = Builtin<unsigned int>::_fwkType();

  // Opens "KivTest" and the type's scope; the test closes them with `close()`.
  TestType* open(char const* name, KivType const* base = nullptr) {
    auto* t = new TestType(name, base);
    reactor.handleNameSpace("KivTest");
    reactor.handleType(t, base);
    return t;
  }
  void close() {
    reactor.handleScopeExit();
    reactor.handleScopeExit();
  }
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
  EXPECT_EQ(entity->attr(AttributeId{153})->name(), Name("kivNboAttrLogSaForMsgChannel"));
  EXPECT_EQ(entity->attr(AttributeId{154})->attrType(), boolType);

  struct Case {
    char const* qualified;
    KivType const* type;
  };
  for (Case const& c : {Case{"bool", boolType}, Case{"Kiv::String", Builtin<String8>::_fwkType()},
                        Case{"U32", u32Type}, Case{"void", Builtin<void*>::_fwkType()},
                        Case{"Kiv::Name", Builtin<Name>::_fwkType()}}) {
    SCOPED_TRACE(c.qualified);
    EXPECT_EQ(KivType::typeNode(c.qualified), c.type);
    EXPECT_EQ(c.type->qualifiedName(), String8(c.qualified));
    EXPECT_TRUE(c.type->isValue());
  }
  EXPECT_EQ(kivTypeOf<String8 const&>(), Builtin<String8>::_fwkType());
  EXPECT_EQ(kivTypeOf<void>(), Builtin<void*>::_fwkType());
}

// Entries made out of order are listed by name, a name entered again keeps one entry that
// resolves to the later type, and a name that sorts between two entries finds neither.
TEST_F(KivTypeTest, TypeTreeListsByNameAndReplacesAnEntry) {
  auto* first = new TestType("TreeFirst", nullptr);
  auto* second = new TestType("TreeSecond", nullptr);
  auto* third = new TestType("TreeThird", nullptr);
  KivType::typeNodeIs(third, "KivTest::TreeOrder::c");
  KivType::typeNodeIs(first, "KivTest::TreeOrder::a");
  KivType::typeNodeIs(second, "KivTest::TreeOrder::b");
  KivType::typeNodeIs(third, "KivTest::TreeOrder::a");

  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::a"), third);
  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::b"), second);
  EXPECT_EQ(KivType::typeNode("KivTest::TreeOrder::ab"), nullptr);
  std::vector<KivType const*> ours;
  for (KivType const* t : KivType::typeNodes()) {
    if (t == first || t == second || t == third) ours.push_back(t);
  }
  EXPECT_EQ(ours, (std::vector<KivType const*>{third, second, third}));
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
  for (AttributeId id : {AttributeId{1}, AttributeId{257}, AttributeId{0xFFFFFFFFu}}) {
    EXPECT_EQ(entity->attr(id), nullptr) << id;
  }
  // An attribute has no members of its own.
  EXPECT_EQ(entity->attr(Name("name"))->attr(Name("name")), nullptr);
}

// Registering a name again replaces the attribute and moves the name to the end, once.
TEST_F(KivTypeTest, RedefinitionReplacesAndMovesToTheEnd) {
  TestType* t = open("Redefined");
  KivAttr::Ptr first = def(t, "a", 2);
  def(t, "b", 3);
  KivAttr::Ptr again = def(t, "a", 4);
  close();
  EXPECT_EQ(attributeNames(*t), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t->attr(Name("a")), again.ptr());
  EXPECT_EQ(t->attr(AttributeId{4}), again.ptr());
  EXPECT_EQ(t->attr(AttributeId{2}), nullptr);  // the replaced id is gone from the index
  EXPECT_EQ(t->qualifiedName(), String8("KivTest::Redefined"));
  EXPECT_EQ(reactor.rootScope()->attr(Name("KivTest"))->attr(Name("Redefined")), t->scope());
}

TEST_F(KivTypeTest, AttrDelLeavesScopeOrderAndIdIndex) {
  TestType* t = open("Deleted");
  def(t, "a", 2);
  def(t, "b", 3);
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
  KivAttr::Ptr a = base->scope()->attrIs(Name("proc"), u32Type, nullptr, nullptr,
                                         {KivAttr::kDefined, KivAttr::kLibraryDefined}, 7);
  a->argQEnq(Name("x"), "U32");
  a->introspectionFlagsIs(KivAttr::kIntrospectCall);
  base->attributeQEnq(a);
  reactor.handleAttr(a.ptr());
  reactor.handleAttrContextExit();
  close();

  TestType* derived = open("Derived", base);
  KivAttr::Ptr copy = a->copyFor(derived);
  derived->attributeQEnq(copy);
  reactor.handleAttr(copy.ptr());
  reactor.handleAttrContextExit();
  close();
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
  EXPECT_EQ(internalMessage([&] { reactor.handleScopeExit(); }), "handleScopeExit: no open scope");
  EXPECT_EQ(internalMessage([&] { reactor.handleAttrContextExit(); }),
            "handleAttrContextExit: no open attribute");

  TestType* t = open("Misused");
  KivType::Ptr wrong = new KivType(Name("Wrong"), nullptr, t, {});
  EXPECT_EQ(internalMessage([&] { reactor.handleType(wrong.ptr(), nullptr); }),
            "handleType: Wrong: base does not match");
  KivAttr::Ptr a = def(t, "a", 2);
  reactor.handleAttr(a.ptr());
  EXPECT_EQ(internalMessage([&] { reactor.handleAttr(a.ptr()); }),
            "handleAttr: a inside the context of a");
  reactor.handleAttrContextExit();
  KivAttr::Ptr stray = new KivAttr(KivAttr::Kind::Attribute, Name("stray"), nullptr);
  EXPECT_EQ(internalMessage([&] { reactor.handleAttr(stray.ptr()); }),
            "handleAttr: stray does not belong to the open type");
  close();
  EXPECT_TRUE(reactor.isReady());
}

// Every operation a type does not support is the framework's refusal, naming type and operation.
TEST_F(KivTypeTest, UnsupportedOperationsAreRefused) {
  KivType const* s = Builtin<String8>::_fwkType();
  EXPECT_EQ(internalMessage([&] { s->newEntity(Name("x"), nullptr); }),
            "Kiv::String: newEntity(name) is not supported");
  EXPECT_EQ(internalMessage([&] { Entity::_fwkType()->newEntity(Name("x"), nullptr); }),
            "Kiv::Entity: newEntity(name) is not supported");
}

}  // namespace
}  // namespace Kiv
