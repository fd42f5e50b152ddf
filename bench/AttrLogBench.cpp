// Encoding attribute-log records beside protobuf encoding the same fields, in one run; read the
// results as ratios. Each iteration makes one whole record ready to send:
//   scalar record (an enumeration)   vs ScalarRecord::SerializeToArray
//   string record (a path, 17 bytes) vs StringRecord::SerializeToArray
//   map entry record (key and mode)  vs MapEntryRecord::SerializeToArray
// The log writes into a connection that keeps the bytes (cleared every so often, as a socket's
// buffer drains); protobuf writes into a buffer of its own.
#include <benchmark/benchmark.h>

#include "AttrLogPeers.pb.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace {

using namespace Kiv;

EntityId const kEntity(0x1235, 0x77);
String8 const kPath("/etc/hwepoch.json");

// A log over a buffer that is emptied every 1024 records.
struct Sink {
  Ptr<BufferConnection> buffer = new BufferConnection;
  Ptr<NboAttrLog> log = new NboAttrLog(buffer);
  int records = 0;
  void drain() {
    if (++records == 1024) {
      buffer->clear();
      records = 0;
    }
  }
};

void BM_AttrLogScalarRecord(benchmark::State& state) {
  Sink sink;
  NboAttrLog::Out& out = *sink.log->out();
  int mode = 1;
  for (auto _ : state) {
    out.nextHeaderIs(MsgHeader::scalar(kEntity, 258));
    out << TransactToken::begin() << mode << TransactToken::end();
    mode ^= 3;
    sink.drain();
  }
}
BENCHMARK(BM_AttrLogScalarRecord);

void BM_ProtobufScalarRecord(benchmark::State& state) {
  hwepoch_bench::ScalarRecord m;
  char buffer[64];
  int mode = 1;
  for (auto _ : state) {
    m.set_entity((uint64_t(kEntity.word1) << 32) | kEntity.word0);
    m.set_attribute(258);
    m.set_value(mode);
    mode ^= 3;
    benchmark::DoNotOptimize(m.SerializeToArray(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProtobufScalarRecord);

void BM_AttrLogStringRecord(benchmark::State& state) {
  Sink sink;
  NboAttrLog::Out& out = *sink.log->out();
  for (auto _ : state) {
    String8::IteratorConst pos = kPath.begin();
    out.nextHeaderIs(MsgHeader::scalar(kEntity, 386));
    out << TransactToken::begin();
    out.writeStringPiece(kPath, pos);
    out << TransactToken::end();
    sink.drain();
  }
}
BENCHMARK(BM_AttrLogStringRecord);

void BM_ProtobufStringRecord(benchmark::State& state) {
  hwepoch_bench::StringRecord m;
  char buffer[128];
  for (auto _ : state) {
    m.set_entity((uint64_t(kEntity.word1) << 32) | kEntity.word0);
    m.set_attribute(386);
    m.set_value(kPath.charPtr(), kPath.length());
    benchmark::DoNotOptimize(m.SerializeToArray(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProtobufStringRecord);

void BM_AttrLogMapEntryRecord(benchmark::State& state) {
  Sink sink;
  NboAttrLog::Out& out = *sink.log->out();
  unsigned epoch = 0;
  for (auto _ : state) {
    out.nextHeaderIs(MsgHeader::mapSet(kEntity, 400));
    out << TransactToken::begin() << 1 << epoch << 3 << 2 << TransactToken::end();
    epoch = (epoch + 1) & 3;
    sink.drain();
  }
}
BENCHMARK(BM_AttrLogMapEntryRecord);

void BM_ProtobufMapEntryRecord(benchmark::State& state) {
  hwepoch_bench::MapEntryRecord m;
  char buffer[64];
  unsigned epoch = 0;
  for (auto _ : state) {
    m.set_entity((uint64_t(kEntity.word1) << 32) | kEntity.word0);
    m.set_attribute(400);
    m.set_swivariant(1);
    m.set_hwepoch(epoch);
    m.set_feature(3);
    m.set_mode(2);
    epoch = (epoch + 1) & 3;
    benchmark::DoNotOptimize(m.SerializeToArray(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProtobufMapEntryRecord);

}  // namespace
