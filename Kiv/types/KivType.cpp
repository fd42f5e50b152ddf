#include "Kiv/types/KivType.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"

namespace Kiv {

// --- KivAttr ---------------------------------------------------------------------------------

// The members and the index over them; a member's slot comes from the hash of its name, worked
// out again when the index is rebuilt (rare: on growth and on removal), so no array of hashes is
// kept beside the members.
struct KivAttr::Members {
  std::vector<Ptr> members;
  std::vector<U32> index;

  void reindex(std::size_t slots);
};

KivAttr::KivAttr(Kind kind, Name name, KivType const* owner)
    : kind_(kind),
      name_(std::move(name)),
      owner_(owner),
      members_(kind == Kind::Scope ? new Members : nullptr) {}

KivAttr::~KivAttr() = default;

Name const& KivAttr::keyAttrName() const noexcept {
  static Name const none;
  return extra_ ? extra_->keyAttrName : none;
}

void KivAttr::argQEnq(Name name, String8 typeName) {
  Extra& e = extra();
  if (e.args.data() != e.ownedArgs.data()) e.ownedArgs.assign(e.args.begin(), e.args.end());
  e.ownedArgs.push_back(Arg{std::move(name), std::move(typeName)});
  e.args = e.ownedArgs;
}

KivAttr::Ptr KivAttr::copyFor(KivType const* owner) const {
  Ptr copy = new KivAttr(kind_, name_, owner);
  copy->attrType_ = attrType_;
  copy->keyType_ = keyType_;
  copy->flags_ = flags_;
  copy->introspectionFlags_ = introspectionFlags_;
  copy->id_ = id_;
  if (extra_) {
    copy->ownedExtra_ = std::make_unique<Extra>(*extra_);
    copy->extra_ = copy->ownedExtra_.get();
  }
  return copy;
}

namespace {
constexpr std::size_t kNotFound = ~std::size_t{0};
// A hash of a member's name, computed here, inline, so that every scope insertion and lookup of
// the load-time registration stays free of a call into the standard library: eight bytes at a
// time, each word mixed in by a multiply, the tail byte by byte, and a final fold so that every
// byte reaches the low bits the index uses.
std::size_t nameHash(std::string_view name) noexcept {
  constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
  std::uint64_t h = name.size() * kMul;
  char const* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < n; ++i)
    tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}
}  // namespace

void KivAttr::Members::reindex(std::size_t slots) {
  index.assign(slots, 0);
  std::size_t const mask = slots - 1;
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::size_t slot = nameHash(members[i]->name().view()) & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = static_cast<U32>(i + 1);
  }
}

std::size_t KivAttr::find(std::string_view name) const noexcept {
  return find(name, nameHash(name));
}

std::size_t KivAttr::find(std::string_view name, std::size_t h) const noexcept {
  if (!members_ || members_->index.empty()) return kNotFound;
  Members const& m = *members_;
  std::size_t const mask = m.index.size() - 1;
  for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
    U32 const at = m.index[slot];
    if (at == 0) return kNotFound;
    if (m.members[at - 1]->name().view() == name) return at - 1;
  }
}

std::vector<KivAttr::Ptr> const& KivAttr::members() const noexcept {
  static std::vector<Ptr> const none;
  return members_ ? members_->members : none;
}

KivAttr const* KivAttr::attrNamed(std::string_view name) const {
  std::size_t const at = find(name);
  return at == kNotFound ? nullptr : members_->members[at].ptr();
}

KivAttr* KivAttr::attrNamed(std::string_view name) {
  std::size_t const at = find(name);
  return at == kNotFound ? nullptr : members_->members[at].ptr();
}

void KivAttr::attrDel(Name const& name) {
  std::size_t const at = find(name.view());
  if (at == kNotFound) return;
  Members& m = *members_;
  Ptr const gone = m.members[at];
  m.members.erase(m.members.begin() + static_cast<std::ptrdiff_t>(at));
  m.reindex(m.index.size());
  // The type's own scope: the attribute leaves the attribute order too.
  if (owner_ && !gone->isScope()) const_cast<KivType*>(owner_)->attributeOrderDel(name);
}

bool KivAttr::memberIs(Ptr const& member) {
  if (!members_) throwInternalException(String8("memberIs: ") + name_ + " is not a scope");
  Members& m = *members_;
  std::size_t const h = nameHash(member->name().view());
  std::size_t const at = find(member->name().view(), h);
  if (at != kNotFound) {
    m.members[at] = member;  // replaced in place: the order of first entry stays
    return true;
  }
  m.members.push_back(member);
  if (2 * m.members.size() > m.index.size()) {
    m.reindex(std::max<std::size_t>(8, 2 * m.index.size()));
    return false;
  }
  std::size_t const mask = m.index.size() - 1;
  std::size_t slot = h & mask;
  while (m.index[slot] != 0) slot = (slot + 1) & mask;
  m.index[slot] = static_cast<U32>(m.members.size());
  return false;
}

KivAttr::Ptr KivAttr::attrIs(Name const& name, KivType const* attrType, KivAttr const* related,
                             KivAttr const* secondRelated, AttrFlags flags, AttributeId id) {
  Ptr a = new KivAttr(Kind::Attribute, name, owner_);
  a->attrType_ = attrType;
  if (related || secondRelated) {
    a->relatedAttrIs(related);
    a->secondRelatedAttrIs(secondRelated);
  }
  a->flags_ = flags;
  a->id_ = id;
  memberIs(a);
  return a;
}

// --- KivType ---------------------------------------------------------------------------------

KivType::KivType(Name const& shortName, KivAttr* enclosingScope, KivType const* base,
                 TypeFlags flags)
    : Entity(shortName), base_(base), typeFlags_(flags) {
  scope_ = new KivAttr(KivAttr::Kind::Scope, shortName, this);
  if (enclosingScope) enclosingScope->memberIs(scope_);
}

KivType::~KivType() = default;

bool KivType::isKindOf(KivType const* t) const noexcept {
  for (KivType const* k = this; k; k = k->base_) {
    if (k == t) return true;
  }
  return false;
}

void KivType::isEnumTypeIs(bool b) {
  isEnumType_ = b;
  if (!b || scope_->attr(Name("value"))) return;
  KivAttr::Ptr value =
      scope_->attrIs(Name("value"), Builtin<unsigned int>::_fwkType(), nullptr, nullptr,
                     {KivAttr::kDefined | KivAttr::kStored, KivAttr::kImmutable}, 0);
  value->introspectionFlagsIs(KivAttr::kIntrospectData);
}

void KivType::indexById(KivAttr const* a) {
  std::size_t const page = a->id() / kIdPageSize;
  if (page >= idPageSlot_.size()) {
    // Ids climb as a type registers (the ancestors' blocks, then its own): room for the pages of
    // a few hundred ids at once, so the slots are allocated once per type rather than per page.
    if (page >= idPageSlot_.capacity()) {
      idPageSlot_.reserve(std::max<std::size_t>(2 * page + 2, 64));
    }
    idPageSlot_.resize(page + 1, 0);
  }
  if (idPageSlot_[page] == 0) {
    idPages_.push_back(IdPage{});
    idPageSlot_[page] = static_cast<U16>(idPages_.size());
  }
  idPages_[idPageSlot_[page] - 1u][a->id() % kIdPageSize] = a;
}

void KivType::rebuildIdIndex() {
  idPageSlot_.clear();
  idPages_.clear();
  for (KivAttr::Ptr const& a : attributes_) indexById(a.ptr());
}

void KivType::attributeOrderDel(Name const& name) {
  auto pos = std::find_if(attributes_.begin(), attributes_.end(),
                          [&](KivAttr::Ptr const& a) { return a->name() == name; });
  if (pos == attributes_.end()) return;
  attributes_.erase(pos);
  rebuildIdIndex();
}

// Every attribute in the order is in the scope under its name, so a name the scope did not hold
// (the usual case while a type registers) needs no walk of the order; entering the attribute in
// the scope tells which case it is, with one lookup of the name.
void KivType::attributeQEnq(KivAttr::Ptr const& attribute) {
  auto pos = attributes_.end();
  if (scope_->memberIs(attribute)) {
    pos = std::find_if(attributes_.begin(), attributes_.end(),
                       [&](KivAttr::Ptr const& a) { return a->name() == attribute->name(); });
  }
  bool const replaced = pos != attributes_.end();
  if (replaced) attributes_.erase(pos);
  attributes_.push_back(attribute);
  if (replaced) {
    rebuildIdIndex();
  } else {
    indexById(attribute.ptr());
  }
}

void KivAttr::membersReserve(std::size_t n) {
  if (!members_) return;
  Members& m = *members_;
  m.members.reserve(n);
  std::size_t slots = 8;
  while (slots < 2 * n) slots *= 2;
  if (slots > m.index.size()) m.reindex(slots);
}

void KivType::attributesReserve(std::size_t n) {
  attributes_.reserve(n);
  // Ids cluster in a few pages (the block of each ancestor and the type's own); a page per
  // sixteen attributes, and one more, covers a registration without growing the index.
  idPages_.reserve(idPages_.size() + n / kIdPageSize + 2);
  scope_->membersReserve(n);
}

void KivType::refuse(char const* operation) const {
  String8 const who = qualifiedName().length() ? qualifiedName() : String8(shortName());
  throwInternalException(who + ": " + operation + " is not supported");
}

Kiv::Ptr<Entity> KivType::newEntity(Name const&, Dir*) const {
  refuse("newEntity(name)");
}
Kiv::Ptr<Entity> KivType::newEntity(Kiv::Ptr<NboAttrLogIn> const&,
                                    PtrInterface::NotifieeConst::Kiv_BitSet, PtrInterface*) const {
  refuse("newEntity(attribute log)");
}
void KivType::childAttrLogIs(Kiv::Ptr<KivAttr const> const&, Kiv::Ptr<PtrInterface> const&,
                             Kiv::Ptr<NboAttrLogOut> const&) const {
  refuse("childAttrLogIs");
}
Kiv::Ptr<GenericIf> KivType::genericIf(void const*, bool) const {
  refuse("genericIf(value)");
}
Kiv::Ptr<GenericIf> KivType::genericIf(GenericIf const*, bool) const {
  refuse("genericIf(argument list)");
}
Kiv::Ptr<GenericIf> KivType::genericIf(String8 const&, bool) const {
  refuse("genericIf(text)");
}
Kiv::Ptr<GenericIf> KivType::genericIf_(PtrInterface*, bool) const {
  refuse("genericIf_(object)");
}

// --- The type tree ---------------------------------------------------------------------------

namespace {

// The entries ordered by name, so that listings are stable, in one array searched by halves: the
// tree holds a few dozen types, entered once each at load time, and an array keeps entering them
// to one move of the tail and one allocation per growth (names are String8, whose copies of long
// names share one buffer). Created by the first entry and never freed: descriptors outlive every
// user. Entries are made by registration, on the loading thread (KivType.h); readers find no
// tree before the first entry.
struct TypeEntry {
  String8 name;
  KivType::PtrConst type;
};
using TypeTree = std::vector<TypeEntry>;
constinit TypeTree* typeTree = nullptr;

TypeTree::const_iterator lowerBound(TypeTree const& tree, std::string_view name) {
  return std::lower_bound(tree.begin(), tree.end(), name,
                          [](TypeEntry const& e, std::string_view n) { return e.name.view() < n; });
}

}  // namespace

void KivType::typeNodeIs(KivType const* type, String8 const& qualifiedName) {
  if (!typeTree) {
    typeTree = new TypeTree;
    typeTree->reserve(32);
  }
  TypeTree& tree = *typeTree;
  auto const at = tree.begin() + (lowerBound(tree, qualifiedName.view()) - tree.cbegin());
  if (at != tree.end() && at->name.view() == qualifiedName.view()) {
    at->type = type;
  } else {
    tree.insert(at, TypeEntry{qualifiedName, type});
  }
}

KivType const* KivType::typeNode(std::string_view qualifiedName) {
  if (!typeTree) return nullptr;
  auto const it = lowerBound(*typeTree, qualifiedName);
  return it != typeTree->end() && it->name.view() == qualifiedName ? it->type.ptr() : nullptr;
}

std::vector<KivType const*> KivType::typeNodes() {
  std::vector<KivType const*> out;
  if (!typeTree) return out;
  out.reserve(typeTree->size());
  for (TypeEntry const& e : *typeTree) out.push_back(e.type.ptr());
  return out;
}

// --- The framework's own types ---------------------------------------------------------------

namespace {

class PtrInterfaceType final : public KivType {
 public:
  PtrInterfaceType() : KivType(Name("PtrInterface"), nullptr, nullptr, {}) {}
};

class EntityType final : public KivType {
 public:
  explicit EntityType(KivType const* base) : KivType(Name("Entity"), nullptr, base, {}) {}
};

// Static storage for an object that is never freed (its count never reaches zero, so nothing
// deletes it): the framework's own descriptors and the introspection reactor, made in place on
// first use rather than on the heap.
template <class T>
struct Resident {
  alignas(T) unsigned char bytes[sizeof(T)] = {};
  template <class... A>
  T* make(A&&... args) {
    T* t = ::new (static_cast<void*>(bytes)) T(std::forward<A>(args)...);
    t->referencesLeak();
    return t;
  }
};

// The descriptors, created on first use, before any registration. Never freed. The built-ins'
// qualified names are theirs from the start (they are not their scope paths), so that argument
// lists may name them while the framework's types register.
struct FrameworkTypes {
  KivType* ptrInterface;
  KivType* entity;
  Builtin<bool>* boolType;
  Builtin<String8>* stringType;
  Builtin<unsigned int>* u32Type;
  Builtin<void*>* voidType;
  Builtin<Name>* nameType;

  FrameworkTypes() {
    static constinit Resident<PtrInterfaceType> ptrInterfaceStorage;
    static constinit Resident<EntityType> entityStorage;
    static constinit Resident<Builtin<bool>> boolStorage;
    static constinit Resident<Builtin<String8>> stringStorage;
    static constinit Resident<Builtin<unsigned int>> u32Storage;
    static constinit Resident<Builtin<void*>> voidStorage;
    static constinit Resident<Builtin<Name>> nameStorage;
    ptrInterface = ptrInterfaceStorage.make();
    entity = entityStorage.make(ptrInterface);
    boolType = boolStorage.make(Name("bool"));
    stringType = stringStorage.make(Name("String"));
    u32Type = u32Storage.make(Name("U32"));
    voidType = voidStorage.make(Name("void"));
    nameType = nameStorage.make(Name("Name"));
    boolType->qualifiedNameIs("bool");
    stringType->qualifiedNameIs("Kiv::String");
    u32Type->qualifiedNameIs("U32");
    voidType->qualifiedNameIs("void");
    nameType->qualifiedNameIs("Kiv::Name");
  }
};

FrameworkTypes& frameworkTypes() {
  static constinit Resident<FrameworkTypes> storage;
  static FrameworkTypes* types = ::new (static_cast<void*>(storage.bytes)) FrameworkTypes;
  return *types;
}

}  // namespace

template <class T>
Builtin<T> const* Builtin<T>::_fwkType() {
  IntrospectionReactor::global();
  FrameworkTypes const& t = frameworkTypes();
  if constexpr (std::is_same_v<T, bool>) return t.boolType;
  if constexpr (std::is_same_v<T, String8>) return t.stringType;
  if constexpr (std::is_same_v<T, unsigned int>) return t.u32Type;
  if constexpr (std::is_same_v<T, void*>) return t.voidType;
  if constexpr (std::is_same_v<T, Name>) return t.nameType;
}

KivType const* builtinType(BuiltinKind kind) {
  IntrospectionReactor::global();
  FrameworkTypes const& t = frameworkTypes();
  switch (kind) {
    case BuiltinKind::Bool:
      return t.boolType;
    case BuiltinKind::String:
      return t.stringType;
    case BuiltinKind::Unsigned:
      return t.u32Type;
    case BuiltinKind::Void:
      return t.voidType;
    case BuiltinKind::Name:
      return t.nameType;
  }
  throwInternalException("builtinType: unknown kind");
}

template class Builtin<bool>;
template class Builtin<String8>;
template class Builtin<unsigned int>;
template class Builtin<void*>;
template class Builtin<Name>;

KivType const* Entity::_fwkType() {
  IntrospectionReactor::global();
  return frameworkTypes().entity;
}

KivType const* Entity::fwkType() const {
  return _fwkType();
}

// --- IntrospectionReactor --------------------------------------------------------------------

IntrospectionReactor::Ptr const& IntrospectionReactor::global() {
  static Ptr const* reactor = [] {
    // In static storage, never freed (see Resident).
    alignas(IntrospectionReactor) static constinit unsigned char
        storage[sizeof(IntrospectionReactor)] = {};
    auto* r = ::new (static_cast<void*>(storage)) IntrospectionReactor;
    r->referencesLeak();
    r->registerFrameworkTypes();
    alignas(Ptr) static constinit unsigned char handle[sizeof(Ptr)] = {};
    return ::new (static_cast<void*>(handle)) Ptr(r);
  }();
  return *reactor;
}

IntrospectionReactor::IntrospectionReactor()
    : root_(new KivAttr(KivAttr::Kind::Scope, Name(), nullptr)) {
  scopes_.push_back(root_.ptr());
  types_.push_back(nullptr);
}

void IntrospectionReactor::handleNameSpace(char const* name) {
  KivAttr* open = currentScope();
  KivAttr* ns = open->attr(Name(name));
  if (!ns) {
    KivAttr::Ptr created = new KivAttr(KivAttr::Kind::Scope, Name(name), nullptr);
    open->memberIs(created);
    ns = created.ptr();
  } else if (!ns->isScope() || ns->owner()) {
    throwInternalException(String8("handleNameSpace: ") + name + " is not a namespace");
  }
  scopes_.push_back(ns);
  types_.push_back(nullptr);
}

void IntrospectionReactor::handleType(KivType* type, KivType const* base) {
  openTypeScope(type, base, {});
}

void IntrospectionReactor::openTypeScope(KivType* type, KivType const* base,
                                         std::string_view staticQualifiedName) {
  if (!type) throwInternalException("handleType: no type");
  if (type->base() != base) {
    throwInternalException(String8("handleType: ") + type->shortName() + ": base does not match");
  }
  KivAttr* open = currentScope();
  KivAttr const* existing = open->attr(type->shortName());
  if (existing && existing != type->scope()) {
    throwInternalException(String8("handleType: ") + type->shortName() + " is already defined");
  }
  // The qualified name is the path of scope names from the root, put together in a buffer on the
  // stack (a heap one only for a path longer than any of this system's) and made a string once.
  std::size_t length = type->shortName().view().size();
  for (std::size_t i = 1; i < scopes_.size(); ++i) length += scopes_[i]->name().view().size() + 2;
  char local[128];
  std::unique_ptr<char[]> heap;
  char* const path = length <= sizeof local ? local : (heap.reset(new char[length]), heap.get());
  char* at = path;
  auto append = [&](std::string_view part) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  };
  for (std::size_t i = 1; i < scopes_.size(); ++i) {
    append(scopes_[i]->name().view());
    append("::");
  }
  append(type->shortName().view());
  std::string_view const qualified(path, length);
  if (staticQualifiedName.empty()) {
    type->qualifiedNameIs(String8(qualified));
  } else if (staticQualifiedName == qualified) {
    type->qualifiedNameIs(String8::ofStaticText(staticQualifiedName));
  } else {
    throwInternalException(String8("handleTypeDescriptions: ") + type->shortName() +
                           " is described as " + String8(staticQualifiedName) + " but opens as " +
                           String8(qualified));
  }
  open->memberIs(KivAttr::Ptr(type->scope()));
  scopes_.push_back(type->scope());
  types_.push_back(type);
}

void IntrospectionReactor::handleScopeExit() {
  if (scopes_.size() == 1) throwInternalException("handleScopeExit: no open scope");
  scopes_.pop_back();
  types_.pop_back();
}

KivAttr::Ptr IntrospectionReactor::defNoninstantiatingAttr(
    KivType* type, Name const& name, KivType const* attrType, KivType const* keyType,
    KivAttr::AttrFlags flags, KivAttr::KivAttrIntrospectionFlags introspectionFlags,
    AttributeId id) {
  if (!type) throwInternalException("defNoninstantiatingAttr: no type");
  // Entered in the scope by `attributeQEnq` alone (as `attrIs` then `attributeQEnq` would leave
  // it, with one lookup of the name instead of two).
  KivAttr::Ptr a = new KivAttr(KivAttr::Kind::Attribute, name, type);
  a->attrTypeIs(attrType);
  a->flagsIs(flags);
  a->idIs(id);
  a->keyTypeIs(keyType);
  a->introspectionFlagsIs(introspectionFlags);
  type->attributeQEnq(a);
  handleAttr(a.ptr());
  handleAttrContextExit();
  return a;
}

void IntrospectionReactor::handleAttr(KivAttr const* attribute) {
  if (!attribute) throwInternalException("handleAttr: no attribute");
  if (openAttr_) {
    throwInternalException(String8("handleAttr: ") + attribute->name() + " inside the context of " +
                           openAttr_->name());
  }
  KivType const* open = types_.back();
  if (!open || attribute->owner() != open) {
    throwInternalException(String8("handleAttr: ") + attribute->name() +
                           " does not belong to the open type");
  }
  openAttr_ = attribute;
  ++reported_;
}

void IntrospectionReactor::handleAttrContextExit() {
  if (!openAttr_) throwInternalException("handleAttrContextExit: no open attribute");
  openAttr_ = nullptr;
}

void IntrospectionReactor::report(KivAttr const* attribute) {
  handleAttr(attribute);
  handleAttrContextExit();
}

namespace {

// The qualified name an argument list gives a type: the type's scope must have been opened.
String8 argumentTypeName(KivTypeAccess access) {
  KivType const* t = access ? access() : nullptr;
  if (!t) throwInternalException("handleTypeDescriptions: an argument names no type");
  if (t->qualifiedName().empty()) {
    throwInternalException(String8("handleTypeDescriptions: type ") + t->shortName() +
                           " is used before it is registered");
  }
  return t->qualifiedName();
}

KivType const* nameTypeAccess() {
  return Builtin<Name>::_fwkType();
}

}  // namespace

void IntrospectionReactor::handleTypeDescriptions(char const* nameSpace,
                                                  std::span<KivTypeDescription const> types) {
  handleNameSpace(nameSpace);
  for (KivTypeDescription const& d : types) describe(d);
  handleScopeExit();
}

// One described type, as the step-by-step calls would register it (KivType.h, "Type
// descriptions"). Its attributes, the inherited copies and its own, are made in one block with
// their extra parts after them, each marked never to be freed: one allocation per type instead
// of one or two per attribute.
void IntrospectionReactor::describe(KivTypeDescription const& d) {
  using Build = KivAttrDescription::Build;
  if (!d.type) throwInternalException("handleTypeDescriptions: a description names no type");
  KivType* const type = d.type();
  if (!type) throwInternalException("handleTypeDescriptions: a description names no type");
  if (type->describedAttrs_) {
    throwInternalException(String8("handleTypeDescriptions: ") + type->shortName() +
                           " is already described");
  }
  KivType const* const base = d.base ? d.base() : nullptr;
  openTypeScope(type, base, d.qualifiedName);

  bool const entity = d.kind == KivTypeDescription::Kind::Entity;
  bool const enumeration = d.kind == KivTypeDescription::Kind::Enumeration;
  type->sizeIs(d.size);
  type->isEntityIs(entity);
  type->isValueIs(!entity);
  if (enumeration) type->isEnumTypeIs(true);
  type->hasGenericIfSupportIs(true);
  type->ctorArgNames_.reserve(type->ctorArgNames_.size() + d.constructorArgs.size());
  type->ctorArgTypes_.reserve(type->ctorArgTypes_.size() + d.constructorArgs.size());
  for (KivArgDescription const& arg : d.constructorArgs) {
    type->constructorArgNameQEnq(Name(String8(arg.name)));
    type->constructorArgTypeQEnq(argumentTypeName(arg.type));
  }

  static std::vector<KivAttr::Ptr> const none;
  std::vector<KivAttr::Ptr> const& inherited = base ? base->attributes() : none;
  std::size_t extras = 0;
  std::size_t args = 0;
  for (KivAttr::Ptr const& a : inherited) extras += a->extra_ ? 1 : 0;
  for (KivAttrDescription const& a : d.attributes) {
    if (a.build == Build::OneCall) continue;
    ++extras;
    args += a.build == Build::Collection ? 1 : a.args.size();
  }
  // The block holds the attributes, then their extra parts, then the arguments, each run placed
  // right after the one before: every run must start aligned for its own type.
  static_assert(alignof(KivAttr) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static_assert(sizeof(KivAttr) % alignof(KivAttr::Extra) == 0);
  static_assert(sizeof(KivAttr::Extra) % alignof(KivAttr::Arg) == 0 &&
                sizeof(KivAttr) % alignof(KivAttr::Arg) == 0);
  std::size_t const count = inherited.size() + d.attributes.size();
  char* const block = static_cast<char*>(::operator new(
      count * sizeof(KivAttr) + extras * sizeof(KivAttr::Extra) + args * sizeof(KivAttr::Arg)));
  type->describedAttrs_ = block;
  KivAttr* nextAttr = reinterpret_cast<KivAttr*>(block);
  KivAttr::Extra* nextExtra = reinterpret_cast<KivAttr::Extra*>(block + count * sizeof(KivAttr));
  KivAttr::Arg* nextArg = reinterpret_cast<KivAttr::Arg*>(block + count * sizeof(KivAttr) +
                                                          extras * sizeof(KivAttr::Extra));
  // The arguments of one attribute, made in the block and viewed by its extra part.
  auto argsFor = [&](KivAttr::Extra& e, std::size_t n, auto&& argAt) {
    KivAttr::Arg* first = nextArg;
    for (std::size_t i = 0; i < n; ++i)
      ::new (static_cast<void*>(nextArg++)) KivAttr::Arg(argAt(i));
    e.args = std::span<KivAttr::Arg const>(first, n);
  };
  auto make = [&](Name const& name) {
    KivAttr* a =
        ::new (static_cast<void*>(nextAttr++)) KivAttr(KivAttr::Kind::Attribute, name, type);
    a->referencesLeak();
    return a;
  };
  type->attributesReserve(count + (enumeration ? 1 : 0));

  for (KivAttr::Ptr const& from : inherited) {
    KivAttr* copy = make(from->name_);
    copy->attrType_ = from->attrType_;
    copy->keyType_ = from->keyType_;
    copy->flags_ = from->flags_;
    copy->introspectionFlags_ = from->introspectionFlags_;
    copy->id_ = from->id_;
    if (from->extra_)
      copy->extra_ = ::new (static_cast<void*>(nextExtra++)) KivAttr::Extra(*from->extra_);
    type->attributeQEnq(KivAttr::Ptr(copy));
    report(copy);
  }

  for (KivTypeDescription const& n : d.nested) describe(n);

  for (KivAttrDescription const& a : d.attributes) {
    Name const name(String8::ofStaticText(a.name));
    KivAttr* x;
    if (a.build == Build::OneCall) {
      x = make(name);
    } else {
      type->scope_->attrDel(name);
      KivAttr const* related =
          a.build == Build::Collection ? std::as_const(*type->scope_).attrNamed("name") : nullptr;
      x = make(name);
      KivAttr::Extra& e = *(x->extra_ = ::new (static_cast<void*>(nextExtra++)) KivAttr::Extra);
      e.related = related;
      if (a.build == Build::Collection) {
        argsFor(e, 1, [](std::size_t) {
          return KivAttr::Arg{Name("name"), argumentTypeName(&nameTypeAccess)};
        });
        e.keyAttrName = Name("name");
        e.membersOrdered = false;
      } else {
        argsFor(e, a.args.size(), [&](std::size_t i) {
          return KivAttr::Arg{Name(String8(a.args[i].name)), argumentTypeName(a.args[i].type)};
        });
      }
    }
    x->attrType_ = a.type ? a.type() : type;
    x->keyType_ = a.keyType ? a.keyType() : nullptr;
    x->flags_ = a.flags;
    x->introspectionFlags_ = a.introspectionFlags;
    x->id_ = a.id;
    type->attributeQEnq(KivAttr::Ptr(x));
    report(x);
  }

  if (enumeration) type->valAttrIs(std::as_const(*type->scope_).attrNamed("value"));
  handleScopeExit();
}

// Kiv::PtrInterface (no attributes), Kiv::Entity with the attributes every entity type inherits,
// and the built-ins, in the namespace "Kiv" (the built-ins named as their qualified names say).
namespace {

using A = KivAttr;
// Flag words of the framework's own attributes, in the bits documented in KivType.h.
constexpr A::AttrFlags kFixed{
    A::kDefined | A::kFixedAtConstruction | A::kStored | A::kNamedAccessor, A::kImmutable};
constexpr A::AttrFlags kLink{A::kDefined | A::kChangeable | A::kStored | A::kNamedAccessor, 0};
constexpr A::AttrFlags kHook{A::kDefined | A::kVirtualAccess | A::kNamedAccessor,
                             A::kLibraryDefined};

KivType* entityDescriptor() {
  return frameworkTypes().entity;
}
KivType const* entityType() {
  return frameworkTypes().entity;
}
KivType const* ptrInterfaceType() {
  return frameworkTypes().ptrInterface;
}
KivType const* boolTypeOf() {
  return frameworkTypes().boolType;
}
KivType const* voidTypeOf() {
  return frameworkTypes().voidType;
}
KivType const* nameTypeOf() {
  return frameworkTypes().nameType;
}

constexpr KivArgDescription kEntityConstructorArgs[] = {{"name", &nameTypeOf}};
constexpr KivAttrDescription kEntityAttributes[] = {
    {"name",
     kEntityNameAttrId,
     KivAttrDescription::Build::OneCall,
     &nameTypeOf,
     nullptr,
     kFixed,
     A::kIntrospectData,
     {}},
    {"parent",
     kEntityParentAttrId,
     KivAttrDescription::Build::OneCall,
     &entityType,
     nullptr,
     kLink,
     A::kIntrospectData,
     {}},
    {"kivNboAttrLogSaForMsgChannel",
     kKivNboAttrLogSaForMsgChannelAttrId,
     KivAttrDescription::Build::OneCall,
     &voidTypeOf,
     nullptr,
     kHook,
     A::kIntrospectCall,
     {}},
    {"kivHasAttrLogInterface",
     kKivHasAttrLogInterfaceAttrId,
     KivAttrDescription::Build::OneCall,
     &boolTypeOf,
     nullptr,
     kHook,
     A::kIntrospectCall,
     {}},
};
constexpr KivTypeDescription kEntityDescription = [] {
  KivTypeDescription d{};
  d.type = &entityDescriptor;
  d.base = &ptrInterfaceType;
  d.kind = KivTypeDescription::Kind::Entity;
  d.size = sizeof(Entity);
  d.qualifiedName = "Kiv::Entity";
  d.constructorArgs = kEntityConstructorArgs;
  d.attributes = kEntityAttributes;
  return d;
}();

}  // namespace

void IntrospectionReactor::registerFrameworkTypes() {
  FrameworkTypes& t = frameworkTypes();
  handleNameSpace("Kiv");
  handleType(t.ptrInterface, nullptr);
  t.ptrInterface->sizeIs(sizeof(PtrInterface));
  t.ptrInterface->hasGenericIfSupportIs(true);
  handleScopeExit();
  describe(kEntityDescription);
  handleScopeExit();

  struct BuiltinEntry {
    KivType* type;
    std::size_t size;
    char const* qualified;
  };
  BuiltinEntry const builtins[] = {
      {t.boolType, sizeof(bool), "bool"},       {t.stringType, sizeof(String8), "Kiv::String"},
      {t.u32Type, sizeof(unsigned int), "U32"}, {t.voidType, sizeof(void*), "void"},
      {t.nameType, sizeof(Name), "Kiv::Name"},
  };
  for (BuiltinEntry const& b : builtins) {
    // Builtins live in the root scope under their short names; their qualified names are those of
    // the table (which is how type names in argument lists spell them).
    handleType(b.type, nullptr);
    b.type->qualifiedNameIs(b.qualified);
    b.type->sizeIs(b.size);
    b.type->isValueIs(true);
    b.type->hasGenericIfSupportIs(true);
    handleScopeExit();
  }

  KivType::typeNodeIs(t.ptrInterface, t.ptrInterface->qualifiedName());
  KivType::typeNodeIs(t.entity, t.entity->qualifiedName());
  for (BuiltinEntry const& b : builtins) KivType::typeNodeIs(b.type, b.qualified);
  frameworkTypesDone_ = true;
}

String8 enumeratorRefusal(KivType const& type, String8 const& given) {
  std::vector<KivAttr const*> enumerators;
  for (KivAttr::Ptr const& a : type.attributes()) {
    if (a->flags().word2 & KivAttr::kEnumerator) enumerators.push_back(a.ptr());
  }
  std::stable_sort(enumerators.begin(), enumerators.end(),
                   [](KivAttr const* a, KivAttr const* b) { return a->id() < b->id(); });
  std::string text = std::string(type.shortName().view()) + ": " + valueToStrep(given).stdString() +
                     " is not one of ";
  for (std::size_t i = 0; i < enumerators.size(); ++i) {
    text += (i ? ", " : "") + std::string(enumerators[i]->name().view());
  }
  return String8(text);
}

}  // namespace Kiv
