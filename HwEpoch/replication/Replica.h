// End-to-end replication of a Status: `StatusSource` binds a Status (its cards, features and map
// with it) to an attribute log and announces it; `ReplicaFollower` follows a log into a replica
// Status and keeps that replica across reconnects.
//
// A source announces its Status on every log it is attached to: the create record, then the whole
// state as far as the log has room, the rest as the log is resumed. A follower's replica is made
// by the first create record for a Status; when the follower is attached to a new log (after a
// disconnect), the create record that the source writes there adopts the existing replica, and
// the resend that follows brings it back to the source's state: members and entries the source
// no longer has are deleted when each collection's resend closes.
//
// A source's peer is a reader: records it writes back to change the Status or a member (write-
// updates) and create records (which would make entities on the source's side) are refused and
// counted as rejected on the source's log; after `kPeerRefusalLimit` refusals the source drops
// the connection. A follower's log makes at most `kFollowerCreateLimit` entities from create
// records (a Status per source it follows on that connection); further create records are
// refused, so a server cannot grow a follower without bound. A follower greets its peer when it
// is attached (a refresh request for the create record's id, which asks for nothing), so a
// server can tell a follower from a connection that only holds a slot.
//
// Ownership: the source holds its Status and its log; the follower holds its replica and its log.
// Dropping a log ends the adapters bound to it (the entities stay).
// Threads: one thread for a source or follower, its logs and its entities.
//
//   HwEpoch::StatusSource source(status);
//   HwEpoch::ReplicaFollower follower;
//   auto [a, b] = Kiv::MemoryConnection::pair(65536, 65536);
//   source.attach(new Kiv::NboAttrLog(a));
//   follower.attach(new Kiv::NboAttrLog(b));
//   while (source.resume() | (follower.poll() > 0)) {}
//   follower.replica()->swiFlavor();      // the source's flavor
#pragma once

#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace Kiv {
class Demuxer;
class KivType;
}  // namespace Kiv

namespace HwEpoch {

class StatusSource {
 public:
  // The records a peer may have refused before its connection is dropped.
  static constexpr Kiv::U64 kPeerRefusalLimit = 16;

  explicit StatusSource(Status::Ptr status);
  ~StatusSource();
  StatusSource(StatusSource const&) = delete;
  StatusSource& operator=(StatusSource const&) = delete;

  // Binds the Status to `log` (the previous log is let go) and announces it there.
  void attach(Kiv::Ptr<Kiv::NboAttrLog> const& log);
  // Lets the log go; the Status's later changes reach no peer until the next attach.
  void detach();
  // Writes what waited for room. True while something still waits.
  bool resume();

  Status::Ptr const& status() const noexcept { return status_; }
  Kiv::Ptr<Kiv::NboAttrLog> const& log() const noexcept { return log_; }

 private:
  Status::Ptr status_;
  Kiv::Ptr<Kiv::NboAttrLog> log_;
};

class ReplicaFollower {
 public:
  // The most entities create records make on one log the follower follows.
  static constexpr std::size_t kFollowerCreateLimit = 16;

  ReplicaFollower() = default;
  ~ReplicaFollower();
  ReplicaFollower(ReplicaFollower const&) = delete;
  ReplicaFollower& operator=(ReplicaFollower const&) = delete;

  // Follows `log` from now on (the previous log is let go). A replica the follower already has is
  // adopted by the peer's next create record for a Status of its name.
  void attach(Kiv::Ptr<Kiv::NboAttrLog> const& log);
  void detach();
  // Applies what arrived. Returns the number of records handled. A record the framework refuses
  // is counted by the log (`recordErrors`, `rejectedRecords`) and leaves the replica as it was.
  std::size_t poll();
  // Writes back what the replica's adapters owe the peer (answers to refresh requests).
  bool resume();

  // The replica, or null before the first create record.
  Status::Ptr replica() const;
  Kiv::Ptr<Kiv::NboAttrLog> const& log() const noexcept { return log_; }

 private:
  Kiv::Ptr<Kiv::NboAttrLog> log_;
  mutable Status::Ptr replica_;
};

// The entity that a create record for a `type` named `name` arriving on `demuxer` adopts in place
// of a new one, or null (for the descriptors' `newEntity`).
Kiv::Ptr<Kiv::Entity> adoptedReplica(Kiv::Demuxer const* demuxer, Kiv::KivType const* type,
                                     Kiv::Name const& name);

}  // namespace HwEpoch
