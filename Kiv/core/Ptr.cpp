#include "Kiv/core/Ptr.h"

#include <new>
#include <string>

#include "Kiv/core/Exception.h"

namespace Kiv {

std::atomic<bool> VFPtrInterface::enableThreadSafePointers{false};

void PtrInterface::zeroReferencesIs(bool) {}

void PtrInterface::lastReferenceGone() const {
  auto* self = const_cast<PtrInterface*>(this);
  // First of all the object stops being found by lookups that hold no reference to it: from
  // here to the end of the destructor its count is not zero (the guard below), and such a
  // lookup could no longer tell it from a live one.
  self->kivFindableIs(false);
  // The object is dying. A guard reference is held from here to the end of the destructor, so
  // that a Ptr copied and dropped while the reactors hear of it, or while the destructor empties
  // the collections and tells the reactors of each member that leaves, only takes the count from
  // 1 to 2 and back, and never starts a second destruction.
  refs_.increment();
  // A reactor that a notification pass on this thread has yet to reach stays alive, passed over,
  // until the pass is done with it (Kiv/core/Entity.h); the guard is then the pass's reference.
  if (detail::notificationPassKeeps(this)) {
    self->kivFindableIs(true);
    return;
  }
  self->zeroReferencesIs(true);
  // Only the guard left: nobody else can reach the object, so it goes with the guard held.
  if (refs_.value() == 1) {
    delete self;
    return;
  }
  // A handler kept a reference: the object lives on and dies with the last such reference.
  // Should that reference have gone between the two counts (another thread, with thread-safe
  // counting on), this is the last one after all: the object leaves the lookups again, takes
  // the guard again and goes.
  self->kivFindableIs(true);
  if (refs_.decrement() == 0) {
    self->kivFindableIs(false);
    refs_.increment();
    delete self;
  }
}

void requireCounted(PtrInterface const* object, char const* operation) {
  if (!object || object->references() != 0) return;
  throwRangeException(std::string(operation) +
                      ": the object is held by no counted reference (keep it in a Kiv::Ptr "
                      "first)");
}

void* PtrInterface::operator new(std::size_t size) {
  return ::operator new(size);
}

void PtrInterface::operator delete(void* p, std::size_t size) noexcept {
  (void)size;
  ::operator delete(p);
}

}  // namespace Kiv
