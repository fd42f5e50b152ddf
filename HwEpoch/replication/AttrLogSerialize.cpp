// The entities' side of replication: binding, lookup and unbinding of their adapters. The
// adapters themselves are expanded in HwEpoch/replication/AttrLog.h; their algorithms are
// HwEpoch/replication/AttrLogEngine.h.
#include <typeinfo>

#include "HwEpoch/replication/AttrLog.h"

namespace HwEpoch {

namespace {

// Returns the adapter that replicates `entity` into `out`, at most one being looked up per log. A
// bound adapter of exactly type AdapterT is reused and only its flags may change, so
// `channelEntry` counts only when a new adapter is made.
template <class AdapterT, class E>
Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> bindAdapter(
    E& entity, Kiv::U32 flags, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
    Kiv::MsgChannel::Constrainer::KivEntry* channelEntry) {
  // Checked before the lookup, so a null log throws with the entity's bindings untouched.
  if (!out) Kiv::throwRangeException("null ValidPtr");
  if (Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = entity.kivNboAttrLogSa(out)) {
    Kiv::Entity::KivNboAttrLogSa const& bound = *existing;
    // Compares the dynamic type exactly: an adapter of a base or derived class doesn't match and
    // is replaced below.
    if (typeid(bound) == typeid(AdapterT)) {
      // Only the bits in kNotificationMask decide; flags that differ solely outside it leave the
      // adapter as it is.
      if (existing->notificationFlags() != (flags & Kiv::StreamAdapter::kNotificationMask)) {
        existing->notificationFlagsIs(flags);
      }
      return existing;
    }
    // Unbinds the adapter of the other type first, so that `out` is free when its successor is
    // constructed.
    entity.kivNboAttrLogSaDel(out);
  }
  Kiv::Ptr<AdapterT> adapter = new AdapterT(flags, &entity, out, channelEntry);
  // Activation follows construction, once a Ptr already holds the adapter.
  adapter->hasNotificationActiveIs(true);
  return Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>(adapter);
}

}  // namespace

// Only the binding member depends on the type's own adapter class. The others forward to the base,
// and the `Kiv::Entity::` qualifier is essential: an unqualified call would recurse.
#define HWEPOCH_ATTRLOG_ENTITY(Type)                                               \
  Kiv::ValidPtr<Kiv::Entity::KivNboAttrLogSa> Type::kivNboAttrLogSaIs(             \
      Kiv::U32 flags, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,       \
      Kiv::MsgChannel::Constrainer::KivEntry* channelEntry) {                      \
    return bindAdapter<Type::KivNboAttrLogSa>(*this, flags, out, channelEntry); \
  }                                                                                \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Type::kivNboAttrLogSa(                    \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {                                 \
    return Kiv::Entity::kivNboAttrLogSa(out);                                      \
  }                                                                                \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa const> Type::kivNboAttrLogSa(              \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) const {                           \
    return Kiv::Entity::kivNboAttrLogSa(out);                                      \
  }                                                                                \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Type::kivNboAttrLogSaDel(                 \
      Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {                                 \
    return Kiv::Entity::kivNboAttrLogSaDel(out);                                   \
  }                                                                                \
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> Type::kivNboAttrLogSaForMsgChannel(       \
      Kiv::Entity::KivNboAttrLogSa const* adapter) const {                         \
    return Kiv::Entity::kivNboAttrLogSaForMsgChannel(adapter);                     \
  }
// Drops the entry's further arguments. HWEPOCH_ATTRLOG_ENTITY must stay defined until after the
// include, where it is expanded.
#define HWEPOCH_ENTITY_TYPE(Type, ...) HWEPOCH_ATTRLOG_ENTITY(Type)
#include "HwEpoch/Types.def"
#undef HWEPOCH_ATTRLOG_ENTITY

}  // namespace HwEpoch
