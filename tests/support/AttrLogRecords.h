// Test support for the replication adapters: a bounded in-memory connection whose far end the test
// reads, and a decoder that turns the frames an adapter wrote into one line of text each, so a
// test compares what was written, in order, with a list of expected lines.
//
// Line forms:
//   "<id> <firstFlag>/<firstWord>/<secondWord>/<lastFlag>: <value> <value>..."   a record
//   "open <id>", "abort <id>", "close <id>"                                      a marker
//   "refresh <id>"                                                               a request
// where <id> is the header's attribute id (negative for deletes) and each value is written by its
// kind: 'text' (string), 12 (int), 12u (unsigned), true/false (bool), #eid (an entity id; the
// fixed create id prints as #create), <HwEpoch::Status> (type id), §3 (section), and a string
// piece as piece(<offset>+<length>/<total>).
//
// Threads: the test's.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace AttrLogTest {

// The values of a record body, one word each (see the header comment); `base` is the last alias
// definition before the record, `names` the name table its strings may name.
inline std::string describeBody(std::string_view body, Kiv::EntityId base = Kiv::EntityId(),
                                Kiv::NameTable const* names = nullptr) {
  namespace F = Kiv::AttrLogFormat;
  Kiv::Ptr<Kiv::NboAttrLog::In> in = new Kiv::NboAttrLog::In(nullptr);
  in->recordIs(F::kRecordFrame, Kiv::MsgHeader{}, body, base, names);
  std::string out;
  auto add = [&](std::string const& s) {
    if (!out.empty()) out += ' ';
    out += s;
  };
  try {
    while (in->bytesLeft() > 0) {
      Kiv::U8 const tag = in->nextTag();
      switch (tag) {
        case F::kIntTag:
          add(std::to_string(in->nextint()));
          break;
        case F::kUnsignedTag:
          add(std::to_string(in->nextU32()) + "u");
          break;
        case F::kBoolTag:
          add(in->nextbool() ? "true" : "false");
          break;
        case F::kStringTag:
        case F::kNameTag:
          add("'" + in->nextString().stdString() + "'");
          break;
        case F::kTypeIdTag:
          add("<" + in->nextTypeId().name.stdString() + ">");
          break;
        case F::kEntityIdTag:
          add(in->nextEntityId() == Kiv::kCreateRecordEntityId ? "#create" : "#eid");
          break;
        case F::kSectionTag:
          add("§" + std::to_string(in->nextSection()));
          break;
        case F::kStringPieceTag:
        case F::kWholePieceTag: {
          Kiv::U32 total = 0, offset = 0;
          std::string_view bytes;
          in->nextStringPiece(&total, &offset, &bytes);
          add("piece(" + std::to_string(offset) + "+" + std::to_string(bytes.size()) + "/" +
              std::to_string(total) + ")");
          break;
        }
        case F::kU16Tag:
          add(std::to_string(in->nextU16()) + "h");
          break;
        default:
          add("?" + std::to_string(tag));
          return out;
      }
    }
  } catch (Kiv::AttrLogRecordException const& e) {
    add(std::string("?") + e.what());
  }
  return out;
}

inline std::string describe(Kiv::AttrLogFrame const& f) {
  Kiv::MsgHeader const& h = f.header;
  switch (f.kind) {
    case Kiv::AttrLogFormat::kTransactionFrame: {
      static char const* const names[] = {"open", "abort", "close"};
      std::string const type =
          f.transactionType < 3 ? names[f.transactionType] : std::to_string(f.transactionType);
      return type + " " + std::to_string(h.attrId);
    }
    case Kiv::AttrLogFormat::kRefreshFrame:
      return "refresh " + std::to_string(h.attrId);
    default:
      return std::to_string(h.attrId) + " " + std::to_string(int(h.firstFlag)) + "/" +
             std::to_string(h.firstWord) + "/" + std::to_string(h.secondWord) + "/" +
             std::to_string(int(h.lastFlag)) + ": " + describeBody(f.body, f.base, f.names);
  }
}

// Every frame in `bytes`, described. `aliases` holds what the frames before these defined (a fresh
// context when they are the connection's first).
inline std::vector<std::string> describeAll(std::string_view bytes,
                                            std::vector<Kiv::AttrLogFrame>* frames = nullptr,
                                            Kiv::FrameContext* aliases = nullptr) {
  Kiv::FrameContext fresh;
  if (!aliases) aliases = &fresh;
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    Kiv::AttrLogFrame f;
    std::string error;
    if (Kiv::parseFrame(bytes, &f, &error, aliases) != Kiv::FrameParse::ok) {
      ADD_FAILURE() << "bad frame: " << error;
      break;
    }
    lines.push_back(describe(f));
    if (frames) frames->push_back(f);
    bytes.remove_prefix(f.size);
  }
  return lines;
}

// A source log on a bounded in-memory connection. The far end is read by the test: `take()`
// describes what arrived since the last call and frees the room it took.
struct SourceLog {
  explicit SourceLog(std::size_t capacity = 1u << 20) {
    auto [a, b] = Kiv::MemoryConnection::pair(capacity, 1u << 20);
    near = a;
    far = b;
    log = new Kiv::NboAttrLog(a);
  }
  std::vector<std::string> take() {
    std::string const bytes(far->received());
    far->consume(bytes.size());
    return describeAll(bytes, nullptr, &aliases);
  }
  // The raw bytes that arrived since the last call.
  std::string takeBytes() {
    std::string bytes(far->received());
    far->consume(bytes.size());
    return bytes;
  }
  Kiv::Ptr<Kiv::NboAttrLog::Out> const& out() const { return log->out(); }

  Kiv::Ptr<Kiv::MemoryConnection> near;
  Kiv::Ptr<Kiv::MemoryConnection> far;
  Kiv::Ptr<Kiv::NboAttrLog> log;
  Kiv::FrameContext aliases;  // what the frames taken so far defined
};

// Binds `entity` to `out` with the usual live flags and answers the typed adapter.
template <class T>
typename T::KivNboAttrLogSa* bind(T& entity, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                  Kiv::U32 flags = Kiv::StreamAdapter::kLive) {
  Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> a = entity.kivNboAttrLogSaIs(flags, out, nullptr);
  return dynamic_cast<typename T::KivNboAttrLogSa*>(a.ptr());
}

}  // namespace AttrLogTest
