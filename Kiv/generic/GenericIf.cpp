/*
 * Supplies the defaults of generic interfaces, where a request the derived class does not serve
 * ends in an exception, together with change events, deferral and the memory of value interfaces.
 * Deferral rests on two thread-local pointers, one to the configuration taking changes and one to
 * the configuration handing them out. A change enters through `kivOnAttribute`, which folds its id
 * into the interface's pending id and queues the interface, and comes back through
 * `handleNotification` when `deliver` runs. The `queuedIn_` link keeps an interface from being
 * queued twice, so it is tested before each `enqueue`.
 */
#include "Kiv/generic/GenericIf.h"

#include <new>
#include <typeinfo>
#include <utility>

#include "Kiv/core/Strep.h"
#include "Kiv/generic/EntityRef.h"
#include "Kiv/types/KivType.h"

namespace Kiv {

// --- Exceptions ------------------------------------------------------------------------------

void throwConstException(String8 const& text) {
  throw ConstException(text);
}
void throwBadIndexAttrException(String8 const& attribute) {
  throw BadIndexAttrException(attribute);
}
void throwOpNotSupportedException(String8 const& attribute, S64 code, bool viaIterator) {
  throw OpNotSupportedException(attribute, code, viaIterator);
}
void throwTypeException(String8 const& expected) {
  throw TypeException(expected);
}
void throwUnknownArgException(String8 const& procedure) {
  throw UnknownArgException(procedure);
}
void throwUnknownAttrException(String8 const& attribute) {
  throw UnknownAttrException(attribute);
}

// The exception's message is only the bare subject, such as an attribute name, and the sentence is
// built around it here. The choice goes by exception id, and an id outside this family gives an
// empty text.
String8 describeGenericIfException(Exception const& e) {
  String8 const& text = e.message();
  switch (e.exceptionId()) {
    case kConstExceptionId:
      return text;
    case kBadIndexAttrExceptionId:
      return String8("attribute ") + text + " takes no index";
    case kOpNotSupportedExceptionId:
      // The cast is unchecked: it relies on this id being carried by OpNotSupportedException
      // alone.
      return format("operation %lld not supported by ",
                    static_cast<long long>(static_cast<OpNotSupportedException const&>(e).code())) +
             text;
    case kTypeExceptionId:
      return String8("missing or ill-typed value: expected ") + text;
    case kUnknownArgExceptionId:
      return String8("too many arguments for ") + text;
    case kUnknownAttrExceptionId:
      return String8("no attribute ") + text;
    default:
      return String8();
  }
}

// --- GenericIf ---------------------------------------------------------------------------------

namespace {

// Initial-exec: read by every change notification of every interface.
thread_local ActivityConfig* currentConfig __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local ActivityConfig* deliveringConfig __attribute__((tls_model("initial-exec"))) = nullptr;

// The name the exceptions give an attribute id: its name in the type, else its number.
String8 attributeText(GenericIf const& gi, AttributeId id) {
  String8 name = gi.attributeString(id);
  return name.empty() ? format("%u", id) : name;
}

}  // namespace

// An override has to clear the id as well; one left standing would fold with the next change, and
// a different id would then become `kAllAttributesPending`.
void GenericIf::handleNotification(ActivityConfig*) {
  pendingId_ = kNoAttributePending;
}

String8 GenericIf::attributeString(AttributeId id) const {
  Kiv::Ptr<KivType const> const t = type();
  KivAttr const* a = t ? t->attr(id) : nullptr;
  return a ? String8(a->name()) : String8();
}

AttributeId GenericIf::attributeId(String8 const& name) const {
  Kiv::Ptr<KivType const> const t = type();
  KivAttr const* a = t ? t->attr(Name(name)) : nullptr;
  // The lookup by name can also find a scope, which is no attribute to request, so it is refused
  // like an unknown name.
  if (!a || a->isScope()) throwUnknownAttrException(name);
  return a->id();
}

GenericIf::Ptr GenericIf::attributeOp(AttributeOp const& op, PtrConst const&, Ptr const&) {
  // Tested first, so a write to an attribute that does not exist still reports the const exception
  // on a const interface.
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  throwUnknownAttrException(attributeText(*this, op.attrId()));
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  throwUnknownAttrException(attributeText(*this, id));
}
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(AttributeId id,
                                                                       PtrConst const&) const {
  throwUnknownAttrException(attributeText(*this, id));
}
GenericIf::Ptr GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  // The cast selects the const overload; without it this function would call itself without end.
  return static_cast<GenericIf const*>(this)->attributeIterator_iterObj(it);
}
GenericIf::Ptr GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  throwUnknownAttrException(attributeText(*this, it.attrId()));
}
GenericIf::Ptr GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  throwUnknownAttrException(attributeText(*this, it.attrId()));
}
GenericIf::PtrConst GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  throwUnknownAttrException(attributeText(*this, it.attrId()));
}
GenericIf::AttributeIteratorConst GenericIf::attributeIterator_iterClone(
    AttributeIteratorConst const& it) const {
  throwUnknownAttrException(attributeText(*this, it.attrId()));
}
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  // The state's presence is the whole test, so an interface whose state outlives the last member
  // must override this.
  return it.state() != nullptr;
}
GenericIf::Ptr GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  it.releaseState();
  return nullptr;
}

GenericIf::AttributeIteratorConst GenericIf::attributeIterator(AttributeId id) {
  if (isConst()) throwConstException("attempting to modify a const instance");
  // Forwards to the virtual const form, so a derived class overrides only that one to serve both.
  return attributeIteratorConst(id);
}
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKey(AttributeId id,
                                                                  PtrConst const& key) {
  if (isConst()) throwConstException("attempting to modify a const instance");
  return attributeIteratorKeyConst(id, key);
}

GenericIf::AttributeIteratorConst::~AttributeIteratorConst() {
  // A moved-from or released iterator has no state, so the source is not asked to release the same
  // walk twice.
  if (state_ && source_) source_->attributeIterator_iterDel(*this);
}

void GenericIf::onAttribute(AttributeId id) {
  onAttribute(id, nullptr);
}

// A reactor taken off during the event is still told of it, since the snapshot holds it; one added
// during the event is first told of the next.
void GenericIf::onAttribute(AttributeId id, PtrConst const& key) {
  if (!reactors_ || reactors_->empty()) return;
  // A snapshot: a reactor may add or take off reactors while it is told.
  std::vector<Kiv::Ptr<AttributeReactor>> const snapshot = *reactors_;
  // Keeps the interface alive through the loop, should a reactor drop the last other reference to
  // it.
  Ptr const self = this;
  for (auto const& r : snapshot) r->onAttribute(*this, id, key);
}

void GenericIf::reactorListDel() noexcept {
  // The link is null before the list is destroyed, so code run by a reactor's release finds no
  // list instead of one half gone.
  delete std::exchange(reactors_, nullptr);
}

void GenericIf::attributeReactorIs(Kiv::Ptr<AttributeReactor> const& reactor) {
  if (!reactor) return;
  if (!reactors_) reactors_ = new ReactorList;
  // Duplicates are kept: a reactor added twice is told twice and has to be taken off twice.
  reactors_->push_back(reactor);
}

void GenericIf::attributeReactorDel(AttributeReactor const* reactor) {
  if (!reactors_) return;
  for (auto it = reactors_->begin(); it != reactors_->end(); ++it) {
    if (it->ptr() == reactor) {
      // The list stays allocated even when emptied, so a value interface that once had a reactor
      // is not recycled as a spare.
      reactors_->erase(it);
      return;
    }
  }
}

// Folding by example: with 5 pending, another change of 5 leaves 5, and a change of 7 makes it
// `kAllAttributesPending`, where it stays until delivery. `kAllAttributesWholePending` is wider
// still and is not narrowed. False means nothing was recorded and the caller has to deliver the
// change itself.
bool GenericIf::kivOnAttribute(AttributeId id, PendingCount* pendingCount) {
  ActivityConfig* const config = currentConfig;
  if (!config) return false;
  // Stops at 2, since one and more than one are all that is told apart; the pointer is null for a
  // change without a key.
  if (pendingCount && *pendingCount < 2) ++*pendingCount;
  if (pendingId_ == kNoAttributePending || pendingId_ == id) {
    pendingId_ = id;
  } else if (pendingId_ != kAllAttributesWholePending) {
    pendingId_ = kAllAttributesPending;
  }
  // An interface already waiting in an outer configuration stays in that queue, with the new id
  // folded in.
  if (!queuedIn_) config->enqueue(this);
  return true;
}

ActivityConfig* GenericIf::actsm() const noexcept {
  return deliveringConfig;
}

bool GenericIf::redispatch(ActivityConfig*) const noexcept {
  return notificationActive_ && !zombie_;
}

bool GenericIf::kivDeliveryRequest(AttributeId id) {
  ActivityConfig* const config = currentConfig;
  if (!config) return false;
  // Replaces the pending id instead of folding it, so the caller should ask for an id that covers
  // what was pending before.
  pendingId_ = id;
  if (!queuedIn_) config->enqueue(this);
  return true;
}

// --- Value interface pool --------------------------------------------------------------------

namespace detail {

thread_local constinit ValueIfPool* valueIfPool __attribute__((tls_model("initial-exec"))) =
    nullptr;
thread_local constinit GenericIf* valueIfSpares[ValueIfPool::kSpareSlots]
    __attribute__((tls_model("initial-exec"))) = {};

namespace {

// Tells a thread whose pool has ended from one that has not made its pool yet; `valueIfPool` is
// null in both cases.
thread_local bool poolGone __attribute__((tls_model("initial-exec"))) = false;

// Made on the thread's first pooled allocation; its blocks go back to the global allocator when
// the thread's objects go.
ValueIfPool* threadPool() {
  if (!valueIfPool && !poolGone) {
    thread_local struct Holder {
      ValueIfPool pool;
      Holder() { valueIfPool = &pool; }
      ~Holder() {
        // Cleared first, so that no block enters the free lists and no new spare enters a slot
        // while the loops below empty them.
        valueIfPool = nullptr;
        poolGone = true;
        // The spares go to the global allocator (the pool is gone for them too).
        for (GenericIf*& spare : valueIfSpares) {
          if (spare) std::exchange(spare, nullptr)->delRef();
        }
        for (ValueIfPool::Node*& head : pool.heads) {
          while (head) ::operator delete(std::exchange(head, head->next));
        }
      }
    } holder;
  }
  return valueIfPool;
}

}  // namespace

void* valueIfAllocateSlow(std::size_t size) {
  // Rounds up to 16-byte steps: 40 bytes give class 3, a block of 48, while 129 bytes give class
  // 9, beyond the 8 kept, and are allocated at their exact size.
  std::size_t const c = ValueIfPool::sizeClass(size);
  if (!kValueIfPooled || c > ValueIfPool::kSizes) return ::operator new(size);
  // The first block of the thread makes its pool; blocks are of the full size of their class,
  // so any of them can serve a later allocation of that class.
  threadPool();
  // Even with a pool the new block comes from the global allocator; the free lists fill only as
  // blocks are given back.
  return ::operator new(c* ValueIfPool::kGrain);
}

// Both ways of allocating end in the global allocator, so a block may be released here whatever
// its size and whichever thread obtained it.
void valueIfFreeSlow(void* p, std::size_t) noexcept {
  ::operator delete(p);
}

}  // namespace detail

// --- Argument lists ------------------------------------------------------------------------

namespace {

// The descriptor of argument lists. Entered in the type tree as "Kiv::GenericIf::List".
class ListType final : public KivType {
 public:
  ListType() : KivType(Name("List"), nullptr, nullptr, {}) {
    // Has to be set before `listType` enters the descriptor in the type tree, which it does under
    // `qualifiedName()`.
    qualifiedNameIs("Kiv::GenericIf::List");
    isValueIs(true);
    hasGenericIfSupportIs(true);
    sizeIs(sizeof(GenericIf::List));
  }
};

}  // namespace

Kiv::Ptr<KivType const> GenericIf::List_::listType() {
  // Built once, on first use; the language makes concurrent first calls wait for the initializer.
  // The static is a raw pointer and holds no reference, so the descriptor's life must not hang on
  // the counted pointers handed out.
  static KivType const* const type = [] {
    IntrospectionReactor::global();
    auto* t = new ListType;
    t->referencesLeak();
    KivType::typeNodeIs(t, t->qualifiedName());
    return t;
  }();
  return type;
}

void* GenericIf::List_::voidPtrIs(Kiv::Ptr<KivType const> const& t) const {
  // Constness is cast away whatever the interface's own flag says, so a holder of a const list
  // must only read through the pointer.
  if (t == listType()) return const_cast<List*>(&list_);
  throwTypeException("List");
}

String8 GenericIf::List_::strRep() const {
  String8 text = "[";
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i) text += ", ";
    text += list_[i] ? list_[i]->strRep() : String8("null");
  }
  return text + "]";
}

GenericIf::Ptr GenericIf::List_::clone() const {
  // Copies the list but shares its elements: a later push on one is not seen by the other, while a
  // change inside a shared value is seen by both.
  Kiv::Ptr<List_> p = new List_(list_, isConst());
  p->hasNotificationActiveIs(true);
  return p;
}

GenericIf::List const& detail::argumentListOfOther(GenericIf const* index) {
  // The cast of a null pointer gives null, so a missing index and one of another class end in the
  // same exception. A class derived from List_ passes, and its own `voidPtrIs` then decides which
  // list it yields.
  auto const* list = dynamic_cast<GenericIf::List_ const*>(index);
  if (!list) throwTypeException("Kiv::GenericIf::List_");
  return valueAs<GenericIf::List>(*list, GenericIf::List_::listType());
}

// --- GenericIfEntity ---------------------------------------------------------------------------

GenericIf::Ptr GenericIfEntity::attributeOp(AttributeOp const& op, PtrConst const& index,
                                            GenericIf::Ptr const& value) {
  if (op.modifies() && isConst()) throwConstException("attempting to modify a const instance");
  AttributeId const id = op.attrId();
  char const* const name = id == kEntityNameAttrId               ? "name"
                           : id == kEntityParentAttrId           ? "parent"
                           : id == kKivHasAttrLogInterfaceAttrId ? "kivHasAttrLogInterface"
                                                                 : nullptr;
  if (!name) return GenericIf::attributeOp(op, index, value);
  // `kivHasAttrLogInterface` is registered as a procedure without parameters, so a caller that
  // goes by the registry calls it with an empty argument list: that is its call, not an index.
  bool const emptyCall = id == kKivHasAttrLogInterfaceAttrId && index &&
                         dynamic_cast<GenericIf::List_ const*>(index.ptr()) &&
                         argumentList(index).empty();
  // The checks run in a fixed order, index, then operation code, then entity, so a bad index is
  // reported even by an interface that stands for no entity.
  if (index && !emptyCall) throwBadIndexAttrException(name);
  if (op.opId() != AttributeOp::kRead) throwOpNotSupportedException(name, op.opId(), false);
  Entity* const e = kivEntity();
  if (!e) throwTypeException(type()->name());
  if (id == kEntityNameAttrId) return Builtin<Name>::_fwkType()->genericIf(&e->name(), isConst());
  if (id == kKivHasAttrLogInterfaceAttrId) {
    bool const has = e->kivHasAttrLogInterface();
    // The address of a local will do, because the bool descriptor copies the value into the new
    // interface.
    return Builtin<bool>::_fwkType()->genericIf(&has, isConst());
  }
  Entity* const parent = e->parent();
  // The const flag carries over: a parent reached through a const interface is const too.
  return parent ? KivType::genericIf(parent, isConst()) : nullptr;
}

String8 GenericIfEntity::strRep() const {
  return valueToStrepOfRawPtr(kivEntity(), Entity::_fwkType());
}

// --- ActivityConfig ----------------------------------------------------------------------------

ActivityConfig::ActivityConfig() : outer_(currentConfig) {
  // Configurations form a stack linked through `outer_`, whose top is this pointer; closing one
  // out of order would put the wrong one back.
  currentConfig = this;
}

ActivityConfig::~ActivityConfig() {
  try {
    deliver();
  } catch (...) {
    // An exception out of onNotificationException itself: a destructor cannot pass it on.
  }
  // What a handler queued here during the last delivery goes with the configuration unheard.
  for (GenericIf::Ptr const& gi : queue_) {
    // An interface that outlives this configuration must not keep the link: it would dangle, and
    // the interface would count as queued and not be queued again.
    gi->queuedIn_ = nullptr;
    gi->pendingId_ = kNoAttributePending;
  }
  // `queue_` is destroyed after this line, so whatever the release of its interfaces sets off
  // already finds the enclosing configuration as the current one.
  currentConfig = outer_;
}

ActivityConfig* ActivityConfig::current() noexcept {
  return currentConfig;
}

ActivityConfig* ActivityConfig::delivering() noexcept {
  return deliveringConfig;
}

void ActivityConfig::enqueue(GenericIf* gi) {
  gi->queuedIn_ = this;
  // The queue holds a counted reference, so an interface dropped by its other holders lives until
  // its delivery.
  queue_.emplace_back(gi);
}

void ActivityConfig::deliver() {
  // The enclosing configuration takes what the handlers change meanwhile.
  ActivityConfig* const savedCurrent = currentConfig;
  ActivityConfig* const savedDelivering = deliveringConfig;
  currentConfig = outer_;
  deliveringConfig = this;
  // Puts both pointers back on leaving, also when `onNotificationException` throws out of the
  // loop.
  struct Restore {
    ActivityConfig* current;
    ActivityConfig* delivering;
    ~Restore() {
      currentConfig = current;
      deliveringConfig = delivering;
    }
  } const restore{savedCurrent, savedDelivering};

  std::vector<GenericIf::Ptr> queue;
  // Leaves the member queue empty before the first handler runs, so the vector being walked cannot
  // change under the loop.
  queue.swap(queue_);
  for (GenericIf::Ptr const& gi : queue) {
    // Cleared ahead of the handler, so that a change the handler makes to this same interface can
    // queue it again in the enclosing configuration.
    gi->queuedIn_ = nullptr;
    // Kept aside because the handler clears the id, while the catch below still has to report it.
    AttributeId const pending = gi->pendingId_;
    if (pending == kNoAttributePending) continue;
    try {
      gi->handleNotification(this);
    } catch (...) {
      gi->pendingId_ = kNoAttributePending;
      gi->onNotificationException(pending);
    }
  }
}

}  // namespace Kiv
