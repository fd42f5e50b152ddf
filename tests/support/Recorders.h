// Test reactors that write every handler call they get into a shared log, one line per call
// ("status.onCard(Linecard3)"), so a test can compare what was announced and in which order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HwEpoch/HwEpoch.h"

namespace HwEpochTest {

using Log = std::vector<std::string>;

// Base is the NotifieeConst class of the entity to be observed. A test builds a recorder with a
// tag and a log, then calls watch(). Recorders that share one log show the order of calls across
// entities, and the tag tells them apart.
template <class Base>
class LoggingReactor : public Base {
 public:
  LoggingReactor(std::string tag, std::shared_ptr<Log> log) : tag_(std::move(tag)), log_(log) {}
  void onNotificationException(Kiv::AttributeId id) override {
    note("onNotificationException(" + std::to_string(id) + ")");
  }
  void onZeroReferences() override { note("onZeroReferences"); }

  // Watches `entity`: registered, notifier set.
  void watch(Kiv::Ptr<Kiv::PtrInterface const> const& entity) {
    // `this->` is required because these members come from the template parameter Base and would
    // not be found by plain name lookup.
    this->notifierIs(entity);
    this->isRegisteredNotifieeIs(true);
  }

 protected:
  // With the tag "status", note("onMode") appends "status.onMode". There is no lock, so recorders
  // sharing a log must run on one thread.
  void note(std::string const& what) { log_->push_back(tag_ + "." + what); }
  std::string tag_;
  // Shared ownership keeps the log alive for as long as a recorder can still write to it.
  std::shared_ptr<Log> log_;
};

class ModeRecorder : public LoggingReactor<HwEpoch::RestrictionStatus::NotifieeConst> {
 public:
  using LoggingReactor::LoggingReactor;
  void onMode() override { note("onMode"); }
};

class StatusBaseRecorder : public LoggingReactor<HwEpoch::StatusBase::NotifieeConst> {
 public:
  using LoggingReactor::LoggingReactor;
  using LoggingReactor::onFeature;
  // Overriding one onFeature overload would hide the others inherited from the base; the
  // using-declaration above keeps them visible. The other recorders do the same for their keyed
  // handlers.
  void onFeature(Kiv::Name n) override { note("onFeature(" + n.stdString() + ")"); }
};

class CardRecorder : public LoggingReactor<HwEpoch::CardStatus::NotifieeConst> {
 public:
  using LoggingReactor::LoggingReactor;
  using LoggingReactor::onFeature;
  void onFeature(Kiv::Name n) override { note("onFeature(" + n.stdString() + ")"); }
  void onHwEpoch() override { note("onHwEpoch"); }
};

class PrefdlDirRecorder : public LoggingReactor<HwEpoch::PrefdlDir::NotifieeConst> {
 public:
  using LoggingReactor::LoggingReactor;
  using LoggingReactor::onPrefdl;
  void onPrefdl(Kiv::Name n) override { note("onPrefdl(" + n.stdString() + ")"); }
};

// Handlers with a key put it in the line, so a test can tell which card, feature or table entry
// was announced. The scalar handlers log only their name, not the new value; a test that needs the
// value must read it from the entity.
class StatusRecorder : public LoggingReactor<HwEpoch::Status::NotifieeConst> {
 public:
  using LoggingReactor::LoggingReactor;
  using LoggingReactor::onFeature;
  void onFeature(Kiv::Name n) override { note("onFeature(" + n.stdString() + ")"); }
  void onConfigFile() override { note("onConfigFile"); }
  void onSwiVersionFile() override { note("onSwiVersionFile"); }
  void onSystemHwEpoch() override { note("onSystemHwEpoch"); }
  void onMaxHwEpoch() override { note("onMaxHwEpoch"); }
  void onSwiVariant() override { note("onSwiVariant"); }
  void onSwiFlavor() override { note("onSwiFlavor"); }
  using LoggingReactor::onCard;
  void onCard(Kiv::Name n) override { note("onCard(" + n.stdString() + ")"); }
  using LoggingReactor::onTableMap;
  // The key is a structured value, so valueToStrep turns it into text for the line.
  void onTableMap(HwEpoch::EpochTableMapEntry const& k) override {
    note("onTableMap(" + HwEpoch::valueToStrep(k).stdString() + ")");
  }
  void onServiceAclEnabled() override { note("onServiceAclEnabled"); }
  void onGlobalProtectionModeEnabled() override { note("onGlobalProtectionModeEnabled"); }
  void onPdpModeEnabled() override { note("onPdpModeEnabled"); }
  void onPrivateVlanEnabled() override { note("onPrivateVlanEnabled"); }
  void onInitialized() override { note("onInitialized"); }
};

}  // namespace HwEpochTest
