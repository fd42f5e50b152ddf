// The protobuf peer's encoding of a Status's whole replicated state (bench/AttrLogPeers.proto),
// gathered from the entities as a peer would: for the benchmarks that measure the attribute log
// beside it. `encodeSnapshot` names every feature mode (a repeated name and mode); the idiomatic
// `encodeIdiomatic` gives each of the five modes a field of its own.
#pragma once

#include <string>

#include "AttrLogPeers.pb.h"
#include "HwEpoch/HwEpoch.h"

namespace benchpeer {

inline void fillFeatures(HwEpoch::StatusBase const& s,
                         google::protobuf::RepeatedPtrField<hwepoch_bench::FeatureMode>* out) {
  for (auto it = s.featureIterator(); it; ++it) {
    hwepoch_bench::FeatureMode* f = out->Add();
    f->set_name(it.key().stdString());
    f->set_mode(int(it.value()->mode()));
  }
}

// The Status's own scalars and its map, the same in both messages.
template <class Message>
void fillStatusScalars(HwEpoch::Status const& s, Message& m) {
  m.set_name(s.name().stdString());
  m.set_configfile(s.configFile().stdString());
  m.set_swiversionfile(s.swiVersionFile().stdString());
  m.set_systemhwepoch(s.systemHwEpoch().stdString());
  m.set_maxhwepoch(s.maxHwEpoch().stdString());
  m.set_swivariant(int(s.swiVariant()));
  m.set_swiflavor(s.swiFlavor().stdString());
  m.set_serviceaclenabled(s.serviceAclEnabled());
  m.set_globalprotectionmodeenabled(s.globalProtectionModeEnabled());
  m.set_pdpmodeenabled(s.pdpModeEnabled());
  m.set_privatevlanenabled(s.privateVlanEnabled());
  m.set_initialized(s.initialized());
}

template <class Message>
void fillTableMap(HwEpoch::Status const& s, Message& m) {
  for (auto it = s.tableMapIterator(); it; ++it) {
    hwepoch_bench::TableMapEntry* e = m.add_tablemap();
    e->set_swivariant(int(it->key().swiVariant()));
    e->set_hwepoch(it->key().hwEpoch());
    e->set_feature(int(it->key().feature()));
    e->set_mode(int(it->value()));
  }
}

inline std::string encodeSnapshot(HwEpoch::Status const& s) {
  hwepoch_bench::StatusSnapshot m;
  fillStatusScalars(s, m);
  fillFeatures(s, m.mutable_features());
  for (auto it = s.cardIterator(); it; ++it) {
    hwepoch_bench::CardSnapshot* c = m.add_cards();
    c->set_name(it.key().stdString());
    c->set_hwepoch(it.value()->hwEpoch().stdString());
    fillFeatures(*it.value(), c->mutable_features());
  }
  fillTableMap(s, m);
  return m.SerializeAsString();
}

inline void fillModes(HwEpoch::StatusBase const& s, hwepoch_bench::FeatureModes* out) {
  static Kiv::Name const names[] = {"privateVlan", "loopGuard", "oldAclsTcam", "permitOnlyAclsTcam",
                                    "vanillaCoPP"};
  auto mode = [&s](int i) {
    HwEpoch::RestrictionStatus::Ptr const f = s.feature(names[i]);
    return f ? int(f->mode()) : 0;
  };
  out->set_privatevlan(mode(0));
  out->set_loopguard(mode(1));
  out->set_oldaclstcam(mode(2));
  out->set_permitonlyaclstcam(mode(3));
  out->set_vanillacopp(mode(4));
}

inline std::string encodeIdiomatic(HwEpoch::Status const& s) {
  hwepoch_bench::IdiomaticStatus m;
  fillStatusScalars(s, m);
  fillModes(s, m.mutable_features());
  for (auto it = s.cardIterator(); it; ++it) {
    hwepoch_bench::IdiomaticCard* c = m.add_cards();
    c->set_name(it.key().stdString());
    c->set_hwepoch(it.value()->hwEpoch().stdString());
    fillModes(*it.value(), c->mutable_features());
  }
  fillTableMap(s, m);
  return m.SerializeAsString();
}

}  // namespace benchpeer
