// Entity references as text: the process-wide table of live entities, and the text form that
// names one of them.
//
// Every `Kiv::Entity` enters the table when it is constructed and leaves it when it is destroyed
// (a link in an intrusive list: no allocation). The first time a reference text is made for an
// entity the table gives it a reference number, one never used again in the process. A reference
// text names an entity by that number and carries its path (`fullName()`) for a person to read:
//
//   Entity(#17 'status/card/Linecard3')     an entity
//   Entity(null)                            no entity
//
// The reader resolves a text through the table only — never by reading an address back out of
// the text — so a text naming an entity that has gone, or one that never existed, resolves to
// none, safely. It accepts the number alone (`Entity(#17)`), the path alone (`Entity('status')`,
// which resolves when exactly one live entity has that path), or both (which must agree), with
// optional white space before the text and between its parts. A malformed text is refused with
// the reader's range exception (Kiv/Strep.h) and the position left unchanged.
//
// Threads: the table has its own lock and may be used from any thread. A resolved reference is
// safe to use on the thread that owns the entity; an entity that is being destroyed (no
// references left) resolves to none.
#pragma once

#include "Kiv/Entity.h"
#include "Kiv/Ptr.h"
#include "Kiv/Strep.h"
#include "Kiv/String8.h"

namespace Kiv {

class KivType;

// The table's hooks, called by Entity's constructor and destructor only.
void kivEntityTableInsert(Entity const* entity);
void kivEntityTableRemove(Entity const* entity) noexcept;

// The reference number of a live entity, given to it now if it had none (0 for null or an
// entity not in the table).
U64 entityRefNumber(Entity const* entity);
// The live entity with that number, counted; null when none.
Ptr<Entity> entityOfRefNumber(U64 number);
// The one live entity whose fullName() is `path`; null when none or several.
Ptr<Entity> entityOfPath(String8 const& path);
// The number of live entities (for tests that count leaks).
std::size_t liveEntityCount();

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
