/*
 * Throws the framework's exceptions from plain functions and tracks, per thread, the ids that open
 * Expect scopes declare. Each scope links to the one around it, so scopes must end in reverse
 * order of creation.
 */
#include "Kiv/Exception.h"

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

namespace {
thread_local Expect* innermost = nullptr;
thread_local std::size_t openScopes = 0;
}  // namespace

Expect::Expect(U32 id) : id_(id), outer_(innermost) {
  innermost = this;
  ++openScopes;
}

Expect::~Expect() {
  innermost = outer_;
  --openScopes;
}

bool Expect::isExpected(U32 id) noexcept {
  // Outer scopes count too: with id 0 opened inside id 7, both are expected.
  for (Expect const* e = innermost; e; e = e->outer_) {
    if (e->id_ == id) return true;
  }
  return false;
}

std::size_t Expect::depth() noexcept {
  return openScopes;
}

}  // namespace Kiv
