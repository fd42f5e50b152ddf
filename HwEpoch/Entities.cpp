// The generated mechanics of the six entity types, expanded from their attribute tables, and
// their construction and destruction. The hand-written procedures live in their own sources
// (FeatureStatus.cpp, FeatureTableMap.cpp, SystemEpoch.cpp, CardInsertion.cpp).
#include "HwEpoch/HwEpoch.h"

namespace HwEpoch {

#define HWEPOCH_PER_TYPE "HwEpoch/EntityMechanics.inc"
#include "HwEpoch/ForEachEntityType.inc"

// Construction stores the table's initial values (in-class); destruction first empties the
// collections, announcing each member that leaves, then the members and the base go.
RestrictionStatus::RestrictionStatus(Kiv::Name const& name) : Entity(name) {}
RestrictionStatus::~RestrictionStatus() {
  kivReleaseCollections();
}

StatusBase::StatusBase(Kiv::Name const& name) : Entity(name) {}
StatusBase::~StatusBase() {
  kivReleaseCollections();
}

CardStatus::CardStatus(Kiv::Name const& name) : StatusBase(name) {}
CardStatus::~CardStatus() {
  kivReleaseCollections();
}

PrefdlInfo::PrefdlInfo(Kiv::Name const& name, Kiv::String8 prefdl)
    : Entity(name), prefdl_(std::move(prefdl)) {}
PrefdlInfo::~PrefdlInfo() {
  kivReleaseCollections();
}

PrefdlDir::PrefdlDir(Kiv::Name const& name) : Entity(name) {}
PrefdlDir::~PrefdlDir() {
  kivReleaseCollections();
}

Status::Status(Kiv::Name const& name) : StatusBase(name) {
  handleInitialized();
}
Status::~Status() {
  kivReleaseCollections();
}

Status::Ptr statusFactory(Kiv::Name const& name) {
  return new Status(name);
}

// One tag per derived reactor class: its address is the kind.
void const* CardStatus::NotifieeConst::kivKind() noexcept {
  static char const tag = 0;
  return &tag;
}
void const* Status::NotifieeConst::kivKind() noexcept {
  static char const tag = 0;
  return &tag;
}

}  // namespace HwEpoch
