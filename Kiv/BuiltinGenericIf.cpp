// The generic value interfaces of the framework's built-in types. Until they are written, each
// operation is the framework's refusal.
#include "Kiv/KivType.h"

namespace Kiv {

#define KIV_BUILTIN_REFUSALS(T)                                           \
  template <>                                                             \
  Kiv::Ptr<GenericIf> Builtin<T>::genericIf(void const*, bool) const {    \
    refuse("genericIf(value)");                                           \
  }                                                                       \
  template <>                                                             \
  Kiv::Ptr<GenericIf> Builtin<T>::genericIf(String8 const&, bool) const { \
    refuse("genericIf(text)");                                            \
  }
KIV_BUILTIN_REFUSALS(bool)
KIV_BUILTIN_REFUSALS(String8)
KIV_BUILTIN_REFUSALS(unsigned int)
KIV_BUILTIN_REFUSALS(void*)
KIV_BUILTIN_REFUSALS(Name)
#undef KIV_BUILTIN_REFUSALS

}  // namespace Kiv
