// The process-wide table of live entities.
//
// Every `Kiv::Entity` enters the table when it is constructed and leaves it when its last
// reference goes, before anything of its destruction runs (an entity that is never counted leaves
// it when it is destroyed); links in an intrusive list, no allocation. The first time a number is
// asked for an entity the table gives it a reference number, one never used again in the
// process. The reference texts of the generic interface (Kiv/generic/EntityRef.h) name entities
// by these numbers and resolve them through this table only.
//
// Threads: the table has its own lock and may be used from any thread, with thread-safe counting
// on (Kiv/core/Ptr.h) when entities are dropped on other threads. A lookup takes its reference
// under the table's lock and only from an entity whose count is not zero, so it never hands out
// an entity whose destruction has begun: such an entity resolves to none. A resolved reference is
// safe to use on the thread that owns the entity. The path lookup also reads the parent links and
// names of the entities it passes (their full names): the entities along the path must not be
// moved between parents, or destroyed, on another thread during the lookup.
#pragma once

#include <cstddef>

#include "Kiv/core/Entity.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

// The table's hooks, called by Entity only: its constructor, its last reference going (unlink)
// and returning (relink), and its destructor (forget: unlinked, and its number gone).
void kivEntityTableInsert(Entity const* entity);
void kivEntityTableUnlink(Entity const* entity) noexcept;
void kivEntityTableRelink(Entity const* entity) noexcept;
void kivEntityTableForget(Entity const* entity) noexcept;

// The reference number of a live entity, given to it now if it had none (0 for null or an
// entity not in the table).
U64 entityRefNumber(Entity const* entity);
// The live entity with that number, counted; null when none.
Ptr<Entity> entityOfRefNumber(U64 number);
// The one live entity whose fullName() is `path`; null when none or several.
Ptr<Entity> entityOfPath(String8 const& path);
// The number of live entities (for tests that count leaks).
std::size_t liveEntityCount();

}  // namespace Kiv
