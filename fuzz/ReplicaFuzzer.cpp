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

// Refresh requests for no attribute, one per target: the first starts the stream (the version
// byte) and each defines the next entity alias, 0 onwards, as its target.
std::string aliasDefinitions(std::vector<Kiv::EntityId> const& targets) {
  Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
  Kiv::Ptr<Kiv::NboAttrLog> writer = new Kiv::NboAttrLog(buffer);
  for (Kiv::EntityId const& eid : targets) writer->out()->refreshRequestIs(eid, 0);
  return buffer->bytes();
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

  // The replica's view of the aliases, mirrored to cut the input into frames. The input goes on
  // after the definitions: aliases 0 to 2 name the targets, the frame before is a request for
  // attribute 0 of the last one.
  Kiv::FrameContext aliases;
  std::string const definitions = aliasDefinitions(targets);
  for (std::string_view d = definitions; !d.empty();) {
    Kiv::AttrLogFrame frame;
    std::string error;
    check(Kiv::parseFrame(d, &frame, &error, &aliases) == Kiv::FrameParse::ok);
    d.remove_prefix(frame.size);
  }
  a->send(definitions.data(), definitions.size());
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
