// A replica's demuxer on arbitrary bytes from a peer.
//
// The input is a run of frames of the attribute log's byte format; the fuzzer points the entity
// id of each frame at one of the replica's entities (the Status, a card, a feature; a byte of the
// frame chooses), so that arbitrary bodies reach the adapters' record handling, and delivers the
// frames one at a time.
//
// Properties: nothing crashes, leaks or trips a sanitizer; a frame that the log refuses (a record
// error or a rejected record) leaves every version counter of the replica's entities as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "HwEpoch/AttrLog.h"
#include "Kiv/NboAttrLog.h"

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

void putU32(std::string& b, std::size_t at, Kiv::U32 v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  auto [a, b] = Kiv::MemoryConnection::pair(1u << 20, 1u << 20);
  Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(b);
  HwEpoch::Status::Ptr status = HwEpoch::statusFactory("status");
  HwEpoch::CardStatus::Ptr card = status->cardIs("Linecard3");
  card->featureIs("loopGuard");
  auto adapter = status->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, 1, log->out(), nullptr);
  adapter->doSerializeOrphan();  // binds the card and the feature too
  std::vector<Kiv::EntityId> const targets = {
      adapter->entityId(), card->kivNboAttrLogSa(log->out())->entityId(),
      card->feature("loopGuard")->kivNboAttrLogSa(log->out())->entityId()};

  std::string bytes(reinterpret_cast<char const*>(data), size);
  std::size_t const header = Kiv::AttrLogFormat::kFrameHeaderSize;
  for (std::size_t at = 0; at + header <= bytes.size() && log->isOpen();) {
    std::size_t const length =
        header + ((std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]));
    Kiv::EntityId const to = targets[std::uint8_t(bytes[at + 4]) % targets.size()];
    putU32(bytes, at + 4, to.word0);
    putU32(bytes, at + 8, to.word1);
    std::size_t const end = std::min(bytes.size(), at + length);
    Kiv::U64 const before = versions(*status);
    Kiv::U64 const refusedBefore = log->recordErrors() + log->rejectedRecords();
    a->send(bytes.data() + at, end - at);
    log->processInput();
    if (log->recordErrors() + log->rejectedRecords() != refusedBefore) {
      check(versions(*status) == before);
    }
    at = end;
  }
  return 0;
}
