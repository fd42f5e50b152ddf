// Python callables as reactors: `entity.on("card", fn)` registers a reactor of the entity's own
// reactor class that calls `fn(key)` on each keyed change of that collection, or `fn()` on each
// change of that scalar, synchronously inside the change, like any C++ reactor.
//
// Lifetime. A reactor stays registered until its handle's `close()` (or the exit of a `with`
// block), or until its entity goes: while registered it holds a counted reference on itself, as
// a registered reactor must be held (Kiv/core/Entity.h). So a handle that is dropped without being
// closed does not stop the reactor; and a callback that refers to the entity keeps the entity
// alive until the reactor is closed. When the entity's last reference goes, the reactor hears
// `onZeroReferences`, leaves the entity and hears nothing of its destruction.
//
// `entity.on("*", fn)` watches every attribute with a handler: it calls `fn(attribute, key)` on
// each change, with the attribute's name and the changed key (None for a scalar).
//
// Errors. An exception raised by the callback does not stop the change: the notification pass
// hands it to the reactor's `onNotificationException`, which reports it through Python's
// unraisable-exception hook (`sys.unraisablehook`, by default a message on standard error),
// naming the attribute and the entity; the remaining reactors are still called.
//
// Threads: callbacks run with the GIL, taken if the change runs on a thread without it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "Casters.h"
#include "HwEpoch/HwEpoch.h"

namespace HwEpochPython {

// The attribute tables name the library's types without their namespace.
using namespace HwEpoch;

// What every Python reactor has, whatever its entity type.
class Watch {
 public:
  // The id that stands for every attribute.
  static constexpr Kiv::AttributeId kEveryAttribute = static_cast<Kiv::AttributeId>(-1);

  Watch(Kiv::AttributeId id, std::string attribute, py::object callback)
      : id_(id), attribute_(std::move(attribute)), callback_(std::move(callback)) {}
  virtual ~Watch() = default;

  // The reactor itself, as the framework sees it.
  virtual Kiv::Entity::NotifieeConst& reactor() = 0;

  std::string const& attribute() const { return attribute_; }
  bool active() const { return static_cast<bool>(self_); }
  // Registers the reactor on the entity and keeps it until close().
  void open(Kiv::Entity const& entity);
  // Leaves the entity and drops the reactor's hold on itself; nothing when already closed.
  void close();
  // The text that names the reactor in reports: "<attribute> reactor of <Type> '<name>'".
  std::string description() const;

 protected:
  // A reactor closed during the pass that is telling it (by an earlier reactor's callback) is
  // not called: once closed, a callback never runs again.
  void fire(Kiv::AttributeId changed) {
    if (!self_ || (changed != id_ && id_ != kEveryAttribute)) return;
    py::gil_scoped_acquire gil;
    call(id_ == kEveryAttribute ? py::make_tuple(attributeName(changed), py::none()) : py::tuple());
  }
  template <class Key>
  void fire(Kiv::AttributeId changed, Key const& key) {
    if (!self_ || (changed != id_ && id_ != kEveryAttribute)) return;
    py::gil_scoped_acquire gil;
    call(id_ == kEveryAttribute ? py::make_tuple(attributeName(changed), py::cast(key))
                                : py::make_tuple(py::cast(key)));
  }
  // The pass's report of a callback's exception.
  void reportException();

 private:
  void call(py::tuple const& args);
  py::str attributeName(Kiv::AttributeId id);

  Kiv::AttributeId const id_;
  std::string const attribute_;
  py::object callback_;
  // The callback's exception, from the call until the pass reports it.
  std::optional<py::error_already_set> pending_;
  // Held while registered; see the lifetime notes above.
  Kiv::Ptr<Kiv::Entity::NotifieeConst> self_;
  std::string entityText_;
};

// The framework side of a Python reactor of reactor class Base (X::NotifieeConst).
template <class BaseReactor>
class ReactorOf : public BaseReactor, public Watch {
 public:
  using Base = BaseReactor;
  using Watch::Watch;
  Kiv::Entity::NotifieeConst& reactor() override { return *this; }
  void onNotificationException(Kiv::AttributeId) override { reportException(); }
  void onZeroReferences() override { close(); }
  // No attribute of this name to watch.
  static long idOf(std::string const&) { return -1; }
};

// The handlers of entity type T's table (and of its base types' tables) on reactor class B, the
// reactor class of T or of a type derived from it. The Python reactor class of T is
// `ReactorFor<T>`.
template <class T, class B>
class TableReactor;

template <class BaseType, class B>
struct TableReactorParent {
  using type = TableReactor<BaseType, B>;
};
template <class B>
struct TableReactorParent<Kiv::Entity, B> {
  using type = ReactorOf<B>;
};

#define HWEPOCH_PER_TYPE "python/ReactorClasses.inc"
#include "HwEpoch/Types.def"

template <class T>
using ReactorFor = TableReactor<T, typename T::NotifieeConst>;

}  // namespace HwEpochPython
