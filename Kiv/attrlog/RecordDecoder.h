// The record decoder: reads a captured attribute log (the bytes a connection carried, or a
// capture file) back into records a person or a script can read, in the order they were written.
//
// Each record comes out with its byte offset in the capture, its frame kind, its header, the
// record kind the header marks (create, value, bool value, member add, delete, sync mode, id list,
// transaction open / abort / close, refresh) and every value of its body with its type and its
// text. The decoder needs no knowledge of the entity types: the values carry their own tags. What
// it cannot read — a frame of another format version, a broken frame, a body whose values do not
// parse, a capture that ends inside a frame — stops it with `error()` naming the byte offset; the
// records before it have all come out. A capture that ends at a record boundary but inside a
// transaction (an opening marker with no closing or aborting one after it) is whole but cut
// short: `openTransactions()` lists them.
//
// Ownership: it reads a view of bytes the caller keeps alive. Threads: any, one at a time.
//
//   Kiv::RecordDecoder decoder(bytes);
//   Kiv::DecodedRecord r;
//   while (decoder.next(&r)) print(r);
//   if (decoder.damaged()) report(decoder.error());
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Kiv/attrlog/AttrLogStream.h"

namespace Kiv {

struct DecodedValue {
  enum Kind {
    token,
    integer,
    unsignedInteger,
    boolean,
    string,
    entityId,
    typeId,
    section,
    piece,
    u16
  };
  Kind kind;
  // int, unsigned, bool (0/1), u16, token, section: the number. Pieces: the value's total length.
  S64 number = 0;
  // Strings, type names, piece bytes: the bytes. Entity ids: "<word0>.<word1>".
  std::string text;
  // Pieces: where the piece starts in its value.
  U32 pieceOffset = 0;

  // "int", "unsigned", "bool", "string", "entity", "type", "section", "piece", "u16", "token".
  char const* kindName() const noexcept;
};

struct DecodedRecord {
  U64 offset = 0;
  std::size_t size = 0;
  AttrLogFormat::FrameKind frameKind = AttrLogFormat::kRecordFrame;
  MsgHeader header;
  // What the header marks: see the header comment.
  std::string kind;
  std::vector<DecodedValue> values;
  // Transaction markers: type (0 open, 1 abort, 2 close) and count.
  U32 transactionType = 0;
  U32 transactionCount = 0;
};

// A transaction opened and not yet closed or aborted: its entity, attribute and the byte offset
// of its opening marker.
struct OpenTransaction {
  EntityId entity;
  S32 attrId = 0;
  U64 offset = 0;
};

class RecordDecoder {
 public:
  explicit RecordDecoder(std::string_view bytes) : bytes_(bytes) {}

  // The next record; false at the end of the capture or at damage.
  bool next(DecodedRecord* record);
  bool damaged() const noexcept { return !error_.empty(); }
  // "damaged record at byte offset N: <what>" or "truncated record at byte offset N: ..."; empty
  // when nothing was wrong.
  std::string const& error() const noexcept { return error_; }
  // Bytes decoded so far.
  U64 offset() const noexcept { return offset_; }
  // The transactions open after the records decoded so far, in the order they were opened.
  std::vector<OpenTransaction> const& openTransactions() const noexcept { return open_; }

  // The record kind of a frame with this header.
  static std::string recordKind(AttrLogFormat::FrameKind kind, MsgHeader const& header,
                                U32 transactionType);

 private:
  std::string_view bytes_;
  FrameContext aliases_;  // the entity aliases the capture defined so far
  U64 offset_ = 0;
  std::string error_;
  std::vector<OpenTransaction> open_;
};

}  // namespace Kiv
