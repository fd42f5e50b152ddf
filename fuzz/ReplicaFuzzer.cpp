// A replica's demuxer on arbitrary bytes from a peer.
//
// The input is a run of frames of the attribute log's byte format. Before it, the fuzzer defines
// the entity aliases 0, 1 and 2 of the connection as the replica's Status, a card and a feature
// (with refresh requests for no attribute), so that frames naming those aliases reach the
// adapters' record handling with arbitrary bodies; it delivers the frames one at a time.
//
// Properties: nothing crashes, leaks or trips a sanitizer; a frame that the log refuses (a record
// error or a rejected record) leaves every version counter of the replica's entities as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The sum of the version counters of the Status and everything below it.
Kiv::U64 versions(HwEpoch::Status const& s) {
  Kiv::U64 sum = s.version();
  auto features = [&sum](HwEpoch::StatusBase const& owner) {
    for (auto it = owner.featureIterator(); it; ++it) sum += it.value()->version() + 1;
  };
  features(s);
  for (auto it = s.cardIterator(); it; ++it) {
    sum += it.value()->version() + 1;
    features(*it.value());
  }
  return sum;
}

// A refresh request for no attribute that defines entity alias `alias` as `eid`.
std::string aliasDefinition(Kiv::U32 alias, Kiv::EntityId eid) {
  namespace F = Kiv::AttrLogFormat;
  char frame[F::kMaxFrameHeaderSize];
  std::size_t n = 0;
  frame[n++] = char(F::kVersion);
  frame[n++] = char(F::kRefreshCode);
  frame[n++] = 0;  // no body
  n += F::putVarint(frame + n, 2 * alias + 1);
  n += F::putVarint(frame + n, eid.word0);
  n += F::putVarint(frame + n, eid.word1);
  frame[n++] = 0;  // attribute 0
  return std::string(frame, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(b);
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::CardStatus::Ptr card = status->cardIs("Linecard3");
  card->featureIs("loopGuard");
  auto adapter = status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr);
  adapter->doSerializeOrphan();  // binds the card and the feature too
  std::vector<Kiv::EntityId> const targets = {
      adapter->entityId(), card->kivNboAttrLogSa(log->out())->entityId(),
      card->feature("loopGuard")->kivNboAttrLogSa(log->out())->entityId()};

  // The replica's view of the aliases, mirrored to cut the input into frames.
  Kiv::EntityAliasTable aliases;
  for (Kiv::U32 i = 0; i < targets.size(); ++i) {
    std::string const frame = aliasDefinition(i, targets[i]);
    a->send(frame.data(), frame.size());
    aliases.define(i, targets[i]);
  }
  log->processInput();
  check(log->recordErrors() == 0);

  std::string_view rest(reinterpret_cast<char const*>(data), size);
  while (!rest.empty() && log->isOpen()) {
    Kiv::AttrLogFrame frame;
    std::string error;
    std::size_t const length =
        Kiv::parseFrame(rest, &frame, &error, &aliases) == Kiv::FrameParse::ok ? frame.size
                                                                               : rest.size();
    Kiv::U64 const before = versions(*status);
    Kiv::U64 const refusedBefore = log->recordErrors() + log->rejectedRecords();
    a->send(rest.data(), length);
    log->processInput();
    if (log->recordErrors() + log->rejectedRecords() != refusedBefore) {
      check(versions(*status) == before);
    }
    rest.remove_prefix(length);
  }
  return 0;
}
