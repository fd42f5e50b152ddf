// The order of a Status's changes (ChangeOrder.h).
#include "ChangeOrder.h"

#include <algorithm>

#include "HwEpoch/StateLines.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/core/Strep.h"
#include "Kiv/types/KivType.h"

namespace HwEpochTool {

using Kiv::GenericIf;

// Hears the changes of one entity. For an entity whose state is one line (a feature and its
// mode), every change is that line; otherwise a scalar is "<prefix><name>", a collection's member
// or a map's entry the key of its lines (HwEpoch::memberKey, HwEpoch::entryKey), and
// "<prefix><collection>" the collection as a whole.
class ChangeOrder::Listener : public GenericIf::AttributeReactor {
 public:
  Listener(ChangeOrder* order, std::string prefix, bool wholeEntity)
      : order_(order), prefix_(std::move(prefix)), wholeEntity_(wholeEntity) {}

  void onAttribute(GenericIf& source, Kiv::AttributeId id,
                   GenericIf::PtrConst const& key) override {
    if (wholeEntity_) {
      order_->heard(prefix_);
      return;
    }
    Kiv::Ptr<Kiv::KivType const> const type = source.type();
    Kiv::KivAttr const* const attr = type ? type->attr(id) : nullptr;
    if (!attr) return;
    std::string const name = attr->name().stdString();
    Kiv::KivType const* const keyType = attr->keyType();
    if (!keyType || !key) {
      order_->heard(prefix_ + name);
    } else if (keyType == HwEpoch::EpochTableMapEntry::_fwkType()) {
      order_->heard(HwEpoch::entryKey(prefix_, name,
                                      Kiv::valueAs<HwEpoch::EpochTableMapEntry>(*key, keyType)));
    } else {
      // A member's name, without the apostrophes of its text form.
      Kiv::String8 const member =
          Kiv::strepToValue(key->strRep(), static_cast<Kiv::String8*>(nullptr));
      order_->heard(HwEpoch::memberKey(prefix_, name, member.stdString()));
    }
  }

 private:
  ChangeOrder* order_;
  std::string prefix_;
  bool wholeEntity_;
};

ChangeOrder::~ChangeOrder() {
  unwatch();
}

void ChangeOrder::unwatch() {
  for (auto& [gi, listener] : listeners_) gi->attributeReactorDel(listener.ptr());
  listeners_.clear();
}

void ChangeOrder::listen(Kiv::Entity& entity, std::string keyPrefix, bool wholeEntity) {
  GenericIf::Ptr gi = Kiv::KivType::genericIf(&entity, true);
  if (!gi) return;
  Kiv::Ptr<Listener> listener = new Listener(this, std::move(keyPrefix), wholeEntity);
  gi->attributeReactorIs(listener);
  listeners_.emplace_back(std::move(gi), std::move(listener));
}

template <class Member, class Iterator>
void ChangeOrder::listenToMembers(Iterator it, std::string const& keyPrefix,
                                  char const* collection) {
  for (; it; ++it) {
    std::string const key = HwEpoch::memberKey(keyPrefix, collection, it.key().stdString());
    listen(*it.value(), HwEpoch::memberLinesPrefix<Member>(key),
           HwEpoch::storedAttributes<Member> == 1);
  }
}

void ChangeOrder::watch(HwEpoch::Status::Ptr const& status) {
  unwatch();
  if (!status) return;
  listen(*status, "", false);
  listenToMembers<HwEpoch::RestrictionStatus>(status->featureIterator(), "", "feature");
  for (auto it = status->cardIterator(); it; ++it) {
    std::string const card = HwEpoch::memberLinesPrefix<HwEpoch::CardStatus>(
        HwEpoch::memberKey("", "card", it.key().stdString()));
    listen(*it.value(), card, false);
    listenToMembers<HwEpoch::RestrictionStatus>(it.value()->featureIterator(), card, "feature");
  }
}

void ChangeOrder::forget() {
  last_.clear();
  heard_ = 0;
}

void ChangeOrder::heard(std::string prefix) {
  last_[std::move(prefix)] = ++heard_;
}

std::size_t ChangeOrder::rank(std::string const& key) const {
  // The prefixes that cover the key end where a word of it ends.
  std::size_t rank = 0;
  for (std::size_t end = key.find(' ');; end = key.find(' ', end + 1)) {
    auto const it = last_.find(end == std::string::npos ? key : key.substr(0, end));
    if (it != last_.end()) rank = std::max(rank, it->second);
    if (end == std::string::npos) return rank;
  }
}

}  // namespace HwEpochTool
