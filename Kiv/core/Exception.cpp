/*
 * Raises the framework's exceptions out of line and answers expectation queries from two
 * per-thread records, linked scopes and a handler-call count.
 */
#include "Kiv/core/Exception.h"

#include <cstdlib>

namespace Kiv {

void throwInternalException(String8 const& text) {
  throw InternalException(text);
}
void throwRangeException(String8 const& text) {
  throw RangeException(text);
}
void throwNameInUseException(String8 const& text) {
  throw NameInUseException(text);
}

void rethrowFromDeserializeAttr(Exception const& e, String8 const& attributeName) {
  e.rethrowWithMessage(attributeName + ": " + e.message());
  std::abort();  // not reached: rethrowWithMessage always throws
}

bool Expect::isExpected(U32 id) noexcept {
  // Counted handler calls link no scope object, so the walk below would miss them.
  if (id == 0 && handlerCalls_ != 0) return true;
  for (Expect const* e = innermost_; e; e = e->outer_) {
    if (e->id_ == id) return true;
  }
  return false;
}

std::size_t Expect::depth() noexcept {
  // Two counted calls plus one linked scope give 3.
  std::size_t n = handlerCalls_;
  for (Expect const* e = innermost_; e; e = e->outer_) ++n;
  return n;
}

}  // namespace Kiv
