// The order in which a Status's state lines changed (StateLines.h), heard as the changes are made.
//
// A follower applies a round's records to its replica and then shows the lines that differ; the
// differences alone say what changed, not in which order. `ChangeOrder` listens to the replica
// through the generic interface: the Status, each card and each feature entity, as they are when
// `watch` is called (call it again after every round, so that new members are heard too; a
// member created during a round is heard through its collection's change). Each change it hears
// stands for the state-line keys that are a prefix or begin with it and a blank ("swiFlavor",
// "card Linecard3", "feature loopGuard", "tableMap"); `rank(key)` is the position (from 1) of the
// last change heard since `forget()` that covers the key, the change that left the key's value as
// it is, or 0 when none does.
//
// Ownership: holds the interfaces it listens to (and so the entities) until the next `watch` or
// its end. Threads: the replica's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/generic/GenericIf.h"

namespace HwEpochTool {

class ChangeOrder {
 public:
  ChangeOrder() = default;
  ~ChangeOrder();
  ChangeOrder(ChangeOrder const&) = delete;
  ChangeOrder& operator=(ChangeOrder const&) = delete;

  // Listens to `status`, its cards and their features as they are now; null: to nothing.
  void watch(HwEpoch::Status::Ptr const& status);
  // Forgets the changes heard so far.
  void forget();
  std::size_t rank(std::string const& key) const;

  // Called by the listeners: a change of the lines `prefix` covers.
  void heard(std::string prefix);

 private:
  class Listener;
  void listen(Kiv::Entity& entity, std::string keyPrefix, bool wholeEntity);
  // Listens to each member from `it` on, a member of `collection` under `keyPrefix`.
  template <class Member, class Iterator>
  void listenToMembers(Iterator it, std::string const& keyPrefix, char const* collection);
  void unwatch();

  std::vector<std::pair<Kiv::GenericIf::Ptr, Kiv::Ptr<Kiv::GenericIf::AttributeReactor>>>
      listeners_;
  std::unordered_map<std::string, std::size_t> last_;  // prefix: position last heard
  std::size_t heard_ = 0;
};

}  // namespace HwEpochTool
