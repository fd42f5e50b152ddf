// Arbitrary bytes as a peer's attribute log: what a follower and the record decoder make of them.
//
// Properties: neither aborts nor leaks; the follower's log either handles every frame or closes
// with one record error; the decoder either decodes every byte or stops at damage with a message,
// having decoded exactly the bytes before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/RecordDecoder.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const bytes(reinterpret_cast<char const*>(data), size);
  {
    auto [a, b] = Kiv::MemoryConnection::pair();
    HwEpoch::ReplicaFollower follower;
    follower.attach(new Kiv::NboAttrLog(b));
    a->send(bytes.data(), bytes.size());
    a->close("input over");
    follower.poll();
    check(follower.log()->recordErrors() <= 1);
  }
  Kiv::RecordDecoder decoder(bytes);
  Kiv::DecodedRecord record;
  std::size_t decoded = 0;
  while (decoder.next(&record)) {
    check(record.offset == decoded);
    decoded += record.size;
  }
  check(decoder.offset() == decoded);
  check(decoder.damaged() ? !decoder.error().empty() : decoded == size);
  return 0;
}
