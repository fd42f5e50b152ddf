// The replication adapters of namespace HwEpoch: `T::KivNboAttrLogSa` for the six entity types,
// their flow-outs (`T::KivNboAttrLogSa::FlowOut`, with the dirty bits and dirty-key maps of each
// level) and their reactors (`T::KivNboAttrLogSa::Reactor`).
//
// An adapter binds one entity to one output attribute log. It announces the entity with a create
// record (`doSerializeOrphan`), follows its changes through its reactor and writes each change as
// a record; what the log cannot take at once is marked dirty in a flow-out and written when the
// framework resumes it (`handleAttrFlowOut`), in ascending attribute-id order. Collections are
// resent whole between transaction markers when a flow-out starts at or below their id; after
// that only their dirty keys go out. The members of `feature`, `card` and `prefdl` get adapters
// of their own on the same log. The same adapter applies what the peer sends back
// (`handleAttrDeserialization`, `handleAttrTransaction`).
//
// The adapter is written once, as the class template attrlog::EntityAdapter<T>
// (HwEpoch/replication/EntityAdapter.h) over the engine's algorithms
// (HwEpoch/replication/AttrLogEngine.h); each type's class adds what is named after its
// attributes, expanded from the list of entity types (HwEpoch/Types.def) and their tables through
// HwEpoch/replication/AttrLogClasses.inc, and its rows, computed from the type's row list
// (HwEpoch/replication/AttrLogRows.h).
//
// Ownership: the demuxer of the log's connection holds each adapter by its entity id; the adapter
// holds its reactor and its flow-out and does not keep its entity alive (the reactor's
// `onZeroReferences` tells it the entity went).
// Threads: the log's. Nothing locks.
//
//   auto adapter = status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr);
//   adapter->doSerializeOrphan();       // create record, then the whole state
//   status->swiFlavorIs("LAB");         // written at once, or marked dirty when the log is full
//   log->resumeFlowOuts();              // writes what was marked
#pragma once

#include <type_traits>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/replication/EntityAdapter.h"

namespace HwEpoch {

// The adapter class, its flow-out and its reactor of each entity type of HwEpoch/Types.def, each
// type after its base.
#define HWEPOCH_PER_TYPE "HwEpoch/replication/AttrLogClasses.inc"
#include "HwEpoch/Types.def"

}  // namespace HwEpoch
