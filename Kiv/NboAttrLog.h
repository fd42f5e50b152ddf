// The attribute log: the framework's replication stream of entity records to and from a peer.
//
// `NboAttrLog::Out` writes records into a bounded buffer of a connection, `NboAttrLog::In` reads
// the records a peer sent. A flow-out (`NboAttrLog::FlowOut`) holds what an adapter could not
// write at once and is resumed when the connection has room again; a flow-in
// (`NboAttrLog::FlowIn`) holds what arrived of a record that spans several messages.
//
// This header declares the names the rest of the framework refers to; the pieces are defined in
// the headers of the attribute log.
#pragma once

namespace Kiv {

class NboAttrLog {
 public:
  class Out;
  class In;
  class FlowOut;
  class FlowIn;
};

}  // namespace Kiv
