/*
 * Lets a member be instantiated again only with an equal constructor parameter; the error text is
 * built only on a mismatch.
 */
#include "Kiv/core/Collection.h"

#include "Kiv/core/Strep.h"

namespace Kiv {

// When this runs as the `check` of `InstantiatingCollection::instantiate()`, a throw leaves the
// owner's version unchanged.
void checkSameConstructorParameter(Name const& key, char const* parameter, String8 const& current,
                                   String8 const& given) {
  if (current == given) return;
  throwNameInUseException(String8("Reinstantiating the entity with name ") + valueToStrep(key) +
                          " where constructor parameter attribute " + parameter +
                          " has a different value of " + valueToStrep(given) +
                          " than the current value of " + valueToStrep(current) + " not allowed");
}

}  // namespace Kiv
