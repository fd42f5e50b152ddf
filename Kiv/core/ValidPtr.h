// `Kiv::ValidPtr`: a counted pointer that is never null. Any thread may use one as it may a
// `Kiv::Ptr`.
#pragma once

#include <utility>

#include "Kiv/core/Exception.h"
#include "Kiv/core/Ptr.h"

namespace Kiv {

// A counted pointer that is never null: made from a null pointer it raises
// `RangeException("null ValidPtr")`.
template <class T>
class ValidPtr : public Ptr<T> {
 public:
  ValidPtr(Ptr<T> p) : Ptr<T>(std::move(p)) {
    if (!*this) throwRangeException("null ValidPtr");
  }
  template <class U>
  ValidPtr(Ptr<U> const& p) : ValidPtr(Ptr<T>(p)) {}
  ValidPtr(T* p) : ValidPtr(Ptr<T>(p)) {}
};

}  // namespace Kiv
