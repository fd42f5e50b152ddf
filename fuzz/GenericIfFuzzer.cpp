// Random request sequences at the generic interface of a Status, its members and values.
//
// The input is read as a program: each step picks an interface from a small pool (the Status,
// const or not, and whatever earlier steps handed out), a request (attribute id, operation
// code, an index and a value made of null, ill-typed and well-typed values and random argument
// lists) or an iterator walk, a text read by a descriptor, or a deferral scope. Every step
// either succeeds or raises a framework exception; nothing may crash, leak or trip a sanitizer.
// Card insertion (id 394) is left out: it runs the kernel command line probe through a shell.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/EntityRef.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"

namespace {

using Kiv::GenericIf;

// Hands out the fuzz input one byte at a time from a cursor that only moves forward. Past the end,
// `byte()` gives 0, so a step that starts on the last byte still completes, with zeros for its
// remaining choices. The bytes are not copied and must outlive the object.
class Input {
 public:
  Input(std::uint8_t const* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The remainder keeps the index in range for any byte: with the 11 entries of `kCodes`, byte 13
  // picks index 2.
  template <class T, std::size_t N>
  T const& pick(T const (&items)[N]) {
    return items[byte() % N];
  }

 private:
  std::uint8_t const* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr Kiv::AttributeId kIds[] = {
    0,   1,   2,   3,   4,   5,   130, 131, 153, 154, 258, 259, 386, 387, 388, 389, 390, 391, 392,
    393, 395, 396, 397, 398, 399, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 7777};
constexpr GenericIf::AttributeOp::OpId kCodes[] = {0, 1, 2, 3, 4, 100, 127, 128, 129, 130, -1};
constexpr char const* kTexts[] = {
    "Linecard1", "Linecard3",  "privateVlan",  "loopGuard",    "", "01.00", "02.00", "9", "us",
    "'us'",      "Entity(#1)", "Entity(null)", "'loopGuard' x"};

// Runs the input against one Status. `pool_` holds the interfaces a step may use as target or
// argument; it starts with two and shrinks only while it has more, so the remainder by its size in
// `target()` and `value()` cannot divide by zero.
class Program {
 public:
  explicit Program(Input& in) : in_(in) {
    status_ = HwEpoch::statusFactory("fuzz");
    status_->cardIs("Linecard3");
    pool_.push_back(HwEpoch::Status::_fwkType()->genericIf_(status_.ptr(), false));
    pool_.push_back(HwEpoch::Status::_fwkType()->genericIf_(status_.ptr(), true));
  }

  // Each step consumes at least one byte, and 256 steps is the limit for long inputs. A framework
  // exception ends only its own step: changes already made stay, and the next step reads on from
  // the cursor. Any other exception type escapes and ends the run.
  void run() {
    for (int steps = 0; !in_.done() && steps < 256; ++steps) {
      try {
        step();
      } catch (Kiv::Exception const&) {
      }
    }
  }

 private:
  GenericIf::Ptr const& target() { return pool_[in_.byte() % pool_.size()]; }

  // Dropping null results lets steps dereference a target unchecked; the cap of 16 bounds the
  // pool.
  void keep(GenericIf::Ptr const& v) {
    if (v && pool_.size() < 16) pool_.push_back(v);
  }

  GenericIf::Ptr value(int depth = 0) {
    switch (in_.byte() % 12) {
      case 0:
        return nullptr;
      case 1:
        return Kiv::stringValue(in_.pick(kTexts));
      case 2:
        return Kiv::nameValue(in_.pick(kTexts));
      case 3:
        return Kiv::boolValue(in_.byte() & 1);
      case 4:
        return Kiv::u32Value(in_.byte());
      // The remainders reach one past the named enumerators: variant 3 and feature 6 are values
      // whose names do not read back.
      case 5: {
        HwEpoch::EpochTableMapEntry const e(static_cast<HwEpoch::SwiVariant>(in_.byte() % 4),
                                            in_.byte() % 4,
                                            static_cast<HwEpoch::EpochFeature>(in_.byte() % 7));
        return HwEpoch::EpochTableMapEntry::GenericIf_::GenericIf_Is(e, in_.byte() & 1);
      }
      case 6: {
        auto const m = static_cast<HwEpoch::RestrictionStatusMode>(in_.byte() % 4);
        return HwEpoch::RestrictionStatus::_fwkType_Mode()->genericIf(&m, false);
      }
      case 7: {
        auto const v = static_cast<HwEpoch::SwiVariant>(in_.byte() % 4);
        return HwEpoch::_fwkType_SwiVariant()->genericIf(&v, false);
      }
      case 8:
      case 9: {
        // Bounds the recursion: lists are built at depths 0 and 1, and a list asked for at depth 2
        // becomes null. Each has at most four elements.
        if (depth > 1) return nullptr;
        GenericIf::List_::Ptr list = GenericIf::List_::listIs({});
        for (int n = in_.byte() % 5; n > 0; --n) list->push(value(depth + 1));
        return list;
      }
      default:
        return pool_[in_.byte() % pool_.size()];
    }
  }

  void step() {
    switch (in_.byte() % 8) {
      case 0:
      case 1:
      case 2: {
        // A copy of the pointer, not a reference into `pool_`: `keep` may grow the vector and move
        // its elements.
        GenericIf::Ptr const gi = target();
        GenericIf::Ptr const index = value();
        GenericIf::Ptr const v = value();
        GenericIf::Ptr const r = gi->attributeOp({in_.pick(kIds), in_.pick(kCodes)}, index, v);
        if (r) (void)r->strRep();
        keep(r);
        break;
      }
      case 3: {
        GenericIf::Ptr const gi = target();
        auto it = (in_.byte() & 1) ? gi->attributeIteratorConst(in_.pick(kIds))
                                   : gi->attributeIteratorKeyConst(in_.pick(kIds), value());
        for (int n = in_.byte() % 8; n > 0 && it; --n) {
          keep(it.obj());
          (void)it.key();
          // Changes the table map and removes a card while the iterator stands on an element, so
          // the copy and the increment below must cope with a collection altered mid-walk.
          if (in_.byte() & 1) status_->tableMapIs({}, HwEpoch::RestrictionStatusMode::disabled);
          if (in_.byte() & 1) status_->cardDel("Linecard3");
          auto copy = it;
          ++it;
        }
        break;
      }
      case 4: {
        Kiv::ActivityConfig config;
        for (int n = in_.byte() % 4; n > 0; --n) {
          GenericIf::Ptr const gi = target();
          keep(gi->attributeOp({in_.pick(kIds), in_.pick(kCodes)}, value(), value()));
        }
        // On an even byte, or when a request above throws, the scope ends without `deliver()`.
        if (in_.byte() & 1) config.deliver();
        break;
      }
      case 5: {
        Kiv::String8 const text = target()->strRep();
        Kiv::Ptr<Kiv::KivType const> const types[] = {HwEpoch::Status::_fwkType(),
                                                      HwEpoch::StatusBase::_fwkType(),
                                                      HwEpoch::CardStatus::_fwkType(),
                                                      HwEpoch::PrefdlDir::_fwkType(),
                                                      HwEpoch::EpochTableMapEntry::_fwkType(),
                                                      HwEpoch::_fwkType_EpochFeature()};
        Kiv::String8 const read = (in_.byte() & 1) ? text : Kiv::String8(in_.pick(kTexts));
        // The type is chosen independently of where the text came from, so a mismatch is common; a
        // refusal by exception ends the step.
        keep(types[in_.byte() % 6]->genericIf(read, in_.byte() & 1));
        break;
      }
      case 6: {
        GenericIf::Ptr const gi = target();
        gi->hasNotificationActiveIs(in_.byte() & 1);
        gi->kivDoZombieReactors(in_.byte() & 1);
        keep(gi->clone());
        break;
      }
      default:
        // Frees a place for later results, sparing the two Status interfaces at the front.
        if (pool_.size() > 2) pool_.pop_back();
        break;
    }
  }

  Input& in_;
  // Declared before `pool_`, so it is destroyed after the interfaces made from this Status.
  HwEpoch::Status::Ptr status_;
  std::vector<GenericIf::Ptr> pool_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  Input in(data, size);
  // The temporary is destroyed with this statement, so each input starts from a new Status and
  // pool.
  Program(in).run();
  return 0;
}
