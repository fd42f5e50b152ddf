// The process-wide table of live entities.
//
// Every `Kiv::Entity` enters the table when it is constructed and leaves it when it is destroyed
// (a link in an intrusive list: no allocation). The first time a number is asked for an entity
// the table gives it a reference number, one never used again in the process. The reference
// texts of the generic interface (Kiv/generic/EntityRef.h) name entities by these numbers and
// resolve them through this table only.
//
// Threads: the table has its own lock and may be used from any thread. A resolved reference is
// safe to use on the thread that owns the entity; an entity that is being destroyed (no
// references left) resolves to none.
#pragma once

#include <cstddef>

#include "Kiv/core/Entity.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace Kiv {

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

}  // namespace Kiv
