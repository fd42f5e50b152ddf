// The generated mechanics of the six entity types, expanded from their attribute tables, and
// their construction and destruction. The hand-written procedures live in their own sources
// (FeatureStatus.cpp, FeatureTableMap.cpp, SystemEpoch.cpp, CardInsertion.cpp).
#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

#define HWEPOCH_PER_TYPE "HwEpoch/EntityMechanics.inc"
#include "HwEpoch/Types.def"

// Construction stores the table's initial values (in-class); destruction (EntityMechanics.inc)
// first empties the collections, announcing each member that leaves, then the members and the
// base go.
RestrictionStatus::RestrictionStatus(Kiv::Name const& name) : Entity(name) {}

StatusBase::StatusBase(Kiv::Name const& name) : Entity(name) {}

CardStatus::CardStatus(Kiv::Name const& name) : StatusBase(name) {}

PrefdlInfo::PrefdlInfo(Kiv::Name const& name, Kiv::String8 prefdl)
    : Entity(name), prefdl_(std::move(prefdl)) {}

PrefdlDir::PrefdlDir(Kiv::Name const& name) : Entity(name) {}

Status::Status(Kiv::Name const& name) : StatusBase(name) {
  handleInitialized();
}

Status::Ptr statusFactory(Kiv::Name const& name) {
  return new Status(name);
}

}  // namespace HwEpoch
