// The replication adapters of namespace HwEpoch: `T::KivNboAttrLogSa` for the six entity types,
// their flow-outs (`T::KivNboAttrLogSa::FlowOut`, with the dirty bits and dirty-key maps of each
// level) and their reactors (`T::KivNboAttrLogSa::KivNboAttrLogSaAdapter_`).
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
// Everything is expanded from the per-type attribute tables (HwEpoch/*.def) through
// HwEpoch/replication/AttrLogAdapter.inc; the algorithms are HwEpoch/replication/AttrLogEngine.h,
// once for all types.
//
// Ownership: the demuxer of the log's connection holds each adapter by its entity id; the adapter
// holds its reactor and its flow-out and does not keep its entity alive (the reactor's
// `onZeroReferences` tells it the entity went).
// Threads: the log's. Nothing locks.
//
//   auto adapter = status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, 1, log->out(), nullptr);
//   adapter->doSerializeOrphan();       // create record, then the whole state
//   status->swiFlavorIs("LAB");         // written at once, or marked dirty when the log is full
//   log->resumeFlowOuts();              // writes what was marked
#pragma once

#include <type_traits>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/replication/AttrLogEngine.h"

namespace HwEpoch {

class RestrictionStatus::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
#define HWEPOCH_TYPE RestrictionStatus
#define HWEPOCH_ADAPTER_BASE Kiv::Entity::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE Kiv::NboAttrLog::FlowOut
#define HWEPOCH_LEVEL 0
#define HWEPOCH_FIRST_ID 258
#define HWEPOCH_DEF "HwEpoch/RestrictionStatus.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::RestrictionStatus"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

class PrefdlInfo::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
#define HWEPOCH_TYPE PrefdlInfo
#define HWEPOCH_ADAPTER_BASE Kiv::Entity::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE Kiv::NboAttrLog::FlowOut
#define HWEPOCH_LEVEL 0
#define HWEPOCH_FIRST_ID 258
#define HWEPOCH_DEF "HwEpoch/PrefdlInfo.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::PrefdlInfo"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

class StatusBase::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
#define HWEPOCH_TYPE StatusBase
#define HWEPOCH_ADAPTER_BASE Kiv::Entity::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE Kiv::NboAttrLog::FlowOut
#define HWEPOCH_LEVEL 0
#define HWEPOCH_FIRST_ID 258
#define HWEPOCH_DEF "HwEpoch/StatusBase.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::StatusBase"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

class PrefdlDir::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
#define HWEPOCH_TYPE PrefdlDir
#define HWEPOCH_ADAPTER_BASE Kiv::Entity::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE Kiv::NboAttrLog::FlowOut
#define HWEPOCH_LEVEL 0
#define HWEPOCH_FIRST_ID 258
#define HWEPOCH_DEF "HwEpoch/PrefdlDir.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::PrefdlDir"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

class CardStatus::KivNboAttrLogSa : public StatusBase::KivNboAttrLogSa {
#define HWEPOCH_TYPE CardStatus
#define HWEPOCH_ADAPTER_BASE StatusBase::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE StatusBase::KivNboAttrLogSa::FlowOut
#define HWEPOCH_LEVEL 1
#define HWEPOCH_FIRST_ID 386
#define HWEPOCH_DEF "HwEpoch/CardStatus.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::CardStatus", "HwEpoch::StatusBase"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

class Status::KivNboAttrLogSa : public StatusBase::KivNboAttrLogSa {
#define HWEPOCH_TYPE Status
#define HWEPOCH_ADAPTER_BASE StatusBase::KivNboAttrLogSa
#define HWEPOCH_FLOWOUT_BASE StatusBase::KivNboAttrLogSa::FlowOut
#define HWEPOCH_LEVEL 1
#define HWEPOCH_FIRST_ID 386
#define HWEPOCH_DEF "HwEpoch/Status.def"
#define HWEPOCH_TYPE_NAMES "HwEpoch::Status", "HwEpoch::StatusBase"
#include "HwEpoch/replication/AttrLogAdapter.inc"
};

// The reactors: one per level, each handler handing the change to the adapter while the adapter
// exists and hears its entity. A derived type's reactor also carries the base level's handlers:
// it alone delivers all changes of its entity.
#define HWEPOCH_ATTRLOG_REACTOR(Type)                                                      \
  class Type::KivNboAttrLogSa::KivNboAttrLogSaAdapter_                                     \
      : public Kiv::NboAttrLogSaReactor<Type::Notifiee> {                                  \
   public:                                                                                 \
    using Adapter = Type::KivNboAttrLogSa;                                                 \
    using Reactor = Kiv::NboAttrLogSaReactor<Type::Notifiee>;                              \
    using Reactor::Reactor;                                                                \
    Kiv::Ptr<Adapter> adapter() const {                                                    \
      auto* a = static_cast<Adapter*>(kivReactorAdapter());                                \
      return a && a->hasNotificationActive() ? Kiv::Ptr<Adapter>(a) : Kiv::Ptr<Adapter>(); \
    }

HWEPOCH_ATTRLOG_REACTOR(RestrictionStatus)
#define HWEPOCH_DEF "HwEpoch/RestrictionStatus.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
};
HWEPOCH_ATTRLOG_REACTOR(PrefdlInfo)
}
;
HWEPOCH_ATTRLOG_REACTOR(StatusBase)
#define HWEPOCH_DEF "HwEpoch/StatusBase.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
}
;
HWEPOCH_ATTRLOG_REACTOR(PrefdlDir)
#define HWEPOCH_DEF "HwEpoch/PrefdlDir.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
}
;
HWEPOCH_ATTRLOG_REACTOR(CardStatus)
#define HWEPOCH_DEF "HwEpoch/StatusBase.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
#define HWEPOCH_DEF "HwEpoch/CardStatus.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
}
;
HWEPOCH_ATTRLOG_REACTOR(Status)
#define HWEPOCH_DEF "HwEpoch/StatusBase.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
#define HWEPOCH_DEF "HwEpoch/Status.def"
#include "HwEpoch/replication/AttrLogReactor.inc"
}
;
#undef HWEPOCH_ATTRLOG_REACTOR

// Each level's reactor is made here, on the entity, acting for the adapter.
#define HWEPOCH_ATTRLOG_REACTOR_IS(Type)                                                         \
  inline void Type::KivNboAttrLogSa::KivNboAttrLogSaAdapter_Is(Type* entity,                     \
                                                               Type::KivNboAttrLogSa* adapter) { \
    (void)entity;                                                                                \
    adapter->kivReactorIs(new KivNboAttrLogSaAdapter_(adapter));                                 \
  }
HWEPOCH_ATTRLOG_REACTOR_IS(RestrictionStatus)
HWEPOCH_ATTRLOG_REACTOR_IS(PrefdlInfo)
HWEPOCH_ATTRLOG_REACTOR_IS(StatusBase)
HWEPOCH_ATTRLOG_REACTOR_IS(PrefdlDir)
HWEPOCH_ATTRLOG_REACTOR_IS(CardStatus)
HWEPOCH_ATTRLOG_REACTOR_IS(Status)
#undef HWEPOCH_ATTRLOG_REACTOR_IS

}  // namespace HwEpoch
