#include "Kiv/Ptr.h"

#include <new>

namespace Kiv {

std::atomic<bool> VFPtrInterface::enableThreadSafePointers{false};

PtrInterface::~PtrInterface() = default;

void PtrInterface::lastReferenceGone() const {
  // The object is dying. Hold a guard reference while the reactors hear of it, so that a
  // Ptr copied and dropped inside zeroReferencesIs does not delete the object under our feet.
  auto* self = const_cast<PtrInterface*>(this);
  refs_.increment();
  self->zeroReferencesIs(true);
  if (refs_.decrement() == 0) delete self;
  // Otherwise a handler kept a reference: the object lives on and dies with that reference.
}

void* PtrInterface::operator new(std::size_t size) {
  return ::operator new(size);
}

void PtrInterface::operator delete(void* p, std::size_t size) noexcept {
  (void)size;
  ::operator delete(p);
}

}  // namespace Kiv
