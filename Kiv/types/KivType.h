// The type registry: one descriptor per type (`KivType`), one descriptor per attribute
// (`KivAttr`), the built-in types, the introspection reactor through which a library registers
// its types, and the type tree that resolves a qualified name ("HwEpoch::Status") to its
// descriptor.
//
// A library describes each of its types once, at load time: it opens its namespace scope, opens
// each type's scope, sets the type's size and kind, appends its constructor arguments and its
// attributes (copies of the base type's first, then its own) and closes the scope; then it
// enters each descriptor in the type tree under its qualified name. Code that knows a type only
// through the registry then reads the descriptors: the generic interface maps names to ids
// through them, replication names attributes by their ids on the wire, and the framework creates
// entities by type name through `newEntity`.
//
// Scopes. Every type has a scope descriptor (`KivType::scope()`, a `KivAttr` of kind scope) that
// holds the attributes of the type by name: those the type registers and the copies it inherits,
// and for an enumeration the framework's "value" attribute. Namespace scopes hold type scopes, and
// a type scope may hold the scope of a nested type (`RestrictionStatus::Mode` inside
// `RestrictionStatus`). A type has at most one attribute of a name: defining a name again
// replaces the earlier attribute in the scope and moves the name to the end of the type's
// attribute order, so a type that registers an inherited attribute again (`kivHasAttrLogInterface`)
// lists it once, among its own.
//
// Ownership: descriptors of types live until the process ends (they are marked never to be
// freed, `referencesLeak`). A type owns its attribute descriptors and its scope through counted
// references (those made from a type description sit in one block of the type's, never freed); an
// attribute's links to types and to related attributes are plain pointers, valid for the life of
// the process because types never go. Attribute descriptors handed out as `Kiv::Ptr<KivAttr const>`
// (the replication adapters' handles) stay valid while held.
//
// Threads: registration runs at load time on the loading thread, before any other code of the
// library; afterwards the registry is read-only (except `derivedTypeQEnq`, which a library
// loaded later calls on its own load) and may be read from any thread. Nothing here locks.
//
//   Kiv::KivType const* t = Kiv::KivType::typeNode("HwEpoch::Status");
//   Kiv::KivAttr const* a = t->attr(Kiv::Name("doInsertCardStatus"));
//   a->id();                        // 394
//   a->args()[0].name;              // "cardName"
//   Kiv::Ptr<Kiv::Entity> s = t->newEntity(Kiv::Name("status"), nullptr);
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Kiv/core/Entity.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

class Dir;            // a directory of the framework's entity tree (not used by this library)
class NboAttrLogIn;   // `NboAttrLog::In`, the attribute log's reader (Kiv/attrlog/AttrLogStream.h)
class NboAttrLogOut;  // `NboAttrLog::Out`, its writer
class GenericIf;      // the generic interface of an object or a value (Kiv/generic/GenericIf.h)
class KivType;

// --- Attribute descriptor --------------------------------------------------------------------
//
// One attribute of a type (or, for kind `Scope`, the scope of a type or a namespace, which holds
// attributes and nested scopes by name). An attribute has a name, an attribute type (for a
// procedure its result type; `Builtin<void*>` when it has none), a key type for keyed
// collections, two flag words, introspection flags, an id, an argument list (a procedure's
// parameters, a collection member's constructor arguments), the name of the member attribute
// that holds a collection's key, and the property `membersOrdered`.
class KivAttr : public PtrInterface {
 public:
  using Ptr = Kiv::Ptr<KivAttr>;
  using PtrConst = Kiv::Ptr<KivAttr const>;

  // The two flag words. Bits of word 1:
  static constexpr U32 kDefined = 0x00000001;              // a valid attribute (every one has it)
  static constexpr U32 kChangeable = 0x00000002;           // may change after construction
  static constexpr U32 kFixedAtConstruction = 0x00000008;  // set once, by the constructor
  static constexpr U32 kHasWriteOps = 0x00000040;    // has a setter or collection write operations
  static constexpr U32 kStored = 0x00000100;         // held in the instance (not computed)
  static constexpr U32 kVirtualAccess = 0x00002000;  // accessors dispatched through the object
  static constexpr U32 kNamedAccessor = 0x00020000;  // reached by a member of its own name
  static constexpr U32 kLogged = 0x00200000;         // state that replication carries
  static constexpr U32 kKeyedAccess = 0x00800000;    // read by key, `x(key)`
  static constexpr U32 kCollection = 0x01000000;     // holds many values
  static constexpr U32 kInstantiating = 0x08000000;  // creates its members from their keys
  // Bits of word 2:
  static constexpr U32 kLibraryDefined = 0x00000400;  // registered by a loaded library
  static constexpr U32 kNotifies = 0x01000000;        // changes are told to the reactors
  static constexpr U32 kEntityMembers = 0x10000000;   // members are child entities
  static constexpr U32 kEnumerator = 0x00200000;      // an enumerator of an enumeration
  static constexpr U32 kImmutable = 0x40000000;       // never changes for the instance's life

  struct AttrFlags {
    U32 word1 = 0;
    U32 word2 = 0;
    friend bool operator==(AttrFlags const&, AttrFlags const&) = default;
  };

  // Introspection flags: how a reader of the registry reaches the attribute.
  using KivAttrIntrospectionFlags = U32;
  static constexpr KivAttrIntrospectionFlags kIntrospectData = 0x02;      // a stored value
  static constexpr KivAttrIntrospectionFlags kIntrospectCall = 0x08;      // called, not read
  static constexpr KivAttrIntrospectionFlags kIntrospectChildren = 0x20;  // child entities

  enum class Kind : U8 { Attribute, Scope };

  // One argument: a procedure's parameter or a collection member's constructor argument.
  struct Arg {
    Name name;
    String8 typeName;  // a qualified type name ("Kiv::String", "HwEpoch::PrefdlDir", "U32")
  };

  // An attribute (Kind::Attribute) or a scope (Kind::Scope). `owner` is the type whose attribute
  // or scope it is (none for a namespace scope).
  KivAttr(Kind kind, Name name, KivType const* owner);
  ~KivAttr() override;

  Kind kind() const noexcept { return kind_; }
  bool isScope() const noexcept { return kind_ == Kind::Scope; }
  Name const& name() const noexcept { return name_; }
  // The type this attribute belongs to: the type that registered it or, for a copy, the derived
  // type it was copied to.
  KivType const* owner() const noexcept { return owner_; }
  KivType const* attrType() const noexcept { return attrType_; }
  KivType const* keyType() const noexcept { return keyType_; }
  AttrFlags flags() const noexcept { return flags_; }
  KivAttrIntrospectionFlags introspectionFlags() const noexcept { return introspectionFlags_; }
  AttributeId id() const noexcept { return id_; }
  std::span<Arg const> args() const noexcept {
    return extra_ ? extra_->args : std::span<Arg const>();
  }
  Name const& keyAttrName() const noexcept;
  // For a collection: whether its members are walked in key order. The hash-keyed collections
  // set it to false.
  bool membersOrdered() const noexcept { return extra_ && extra_->membersOrdered; }
  // The attributes given at creation (a collection's related attribute is its owning type's own
  // `name`).
  KivAttr const* relatedAttr() const noexcept { return extra_ ? extra_->related : nullptr; }
  KivAttr const* secondRelatedAttr() const noexcept {
    return extra_ ? extra_->secondRelated : nullptr;
  }

  bool isProcedure() const noexcept { return (introspectionFlags_ & kIntrospectCall) != 0; }
  bool isCollection() const noexcept { return (flags_.word1 & kCollection) != 0; }

  // --- Setters used while the attribute is built ---
  void attrTypeIs(KivType const* t) noexcept { attrType_ = t; }
  void keyTypeIs(KivType const* t) noexcept { keyType_ = t; }
  void flagsIs(AttrFlags f) noexcept { flags_ = f; }
  void introspectionFlagsIs(KivAttrIntrospectionFlags f) noexcept { introspectionFlags_ = f; }
  void idIs(AttributeId id) noexcept { id_ = id; }
  void argQEnq(Name name, String8 typeName);
  void keyAttrNameIs(Name name) { extra().keyAttrName = std::move(name); }
  void membersOrderedIs(bool ordered) { extra().membersOrdered = ordered; }
  void relatedAttrIs(KivAttr const* a) { extra().related = a; }
  void secondRelatedAttrIs(KivAttr const* a) { extra().secondRelated = a; }

  // A copy of this attribute bound to `owner` (a derived type inheriting it): every property but
  // the owner is the same. Not entered anywhere; the caller appends it (`attributeQEnq`).
  Ptr copyFor(KivType const* owner) const;

  // --- Scope operations (on a scope descriptor; an attribute has no members) ---

  // The member of that name (an attribute or a nested scope), or null when there is none.
  KivAttr const* attr(Name const& name) const { return attrNamed(name.view()); }
  KivAttr* attr(Name const& name) { return attrNamed(name.view()); }
  KivAttr const* attrNamed(std::string_view name) const;
  KivAttr* attrNamed(std::string_view name);
  // Removes the member of that name from this scope; nothing when there is none. On a type's
  // scope the attribute also leaves the type's attribute order.
  void attrDel(Name const& name);
  // Creates an attribute in this scope (replacing any member of that name) and returns it. The
  // owner is the scope's type. Introspection flags, key type and arguments are set afterwards.
  Ptr attrIs(Name const& name, KivType const* attrType, KivAttr const* related,
             KivAttr const* secondRelated, AttrFlags flags, AttributeId id);
  // Enters a member (an attribute or a nested scope) under its name, replacing any member of
  // that name in its place, and tells whether it replaced one. Refused (InternalException) on an
  // attribute, which has no members.
  bool memberIs(Ptr const& member);
  // The members in the order they were first entered.
  std::vector<Ptr> const& members() const noexcept;
  // Makes room for n members, so that filling the scope allocates once.
  void membersReserve(std::size_t n);

 private:
  Kind kind_;
  Name name_;
  KivType const* owner_;  // plain link: types live until the process ends
  KivType const* attrType_ = nullptr;
  KivType const* keyType_ = nullptr;
  AttrFlags flags_;
  KivAttrIntrospectionFlags introspectionFlags_ = 0;
  AttributeId id_ = 0;
  // What only procedures and collections have, kept apart so that the many plain attributes stay
  // small.
  struct Extra {
    Extra() = default;
    // A copy views the same arguments: its own copy of those appended one by one, or the same
    // described ones (they are never freed).
    Extra(Extra const& o)
        : args(o.args),
          ownedArgs(o.ownedArgs),
          keyAttrName(o.keyAttrName),
          membersOrdered(o.membersOrdered),
          related(o.related),
          secondRelated(o.secondRelated) {
      if (o.args.data() == o.ownedArgs.data()) args = ownedArgs;
    }
    Extra& operator=(Extra const&) = delete;
    // The arguments: a view of `ownedArgs`, or of a described type's block.
    std::span<Arg const> args;
    std::vector<Arg> ownedArgs;
    Name keyAttrName;
    bool membersOrdered = false;
    KivAttr const* related = nullptr;  // plain links, kept alive by their types
    KivAttr const* secondRelated = nullptr;
  };
  // Inline, so that a library filling in a collection or a procedure binds no framework symbol
  // for it. An attribute made from a type description has its part in the type's block
  // (`extra_` then points there and `ownedExtra_` is empty).
  Extra& extra() {
    if (!extra_) {
      ownedExtra_ = std::make_unique<Extra>();
      extra_ = ownedExtra_.get();
    }
    return *extra_;
  }
  Extra* extra_ = nullptr;
  std::unique_ptr<Extra> ownedExtra_;
  friend class IntrospectionReactor;  // builds described attributes in place
  // A scope's members in order of entry and an open-addressed index over them by the hash of
  // their names (a power-of-two table of member positions + 1, 0 for a free slot, at most half
  // full): one allocation per growth instead of one per member.
  // Kept only by scopes (attributes have none).
  struct Members;
  std::size_t find(std::string_view name) const noexcept;
  std::size_t find(std::string_view name, std::size_t hash) const noexcept;
  std::unique_ptr<Members> members_;
};

// --- Type descriptions -----------------------------------------------------------------------
//
// A library that knows its types when it is compiled describes each one in constant data and
// registers all of them with one call (`IntrospectionReactor::handleTypeDescriptions`), which does
// what the step-by-step calls would do, in the same order and with the same results: it opens the
// type's scope, sets its size and kind, appends its constructor arguments, copies the base type's
// attributes, registers the nested types, then the type's own attributes, and closes the scope.
// The framework keeps the attributes it makes from a description in one block per type, never
// freed, like the type (their counts never reach zero), and points their names at the
// description's static texts.
//
// A type is named by the function that answers its descriptor (`KivTypeAccess`), so that the
// description is constant data and a type may be named before it is registered.
using KivTypeAccess = KivType const* (*)();

// A constructor argument or a procedure's parameter: its name (any text; copied) and its type,
// which the argument list names by its qualified name (the type's scope must be open or closed
// already).
struct KivArgDescription {
  std::string_view name;
  KivTypeAccess type = nullptr;
};

// One attribute, built in one of three ways:
//   OneCall     as `defNoninstantiatingAttr` makes it (an attribute of that name is replaced in
//               place in the scope and moves to the end of the order);
//   Collection  a name-keyed instantiating collection: any attribute of that name leaves the
//               scope first (`attrDel`); its related attribute is the type's own "name", its key
//               type `keyType`, its one member constructor argument ("name", `Kiv::Name`), its key
//               attribute "name", its members unordered;
//   Procedure   a procedure with parameters: any attribute of that name leaves first; `args` are
//               its parameters in order.
struct KivAttrDescription {
  enum class Build : U8 { OneCall, Collection, Procedure };
  std::string_view name;  // static text followed by a zero byte (a literal)
  AttributeId id = 0;
  Build build = Build::OneCall;
  KivTypeAccess type = nullptr;     // the attribute's type; null: the described type itself
  KivTypeAccess keyType = nullptr;  // a keyed attribute's key type; null for none
  KivAttr::AttrFlags flags;
  KivAttr::KivAttrIntrospectionFlags introspectionFlags = 0;
  std::span<KivArgDescription const> args;
};

// One type. `type` answers the descriptor the registration fills in (the library's singleton);
// `base` its base type (null for none: enumerations, values). `qualifiedName` is what the scope
// path must give (checked; the type's name then points at this static text). Nested types are
// registered inside the type's scope, after the inherited copies and before the own attributes.
struct KivTypeDescription {
  enum class Kind : U8 { Entity, Value, Enumeration };
  KivType* (*type)() = nullptr;
  KivTypeAccess base = nullptr;
  Kind kind = Kind::Value;
  std::size_t size = 0;
  std::string_view qualifiedName{};  // static text followed by a zero byte
  std::span<KivArgDescription const> constructorArgs{};
  std::span<KivAttrDescription const> attributes{};
  std::span<KivTypeDescription const> nested{};
};

// --- Type descriptor -------------------------------------------------------------------------
//
// The descriptor of one type: a singleton entity named after the type's short name. Libraries
// derive a class per type and override the virtual operations below that the type supports; the
// framework's versions refuse.
class KivType : public Entity {
 public:
  using Ptr = Kiv::Ptr<KivType>;
  using PtrConst = Kiv::Ptr<KivType const>;

  // Type flags: two words the framework keeps for the type; zero for every type of this system.
  struct TypeFlags {
    U32 word1 = 0;
    U32 word2 = 0;
  };

  // A descriptor with its short name, its enclosing scope (none: `handleType` enters it in the
  // scope that is open), its base type (none for enumerations, values and root types) and its
  // type flags. The qualified name is set when the type's scope is opened (`handleType`).
  KivType(Name const& shortName, KivAttr* enclosingScope, KivType const* base, TypeFlags flags);
  ~KivType() override;

  Name const& shortName() const noexcept { return name(); }
  // "HwEpoch::RestrictionStatus::Mode"; empty until the type's scope was opened.
  String8 const& qualifiedName() const noexcept { return qualifiedName_; }
  void qualifiedNameIs(String8 name) { qualifiedName_ = std::move(name); }
  KivType const* base() const noexcept { return base_; }
  TypeFlags typeFlags() const noexcept { return typeFlags_; }
  // Whether `this` is `t` or derives from it.
  bool isKindOf(KivType const* t) const noexcept;

  std::size_t size() const noexcept { return size_; }
  bool isEntity() const noexcept { return isEntity_; }
  bool isValue() const noexcept { return isValue_; }
  bool isEnumType() const noexcept { return isEnumType_; }
  bool hasGenericIfSupport() const noexcept { return hasGenericIfSupport_; }
  void sizeIs(std::size_t size) noexcept { size_ = size; }
  void isEntityIs(bool b) noexcept { isEntity_ = b; }
  void isValueIs(bool b) noexcept { isValue_ = b; }
  // Marks the type as an enumeration; the framework then enters the attribute "value" (the
  // enumerator's number, `Builtin<unsigned int>`) in the type's scope.
  void isEnumTypeIs(bool b);
  void hasGenericIfSupportIs(bool b) noexcept { hasGenericIfSupport_ = b; }

  // Constructor arguments: names and type names, appended one by one (a name, then its type).
  std::vector<Name> const& constructorArgNames() const noexcept { return ctorArgNames_; }
  std::vector<String8> const& constructorArgTypes() const noexcept { return ctorArgTypes_; }
  void constructorArgNameQEnq(Name const& name) { ctorArgNames_.push_back(name); }
  void constructorArgTypeQEnq(String8 const& typeName) { ctorArgTypes_.push_back(typeName); }

  // The type's scope descriptor: its attributes (and nested scopes) by name.
  KivAttr* scope() noexcept { return scope_.ptr(); }
  KivAttr const* scope() const noexcept { return scope_.ptr(); }

  // The attributes in registration order (inherited copies first).
  std::vector<KivAttr::Ptr> const& attributes() const noexcept { return attributes_; }
  // Appends an attribute: it enters the scope under its name and goes to the end of the order;
  // an earlier attribute of that name leaves both.
  void attributeQEnq(KivAttr::Ptr const& attribute);
  // Makes room for n attributes (in the order and in the scope): a registration that knows the
  // count allocates once.
  void attributesReserve(std::size_t n);
  // Removes the attribute of that name from the order (the scope is the caller's: see
  // `KivAttr::attrDel`).
  void attributeOrderDel(Name const& name);

  // The attribute of that name in the type's scope, or null. An average of one hash lookup.
  KivAttr const* attr(Name const& name) const { return scope_->attr(name); }
  // The attribute with that id among `attributes()`, or null. One bounds-checked index.
  KivAttr const* attr(AttributeId id) const noexcept {
    std::size_t const page = id / kIdPageSize;
    if (page >= idPageSlot_.size()) return nullptr;
    U16 const slot = idPageSlot_[page];
    return slot ? idPages_[slot - 1u][id % kIdPageSize] : nullptr;
  }

  // The enumeration's value attribute ("value"), or null.
  KivAttr const* valAttr() const noexcept { return valAttr_; }
  void valAttrIs(KivAttr const* a) noexcept { valAttr_ = a; }

  // Types derived directly from this one, in order of creation. Callable on a registered
  // (const) type: a derived type may come with a later library.
  std::vector<PtrConst> const& derivedTypes() const noexcept { return derivedTypes_; }
  void derivedTypeQEnq(PtrConst const& derived) const { derivedTypes_.push_back(derived); }

  // --- The type tree ---

  // Enters `type` under its qualified name (replacing an earlier entry of that name). The tree
  // keeps a counted reference.
  static void typeNodeIs(KivType const* type, String8 const& qualifiedName);
  // The type entered under that qualified name, or null.
  static KivType const* typeNode(std::string_view qualifiedName);
  // Every entry, ordered by qualified name.
  static std::vector<KivType const*> typeNodes();

  // --- Virtual operations (framework versions refuse) ---
  //
  // Each refusal raises `Kiv::InternalException` with the text
  // "<qualified name>: <operation> is not supported", for a type that does not support the
  // operation.

  // A new free-standing instance of the type with that name (no parent, no registration); the
  // directory is not used.
  virtual Kiv::Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  // A new instance made from an incoming attribute log (the create record being read from `in`),
  // with the reactor flags the framework passes and the future parent (may be null).
  virtual Kiv::Ptr<Entity> newEntity(Kiv::Ptr<NboAttrLogIn> const& in,
                                     PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                     PtrInterface* parent) const;
  // Writes the member `child` of the collection `attribute` into the outgoing log `out`.
  virtual void childAttrLogIs(Kiv::Ptr<KivAttr const> const& attribute,
                              Kiv::Ptr<PtrInterface> const& child,
                              Kiv::Ptr<NboAttrLogOut> const& out) const;
  // A new generic interface on the value of this type held at `value` (const or not).
  virtual Kiv::Ptr<GenericIf> genericIf(void const* value, bool isConst) const;
  // A new instance of this type built from a generic argument list.
  virtual Kiv::Ptr<GenericIf> genericIf(GenericIf const* list, bool isConst) const;
  // A value built from its text form, or an entity found from the text form of a reference.
  virtual Kiv::Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  // The generic interface of an existing object of this type (null for an object of another
  // type).
  virtual Kiv::Ptr<GenericIf> genericIf_(PtrInterface* object, bool isConst) const;

  // The generic interface of any entity, made by the entity's own descriptor
  // (`object->fwkType()->genericIf_(object, isConst)`); null for a null object or one that is not
  // an entity. (A template only so that its body is compiled where `GenericIf` is complete;
  // call it as `Kiv::KivType::genericIf(object, isConst)`.)
  template <class G = GenericIf>
  static Kiv::Ptr<G> genericIf(PtrInterface* object, bool isConst) {
    auto* entity = dynamic_cast<Entity*>(object);
    if (!entity) return nullptr;
    return dependent<G>(entity->fwkType())->genericIf_(object, isConst);
  }

 protected:
  // Raises the framework's refusal of `operation` on this type.
  [[noreturn]] void refuse(char const* operation) const;

 private:
  template <class, class T>
  static T* dependent(T* p) noexcept {
    return p;
  }
  void indexById(KivAttr const* a);
  void rebuildIdIndex();

  String8 qualifiedName_;
  KivType const* base_;  // plain link: types live until the process ends
  TypeFlags typeFlags_;
  std::size_t size_ = 0;
  bool isEntity_ = false;
  bool isValue_ = false;
  bool isEnumType_ = false;
  bool hasGenericIfSupport_ = false;
  std::vector<Name> ctorArgNames_;
  std::vector<String8> ctorArgTypes_;
  KivAttr::Ptr scope_;
  std::vector<KivAttr::Ptr> attributes_;
  // The index of attributes_ by id, in pages of ids: ids of a type cluster in a few blocks (the
  // block of each ancestor and its own), so only the pages that hold ids are kept.
  static constexpr std::size_t kIdPageSize = 16;
  using IdPage = std::array<KivAttr const*, kIdPageSize>;
  std::vector<U16> idPageSlot_;  // page number -> 1 + position in idPages_, 0 for none
  std::vector<IdPage> idPages_;
  KivAttr const* valAttr_ = nullptr;
  mutable std::vector<PtrConst> derivedTypes_;
  // The attributes made from the type's description, in one block that is never freed.
  void* describedAttrs_ = nullptr;
  friend class IntrospectionReactor;
};

// --- Built-in types --------------------------------------------------------------------------
//
// The framework's descriptors of the C++ types attributes are made of:
//   Builtin<bool>          "bool"        (qualified "bool")
//   Builtin<String8>       "String"      (qualified "Kiv::String")
//   Builtin<unsigned int>  "U32"         (qualified "U32")
//   Builtin<void*>         "void"        (qualified "void"): the result type of a procedure
//                                        without result
//   Builtin<Name>          "Name"        (qualified "Kiv::Name"): `Kiv::Name`'s descriptor
// Each is a value type with generic-interface support, entered in the type tree.
template <class T>
class Builtin final : public KivType {
 public:
  // The descriptor, created (and the framework's types registered) on first use; never null.
  static Builtin const* _fwkType();

  using KivType::genericIf;
  // The generic value interfaces of the built-ins (Kiv/generic/BuiltinGenericIf.cpp).
  Kiv::Ptr<GenericIf> genericIf(void const* value, bool isConst) const override;
  Kiv::Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override;

  explicit Builtin(Name const& shortName) : KivType(shortName, nullptr, nullptr, {}) {}
};

template <>
Kiv::Ptr<GenericIf> Builtin<bool>::genericIf(void const*, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<bool>::genericIf(String8 const&, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<String8>::genericIf(void const*, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<String8>::genericIf(String8 const&, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<unsigned int>::genericIf(void const*, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<unsigned int>::genericIf(String8 const&, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<void*>::genericIf(void const*, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<void*>::genericIf(String8 const&, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<Name>::genericIf(void const*, bool) const;
template <>
Kiv::Ptr<GenericIf> Builtin<Name>::genericIf(String8 const&, bool) const;

extern template class Builtin<bool>;
extern template class Builtin<String8>;
extern template class Builtin<unsigned int>;
extern template class Builtin<void*>;
extern template class Builtin<Name>;

// The built-ins by kind, in one entry point: a library that names several of them reaches the
// framework through one symbol (one lazy binding at load) instead of one per built-in.
enum class BuiltinKind : U8 { Bool, String, Unsigned, Void, Name };
// `builtinType(BuiltinKind::Bool)` is `Builtin<bool>::_fwkType()`, and so on; never null.
KivType const* builtinType(BuiltinKind kind);

// The descriptor of a C++ type, for code that registers attributes from their declarations:
// `KivTypeOf<T>::get()`. The framework answers its built-ins (`void` is `Builtin<void*>`); a
// class with a static `_fwkType()` answers that; libraries specialize it for their other types
// (enumerations). Counted pointers `Ptr<T>` stand for T.
template <class T>
struct KivTypeOf {
  static KivType const* get() requires requires { T::_fwkType(); }
  { return T::_fwkType(); }
};
template <>
struct KivTypeOf<bool> {
  static KivType const* get() { return builtinType(BuiltinKind::Bool); }
};
template <>
struct KivTypeOf<String8> {
  static KivType const* get() { return builtinType(BuiltinKind::String); }
};
template <>
struct KivTypeOf<unsigned int> {
  static KivType const* get() { return builtinType(BuiltinKind::Unsigned); }
};
template <>
struct KivTypeOf<void> {
  static KivType const* get() { return builtinType(BuiltinKind::Void); }
};
template <>
struct KivTypeOf<Name> {
  static KivType const* get() { return builtinType(BuiltinKind::Name); }
};
template <class T>
struct KivTypeOf<Kiv::Ptr<T>> : KivTypeOf<std::remove_const_t<T>> {};

// The descriptor of `T` after dropping references and const: `kivTypeOf<String8 const&>()`.
template <class T>
KivType const* kivTypeOf() {
  return KivTypeOf<std::remove_cvref_t<T>>::get();
}

// --- Introspection reactor -------------------------------------------------------------------
//
// The process-wide registrar: it keeps the stack of open scopes (the root scope at the bottom)
// and hears each attribute a library reports. `global()` creates it on first use and with it
// registers the framework's own types (`Kiv::PtrInterface`, `Kiv::Entity` with its attributes,
// the built-ins), entering them in the type tree.
class IntrospectionReactor : public PtrInterface {
 public:
  using Ptr = Kiv::Ptr<IntrospectionReactor>;

  static Ptr const& global();

  // Ready when the framework's own types are registered and no registration holds a scope open
  // (the root scope is the only one on the stack): a library may then register its types.
  bool isReady() const noexcept { return frameworkTypesDone_ && scopes_.size() == 1; }

  // Opens a namespace scope nested in the open scope (the same scope again when it exists).
  void handleNameSpace(char const* name);
  // Opens `type`'s scope nested in the open scope, names the type after the scope path
  // ("HwEpoch::RestrictionStatus::Mode") and checks that `base` is the type's base. A type whose
  // scope is already entered elsewhere, or a base that does not match, is refused with
  // `Kiv::InternalException`.
  void handleType(KivType* type, KivType const* base);
  // Closes the innermost scope; refused (InternalException) when only the root is open.
  void handleScopeExit();
  // Creates an attribute on `type` in one call: it enters the type's scope and goes to the end of
  // the type's attribute order (replacing an attribute of that name), and is reported. Returns it.
  KivAttr::Ptr defNoninstantiatingAttr(KivType* type, Name const& name, KivType const* attrType,
                                       KivType const* keyType, KivAttr::AttrFlags flags,
                                       KivAttr::KivAttrIntrospectionFlags introspectionFlags,
                                       AttributeId id);
  // Reports an attribute appended to the type whose scope is open: opens the attribute's
  // context. Refused (InternalException) when another attribute's context is open or the
  // attribute does not belong to the open type.
  void handleAttr(KivAttr const* attribute);
  // Closes the attribute context `handleAttr` opened; refused when none is open.
  void handleAttrContextExit();

  // Opens the namespace scope `nameSpace`, registers each described type in order (KivType.h,
  // "Type descriptions") and closes the namespace: the whole registration of a library in one
  // call. A refusal of any step (a type registered twice, a base that does not match, a qualified
  // name the scope path does not give, an argument type not yet named) raises
  // `Kiv::InternalException` and leaves the scopes open as they were at that step.
  void handleTypeDescriptions(char const* nameSpace, std::span<KivTypeDescription const> types);

  // The innermost open scope (the root when no registration runs).
  KivAttr* currentScope() const noexcept { return scopes_.back(); }
  KivAttr const* rootScope() const noexcept { return root_.ptr(); }
  // The number of attributes reported so far, for diagnostics.
  std::size_t attributesReported() const noexcept { return reported_; }

 private:
  IntrospectionReactor();
  void registerFrameworkTypes();
  void describe(KivTypeDescription const& description);
  void openTypeScope(KivType* type, KivType const* base, std::string_view staticQualifiedName);
  void report(KivAttr const* attribute);

  KivAttr::Ptr root_;
  std::vector<KivAttr*> scopes_;  // plain links into the scope tree rooted at root_
  std::vector<KivType*> types_;   // the type of each open type scope (null for a namespace)
  KivAttr const* openAttr_ = nullptr;
  bool frameworkTypesDone_ = false;
  std::size_t reported_ = 0;
};

// Why `given` names no enumerator of the enumeration `type`, for a person: "SwiVariant: 'eu' is
// not one of unknown, us, international" (the given text in the framework's quoted form, the
// names in the order of their values). For the callers that turn the framework's bare range
// exception of an enumeration into a message that says what was wrong.
String8 enumeratorRefusal(KivType const& type, String8 const& given);

}  // namespace Kiv
