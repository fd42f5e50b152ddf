// Writes an attribute-log capture of the prefdl store to the file named by its argument: a store
// announced with a small entry, a 64 KiB entry added (a run of member add records), the small
// entry removed, then a 64 KiB entry announced on its own (a run of create records). The
// dissector's tests decode it beside `hwepoch log`.
#include <fstream>
#include <iostream>
#include <string>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/Connection.h"
#include "Kiv/attrlog/NboAttrLog.h"
#include "Kiv/attrlog/StreamAdapter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: PrefdlCaptureWriter FILE\n";
    return 2;
  }
  Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
  Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(buffer);
  std::string large(65536, 'p');
  large.front() = 'S';
  large.back() = 'E';
  HwEpoch::PrefdlDir::Ptr store = new HwEpoch::PrefdlDir("prefdl");
  store->prefdlIs("Linecard1", "000303000ASN24110011040008LC48X-R111000501.0000");
  auto adapter = store->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr);
  adapter->doSerializeOrphan();
  store->prefdlIs("Linecard3", large.c_str());
  store->prefdlDel("Linecard1");
  HwEpoch::PrefdlInfo::Ptr alone = new HwEpoch::PrefdlInfo("Supervisor1", large.c_str());
  auto aloneAdapter = alone->kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr);
  aloneAdapter->doSerializeOrphan();
  while (log->resumeFlowOuts()) {
  }
  std::ofstream out(argv[1], std::ios::binary);
  std::string const bytes = buffer->takeBytes();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  store->kivNboAttrLogSaDel(log->out());
  alone->kivNboAttrLogSaDel(log->out());
  return out ? 0 : 1;
}
