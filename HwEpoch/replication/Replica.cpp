// End-to-end replication of a Status (see HwEpoch/replication/Replica.h).
#include "HwEpoch/replication/Replica.h"

#include <unordered_map>

#include "HwEpoch/replication/AttrLog.h"
#include "HwEpoch/types/Types.h"

namespace HwEpoch {

namespace {

// The replicas that followers keep across reconnects, by the demuxer of the log they follow now.
// Per thread: a follower, its log and its replica belong to one thread, which is where that log's
// create records are read.
std::unordered_map<Kiv::Demuxer const*, Kiv::Ptr<Kiv::Entity>>& adoptions() {
  thread_local std::unordered_map<Kiv::Demuxer const*, Kiv::Ptr<Kiv::Entity>> table;
  return table;
}

}  // namespace

Kiv::Ptr<Kiv::Entity> adoptedReplica(Kiv::Demuxer const* demuxer, Kiv::KivType const* type,
                                     Kiv::Name const& name) {
  auto it = adoptions().find(demuxer);
  if (it == adoptions().end()) return nullptr;
  Kiv::Ptr<Kiv::Entity> const& e = it->second;
  if (!e || e->fwkType() != type || !(e->name() == name)) return nullptr;
  return e;
}

StatusSource::StatusSource(Status::Ptr status) : status_(std::move(status)) {}

StatusSource::~StatusSource() {
  detach();
}

void StatusSource::attach(Kiv::Ptr<Kiv::NboAttrLog> const& log) {
  detach();
  log_ = log;
  if (!log_ || !status_) return;
  // The peer makes nothing here, and a peer that keeps trying is let go.
  log_->demuxer().createLimitIs(0);
  log_->rejectedRecordLimitIs(kPeerRefusalLimit);
  // The peer follows and never writes: its write-updates are refused (the members' adapters
  // inherit the condition).
  status_
      ->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive | Kiv::StreamAdapter::kReadOnlyProxyPeer, log_->out(), nullptr)
      ->doSerializeOrphan();
}

void StatusSource::detach() {
  if (log_ && status_) status_->kivNboAttrLogSaDel(log_->out());
  log_ = nullptr;
}

bool StatusSource::resume() {
  return log_ && log_->resumeFlowOuts();
}

ReplicaFollower::~ReplicaFollower() {
  detach();
}

void ReplicaFollower::attach(Kiv::Ptr<Kiv::NboAttrLog> const& log) {
  Status::Ptr keep = replica();
  detach();
  replica_ = keep;
  log_ = log;
  if (log_) {
    log_->demuxer().createLimitIs(kFollowerCreateLimit);
    // A greeting: a server may let go a peer that sent nothing valid for a while.
    log_->out()->refreshRequestIs(Kiv::kCreateRecordEntityId, 0);
  }
  if (log_ && replica_) adoptions()[&log_->demuxer()] = replica_;
}

void ReplicaFollower::detach() {
  if (log_) adoptions().erase(&log_->demuxer());
  log_ = nullptr;
}

std::size_t ReplicaFollower::poll() {
  return log_ ? log_->processInput() : 0;
}

bool ReplicaFollower::resume() {
  return log_ && log_->resumeFlowOuts();
}

Status::Ptr ReplicaFollower::replica() const {
  if (log_) {
    for (Kiv::Ptr<Kiv::Entity> const& e : log_->demuxer().roots()) {
      if (auto* s = dynamic_cast<Status*>(e.ptr())) {
        replica_ = s;
        break;
      }
    }
  }
  return replica_;
}

}  // namespace HwEpoch
