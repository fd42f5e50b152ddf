/*
 * Prints an entity as its table number and quoted path, and turns such text back into an entity by
 * lookup. The reader parses on a copy of the position, commits it once the syntax is accepted, and
 * only then asks the table. It checks no type: the templated reader in the header casts the result
 * and calls `cannotConvert` on a mismatch.
 */
#include "Kiv/generic/EntityRef.h"

#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"
#include "Kiv/types/KivType.h"

namespace Kiv {

namespace {

using Pos = String8::IteratorConst;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skipSpace(Pos& pos, Pos const& end) {
  while (pos != end && isSpace(*pos)) ++pos;
}

bool at(Pos const& pos, Pos const& end, char c) {
  return pos != end && *pos == c;
}

}  // namespace

String8 valueToStrepOfRawPtr(Entity const* entity, Ptr<KivType const> const&) {
  if (!entity) return "Entity(null)";
  return format("Entity(#%llu ", static_cast<unsigned long long>(entityRefNumber(entity))) +
         valueToStrep(entity->fullName()) + ")";
}

Ptr<Entity> sequenceToValueOfPtr(Pos& pos, Pos const& end, Entity const*) {
  Pos p = pos;
  needString(p, end, " Entity( ");
  if (at(p, end, 'n')) {
    needString(p, end, "null )");
    pos = p;
    return nullptr;
  }
  U64 number = 0;
  bool const byNumber = at(p, end, '#');
  if (byNumber) {
    ++p;
    S64 const n = sequenceToValue(p, end, static_cast<S64*>(nullptr));
    // A negative number names no entity; it is read, and resolves to none.
    number = n > 0 ? static_cast<U64>(n) : 0;
    // `at` looks at one character, so in `#17 )` the space left here would pass for the start of a
    // path.
    skipSpace(p, end);
  }
  // `#17)` gives byNumber alone, `'a')` byPath alone, and `#17 'a')` both.
  bool const byPath = !byNumber || !at(p, end, ')');
  String8 path;
  if (byPath) path = sequenceToValue(p, end, static_cast<String8*>(nullptr));
  needString(p, end, " )");
  // Committed before the lookup: a well-formed text naming no live entity is still consumed.
  pos = p;

  Ptr<Entity> e = byNumber ? entityOfRefNumber(number) : entityOfPath(path);
  if (e && byNumber && byPath && e->fullName() != path) return nullptr;
  return e;
}

void cannotConvert(Pos const& pos, Pos const&, Ptr<KivType const> const& type) {
  // The templated reader has already moved pos past the reference, hence "before column".
  throwRangeException(format("cannot convert the entity reference before column %lld to ",
                             static_cast<long long>(pos.offset())) +
                      (type ? String8(type->qualifiedName()) : String8("<no type>")));
}

}  // namespace Kiv
