// The entity classes of the `hwepoch` module, expanded from the per-type attribute tables
// (BindRows.h), with their constructors, reactors (Reactors.h) and collection views (Views.h).
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "BindRows.h"
#include "Casters.h"
#include "HwEpoch/HwEpoch.h"
#include "Reactors.h"
#include "Views.h"

namespace HwEpochPython {

void bindGeneric(py::class_<Kiv::Entity, Kiv::Ptr<Kiv::Entity>>& cls);

// --- Reactors ------------------------------------------------------------------------------------

void Watch::open(Kiv::Entity const& entity) {
  entityText_ = std::string(entity.name().view());
  reactor().notifierIs(Kiv::Ptr<Kiv::PtrInterface const>(&entity));
  reactor().isRegisteredNotifieeIs(true);
  self_ = &reactor();
}

void Watch::close() {
  if (!self_) return;
  // The hold goes last: it may be the last reference to this reactor.
  Kiv::Ptr<Kiv::Entity::NotifieeConst> const hold = std::move(self_);
  hold->isRegisteredNotifieeIs(false);
  hold->notifierIs(nullptr);
}

std::string Watch::description() const {
  return "'" + attribute_ + "' reactor of '" + entityText_ + "'";
}

void Watch::call(py::tuple const& args) {
  try {
    callback_(*args);
  } catch (py::error_already_set& e) {
    pending_ = std::move(e);
    throw;
  }
}

py::str Watch::attributeName(Kiv::AttributeId id) {
  Kiv::Entity const* e = reactor().notifier();
  return toPython(e ? e->attributeString(id) : Kiv::String8());
}

void Watch::reportException() {
  py::gil_scoped_acquire gil;
  if (!pending_) return;
  py::error_already_set e = std::move(*pending_);
  pending_.reset();
  e.discard_as_unraisable(description().c_str());
}

bool isEpochAttribute(std::string_view name) {
  return name == "systemHwEpoch" || name == "maxHwEpoch" || name == "hwEpoch";
}

std::string viewRepr(char const* viewName, Kiv::Entity const& owner, std::size_t size) {
  return "<hwepoch." + std::string(viewName) + " of '" + std::string(owner.name().view()) + "', " +
         std::to_string(size) + (size == 1 ? " member>" : " members>");
}

namespace {

// --- Entities ------------------------------------------------------------------------------------

// The Python object of an entity, of its most derived class. An entity whose last reference has
// gone (one being destroyed, reached through a back link) is None: a new reference to it would
// not keep it alive.
py::object wrap(Kiv::Entity* e) {
  if (!e || e->references() == 0) return py::none();
  return py::cast(e, py::return_value_policy::take_ownership);
}

void bindEntityBase(py::module_& m) {
  py::class_<Kiv::Entity, Kiv::Ptr<Kiv::Entity>> entity(
      m, "Entity", "An entity of the library: named, versioned, watched by reactors.");
  bindGeneric(entity);
  entity.def_property_readonly("name", &Kiv::Entity::name, "The entity's name (its key).")
      .def_property_readonly("fullName", &Kiv::Entity::fullName,
                             "The names from the root down to the entity.")
      .def_property_readonly(
          "parent", [](Kiv::Entity const& e) { return wrap(e.parent()); },
          "The entity whose collection holds it; None when detached.")
      .def_property_readonly("version", &Kiv::Entity::version, "Raised by every change.")
      .def("attributeString", &Kiv::Entity::attributeString, py::arg("id"),
           "The name of the attribute with that id.")
      .def("__repr__", [](py::handle self) {
        auto const& e = self.cast<Kiv::Entity const&>();
        return "<hwepoch." + std::string(py::str(py::type::handle_of(self).attr("__name__"))) +
               " '" + std::string(e.name().view()) + "'>";
      });

  py::class_<Kiv::Entity::NotifieeConst, Kiv::Ptr<Kiv::Entity::NotifieeConst>>(
      m, "Reactor", "A Python callable registered on an entity; see Entity.on().")
      .def_property_readonly(
          "attribute",
          [](Kiv::Entity::NotifieeConst& r) { return dynamic_cast<Watch&>(r).attribute(); },
          "The attribute watched (\"*\": every one).")
      .def_property_readonly(
          "active", [](Kiv::Entity::NotifieeConst& r) { return dynamic_cast<Watch&>(r).active(); },
          "Whether the reactor is still registered.")
      .def_property_readonly(
          "entity",
          [](Kiv::Entity::NotifieeConst& r) {
            return wrap(const_cast<Kiv::Entity*>(r.notifier()));
          },
          "The entity watched; None once it went.")
      .def(
          "close", [](Kiv::Entity::NotifieeConst& r) { dynamic_cast<Watch&>(r).close(); },
          "Unregisters the reactor; it hears no change after.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Kiv::Entity::NotifieeConst& r, py::args) {
        dynamic_cast<Watch&>(r).close();
        return false;
      });
}

// `entity.on(attribute, fn)` for entities of type T, reactors of class R.
template <class R, class T, class Class>
void bindOn(Class& cls) {
  cls.def(
      "on",
      [](Kiv::Ptr<T> const& self, std::string const& attribute, py::function callback) {
        long const id = attribute == "*" ? long{Watch::kEveryAttribute} : R::idOf(attribute);
        if (id < 0) {
          // The library's exception for an attribute the type does not have, in words.
          py::object const unknown =
              py::module_::import("hwepoch._hwepoch").attr("UnknownAttrException");
          py::object const e = unknown(std::string(py::str(py::type::of<T>().attr("__name__"))) +
                                       " has no attribute '" + attribute + "' to watch");
          e.attr("name") = attribute;
          PyErr_SetObject(unknown.ptr(), e.ptr());
          throw py::error_already_set();
        }
        Kiv::Ptr<R> r = new R(static_cast<Kiv::AttributeId>(id), attribute, std::move(callback));
        r->open(*self);
        return Kiv::Ptr<Kiv::Entity::NotifieeConst>(r);
      },
      py::arg("attribute"), py::arg("callback"),
      "Registers callback as a reactor of attribute (\"*\": of every attribute) and returns it: "
      "callback(key) for a collection, callback() for a scalar, callback(attribute, key) for "
      "\"*\". It runs inside each change until the reactor is closed.");
}

template <class T, class Base>
using EntityClass = py::class_<T, Base, Kiv::Ptr<T>>;

// One entity class: made by `make` (the constructor's parameters are `params`, py::arg's), its
// table's members, and `on` with the type's reactor class R.
template <class T, class Parent, class R, class Make, class... Params>
EntityClass<T, Parent> bindEntity(py::module_& m, char const* name, char const* doc, Make make,
                                  Params... params) {
  EntityClass<T, Parent> cls(m, name, doc);
  cls.def(py::init(make), params...);
  bindRows(cls, static_cast<T*>(nullptr));
  bindOn<R, T>(cls);
  return cls;
}

template <class T>
Kiv::Ptr<T> made(Kiv::Name const& name) {
  return new T(name);
}

// A Status as the command-line tool's `status` makes one: the variant and the highest card epoch
// accepted, when given, are set before any card is inserted (insertion compares each card with
// them); the epoch must be one as a person writes it. The properties of both are read-only: only
// this configuration and the library's procedures set them.
Status::Ptr configuredStatus(Kiv::Name const& name, py::object const& swiVariant,
                             py::object const& maxHwEpoch) {
  Status::Ptr const status = statusFactory(name);
  if (!swiVariant.is_none()) status->swiVariantIs(enumFromPython<HwEpoch::SwiVariant>(swiVariant));
  if (!maxHwEpoch.is_none()) {
    Kiv::String8 const epoch = maxHwEpoch.cast<Kiv::String8>();
    checkEpochText("maxHwEpoch", epoch);
    status->maxHwEpochIs(epoch);
  }
  return status;
}

}  // namespace

void bindEntities(py::module_& m) {
  bindEntityBase(m);
  auto restriction = bindEntity<RestrictionStatus, Kiv::Entity, ReactorFor<RestrictionStatus>>(
      m, "RestrictionStatus", "One feature's restriction mode.", &made<RestrictionStatus>,
      py::arg("name"));
  restriction.attr("Mode") =
      enumClassIs<HwEpoch::RestrictionStatusMode>("Mode", "RestrictionStatus.Mode");
  bindEntity<StatusBase, Kiv::Entity, ReactorFor<StatusBase>>(
      m, "StatusBase", "The restriction mode of every feature.", &made<StatusBase>,
      py::arg("name"));
  bindEntity<CardStatus, StatusBase, ReactorFor<CardStatus>>(
      m, "CardStatus", "One card: its epoch and modes.", &made<CardStatus>, py::arg("name"));
  bindEntity<PrefdlInfo, Kiv::Entity, ReactorFor<PrefdlInfo>>(
      m, "PrefdlInfo", "One card's identification record.",
      [](Kiv::Name const& name, Kiv::String8 const& prefdl) {
        return Kiv::Ptr<PrefdlInfo>(new PrefdlInfo(name, prefdl));
      },
      py::arg("name"), py::arg("prefdl"));
  bindEntity<PrefdlDir, Kiv::Entity, ReactorFor<PrefdlDir>>(
      m, "PrefdlDir", "The store of identification records, by card name.", &made<PrefdlDir>,
      py::arg("name"));
  bindEntity<Status, StatusBase, ReactorFor<Status>>(
      m, "Status", "The system's hardware-epoch record.", &configuredStatus, py::arg("name"),
      py::kw_only(), py::arg("swiVariant") = py::none(), py::arg("maxHwEpoch") = py::none());
}

}  // namespace HwEpochPython
