// Entity references as text: the text form that names one live entity (the table of live
// entities is Kiv/core/LiveEntities.h). A reference text names an entity by the table's
// reference number and carries its path (`fullName()`) for a person to read:
//
//   Entity(#17 'status/card/Linecard3')     an entity
//   Entity(null)                            no entity
//
// The reader resolves a text through the table only — never by reading an address back out of
// the text — so a text naming an entity that has gone, or one that never existed, resolves to
// none, safely. It accepts the number alone (`Entity(#17)`), the path alone (`Entity('status')`,
// which resolves when exactly one live entity has that path), or both (which must agree), with
// optional white space before the text and between its parts. A malformed text is refused with
// the reader's range exception (Kiv/core/Strep.h) and the position left unchanged.
//
// Threads: as the table's (Kiv/core/LiveEntities.h).
#pragma once

#include "Kiv/core/Entity.h"
#include "Kiv/core/LiveEntities.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/Strep.h"
#include "Kiv/core/String8.h"

namespace Kiv {

class KivType;

// Writes the reference text of `entity` (null allowed). The type is the static type of the
// reference; the text does not depend on it.
String8 valueToStrepOfRawPtr(Entity const* entity, Ptr<KivType const> const& type);
// Reads one reference text at pos and moves pos past it. Returns the entity, or null for
// `Entity(null)` and for a text that names no live entity; `noEntity` is not used (it stands
// for the "none" answer of the caller).
Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& pos, String8::IteratorConst const& end,
                                 Entity const* noEntity);
// The conversion error for a reference text that names an entity of another type than `type`:
// a RangeException "cannot convert <text> to <type name>" (the text from pos to end).
[[noreturn]] void cannotConvert(String8::IteratorConst const& pos,
                                String8::IteratorConst const& end, Ptr<KivType const> const& type);

// Reads one reference to an X (or to a type derived from X) at pos and moves pos past it: null
// when the text names no live entity; the conversion error (`cannotConvert`) when it names an
// entity of another type. `Kiv::strepToValue(text, static_cast<Ptr<X>*>(nullptr))` reads a
// whole text with it and refuses what is left over ("junk at column <offset> deserializing
// <text>"). The tag is not used.
template <class X>
Ptr<X> sequenceToValue(String8::IteratorConst& pos, String8::IteratorConst const& end, Ptr<X>*) {
  Ptr<Entity> const e = sequenceToValueOfPtr(pos, end, nullptr);
  if (!e) return nullptr;
  if (X* x = dynamic_cast<X*>(e.ptr())) return x;
  cannotConvert(pos, end, X::_fwkType());
}

}  // namespace Kiv
