// Flow-outs and flow-ins: the state an adapter keeps between records.
//
// `NboAttrLog::FlowOut` is what an adapter still owes its log: it is made by the adapter's
// `flowOutIs` (a type derives from it and adds its dirty bits and dirty-key maps), scheduled by
// the demuxer (`Demuxer::createFlowOut`) and resumed through the adapter's `handleAttrFlowOut`
// whenever the connection has room. The framework's part: the current attribute (where the walk
// stands and resumes), one bookmark (a collection key to resume a full pass at), one saved string
// (the rest of a value still to be written), the stalled bit (a record was refused: the walk stops
// there until the next resume), the keys-only bit (collections send only their dirty keys), an
// outstanding-keys count and the attributes whose transaction must be aborted on resume.
//
// `NboAttrLog::FlowIn` is what the demuxer keeps per entity id while a value arrives in several
// records: the attribute it concerns, at most one partial string, and whether a transaction on
// that attribute is being handled.
//
// `NboAttrLog::PartialString` puts a string sent in pieces together.
//
// Ownership: flow-outs are counted; the adapter and the demuxer's schedule hold them. Flow-ins are
// counted and held by the demuxer. Threads: the log's.
#pragma once

#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Kiv/attrlog/NboAttrLog.h"
#include "Kiv/core/BlockPool.h"

namespace Kiv {

class NboAttrLog::PartialString {
 public:
  // Adds a piece of a value of `total` bytes, starting at `offset`. A piece at offset 0 starts
  // the value afresh (the writer began again); any other piece must continue exactly where the
  // previous one ended, for the same total, else `AttrLogRecordException`.
  void pieceIs(U32 total, U32 offset, std::string_view bytes);
  // True once the pieces cover the whole value (an empty value is complete with its one piece).
  bool isComplete() const noexcept { return started_ && bytes_.size() == total_; }
  bool isStarted() const noexcept { return started_; }
  std::size_t received() const noexcept { return bytes_.size(); }
  std::size_t total() const noexcept { return total_; }
  // The value so far (the whole value once complete).
  String8 value() const { return String8(std::string_view(bytes_)); }
  void clear() noexcept {
    bytes_.clear();
    total_ = 0;
    started_ = false;
  }

 private:
  std::string bytes_;
  std::size_t total_ = 0;
  bool started_ = false;
};

class NboAttrLog::FlowOut : public PtrInterface {
 public:
  // A flow-out on `out` whose walk starts at `start`: the type's constructor marks every
  // attribute with an id of `start` or higher dirty (not synced for collections).
  FlowOut(Ptr<Out> const& out, AttributeId start);

  // One per adapter being streamed, made and dropped as often: from the block pool
  // (Kiv/core/BlockPool.h), as the adapters.
  static void* operator new(std::size_t size) { return blockPool::take(size); }
  static void operator delete(void* p, std::size_t size) noexcept { blockPool::give(p, size); }

  Ptr<Out> const& out() const noexcept { return out_; }
  AttributeId start() const noexcept { return start_; }

  // The attribute the walk stands at, and where the demuxer resumes it.
  AttributeId attrId() const noexcept { return attrId_; }
  void attrIdIs(AttributeId id) noexcept { attrId_ = id; }

  bool isStalled() const noexcept { return stalled_; }
  void stalledIs(bool b) noexcept { stalled_ = b; }
  bool isKeysOnly() const noexcept { return keysOnly_; }
  void keysOnlyIs(bool b) noexcept { keysOnly_ = b; }
  U32 outstandingKeys() const noexcept { return outstandingKeys_; }
  void outstandingKeysIs(U32 n) noexcept { outstandingKeys_ = n; }

  // Attributes whose open transaction is to be aborted (marker type 1) on the next resume.
  std::vector<AttributeId> const& pendingAborts() const noexcept { return pendingAborts_; }
  void pendingAbortIs(AttributeId id);
  void pendingAbortDel(AttributeId id);

  // The bookmark: one collection key of any type (a `Kiv::Name`, a map key).
  bool hasBookmark() const noexcept { return bookmark_.has_value(); }
  template <class K>
  void kivFlowOutBookmarkEnq(K const& key) {
    bookmark_ = key;
  }
  // Takes the bookmark out. Precondition: it holds a K (else std::bad_any_cast).
  template <class K>
  K kivFlowOutBookmarkDeq() {
    K key = std::any_cast<K>(bookmark_);
    bookmark_.reset();
    return key;
  }
  void kivFlowOutBookmarkDel() noexcept { bookmark_.reset(); }

  // The saved string: the value being written and the offset of its rest.
  bool hasSavedValue() const noexcept { return savedValue_.has_value(); }
  void kivFlowOutValueEnq(String8 const& value, String8::IteratorConst const& pos) {
    savedValue_ = value;
    savedOffset_ = std::size_t(pos.offset());
  }
  // Takes the saved string out and answers the position in `current` (the attribute's value
  // now) to go on writing from: the saved position when the saved string is `current`, its start
  // when the value changed meanwhile (the reader then starts the value afresh, so the new value
  // wins and no stale rest is sent). Without a saved string: `current`'s start.
  String8::IteratorConst kivFlowOutValueDeq(String8 const& current);
  void kivFlowOutValueDel() noexcept { savedValue_.reset(); }

  // True when the framework's part still holds something to write: a pending abort, a saved
  // string or a bookmark. Types add their dirty bits and keys.
  virtual bool hasDirtyAttributes() const;

 private:
  Ptr<Out> out_;
  AttributeId start_;
  AttributeId attrId_ = 0;
  bool stalled_ = false;
  bool keysOnly_ = false;
  U32 outstandingKeys_ = 0;
  std::vector<AttributeId> pendingAborts_;
  std::any bookmark_;
  std::optional<String8> savedValue_;
  std::size_t savedOffset_ = 0;
};

class NboAttrLog::FlowIn : public PtrInterface {
 public:
  AttributeId aid() const noexcept { return aid_; }
  void aidIs(AttributeId id) noexcept { aid_ = id; }
  bool handlingTransaction() const noexcept { return handlingTransaction_; }
  void handlingTransactionIs(bool b) noexcept { handlingTransaction_ = b; }

  // The partial string held for `id`: with `create`, a new empty one is made (and the flow-in
  // made to concern `id`) when it holds none for that id; without, null when it holds none.
  PartialString* kivFlowInIterator(AttributeId id, bool create);
  // Stores `s` as the partial string for `id`.
  void kivFlowInIteratorIs(AttributeId id, PartialString const& s);
  void kivFlowInIteratorDel() noexcept { partial_.reset(); }
  bool hasPartialString() const noexcept { return partial_.has_value(); }

 private:
  AttributeId aid_ = 0;
  bool handlingTransaction_ = false;
  std::optional<PartialString> partial_;
};

}  // namespace Kiv
