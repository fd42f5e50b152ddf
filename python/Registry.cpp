// The type registry as the `hwepoch` module shows it: `hwepoch.types()` lists the descriptors of
// the type tree, `hwepoch.typeNode(name)` finds one by qualified name; descriptors and attribute
// descriptors are read-only. Descriptors live until the process ends, so handing them to Python
// is always safe; the counted references Python takes change nothing for them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <span>
#include <string>

#include "Casters.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/types/KivType.h"

namespace HwEpochPython {

namespace {

using Kiv::KivAttr;
using Kiv::KivType;

// Gives Python a counted handle on a descriptor: with take_ownership pybind11 builds the wrapper's
// Kiv::Ptr holder from the raw pointer. While a wrapper for that address is alive, pybind11
// returns the same object again, so a type reached through `owner` and through `typeNode()`
// compares identical with `is`.
py::object wrapType(KivType const* t) {
  if (!t) return py::none();
  // The classes are registered for the non-const type, hence the cast; the bindings below call
  // only const members.
  return py::cast(const_cast<KivType*>(t), py::return_value_policy::take_ownership);
}

// Copies the borrowed span into a new list at each call, so changing the list in Python leaves the
// registry as it was; a procedure without parameters gives an empty list.
py::list argList(std::span<KivAttr::Arg const> args) {
  py::list out;
  for (auto const& a : args) out.append(py::make_tuple(a.name, a.typeName));
  return out;
}

}  // namespace

// Kiv::Entity must already be known to pybind11 when this runs, because KivType names it as its
// base and pybind11 refuses a class whose base is not registered, which would make the import
// fail.
void bindRegistry(py::module_& m) {
  // The type-valued properties return py::object through wrapType, so KivType may be registered
  // after this class; it only has to be there when a property is read. Without a py::init, Python
  // cannot construct descriptors itself.
  py::class_<KivAttr, Kiv::Ptr<KivAttr>>(m, "KivAttr",
                                         "The registry's description of one attribute.")
      .def_property_readonly("name", &KivAttr::name, "The attribute's name.")
      .def_property_readonly("id", &KivAttr::id,
                             "The attribute's id (the generic interface's and the log's).")
      .def_property_readonly(
          "type", [](KivAttr const& a) { return wrapType(a.attrType()); },
          "The value or member type, or None.")
      .def_property_readonly(
          "keyType", [](KivAttr const& a) { return wrapType(a.keyType()); },
          "A collection's key type; None for the others.")
      .def_property_readonly(
          "owner", [](KivAttr const& a) { return wrapType(a.owner()); },
          "The type the attribute belongs to.")
      .def_property_readonly("isProcedure", &KivAttr::isProcedure,
                             "Whether it is called, not read.")
      .def_property_readonly("isCollection", &KivAttr::isCollection,
                             "Whether it holds many values.")
      .def_property_readonly(
          "args", [](KivAttr const& a) { return argList(a.args()); },
          "A procedure's parameters as (name, type name) pairs, in order.")
      .def_property_readonly(
          "flags",
          [](KivAttr const& a) { return py::make_tuple(a.flags().word1, a.flags().word2); },
          "The registry's two flag words.")
      .def_property_readonly("introspectionFlags", &KivAttr::introspectionFlags,
                             "How a reader of the registry reaches it (data, call, children).")
      .def("__repr__", [](KivAttr const& a) {
        // An attribute `card` with id 12 would show as `<hwepoch.KivAttr card (12)>`.
        return "<hwepoch.KivAttr " + std::string(a.name().view()) + " (" + std::to_string(a.id()) +
               ")>";
      });

  py::class_<KivType, Kiv::Entity, Kiv::Ptr<KivType>>(m, "KivType",
                                                      "The registry's description of one type.")
      .def_property_readonly("qualifiedName", &KivType::qualifiedName, "The name in the type tree.")
      .def_property_readonly("shortName", &KivType::shortName, "The name without its scope.")
      .def_property_readonly(
          "base", [](KivType const& t) { return wrapType(t.base()); }, "The base type, or None.")
      .def_property_readonly("isEntity", &KivType::isEntity, "Whether it is an entity type.")
      .def_property_readonly("isValue", &KivType::isValue, "Whether it is a value type.")
      .def_property_readonly("isEnumType", &KivType::isEnumType, "Whether it is an enumeration.")
      .def_property_readonly(
          "constructorArgs",
          [](KivType const& t) {
            // Names and types are parallel sequences paired by index. The names set the length, so
            // there must be a type for each of them.
            py::list out;
            for (std::size_t i = 0; i < t.constructorArgNames().size(); ++i) {
              out.append(py::make_tuple(t.constructorArgNames()[i], t.constructorArgTypes().at(i)));
            }
            return out;
          },
          "The constructor's parameters as (name, type name) pairs, in order.")
      .def_property_readonly(
          "attributes",
          [](KivType const& t) {
            py::list out;
            for (auto const& a : t.attributes()) out.append(py::cast(a));
            return out;
          },
          "The type's attributes in registration order: inherited ones first.")
      .def(
          "attr",
          [](KivType const& t, py::object key) -> py::object {
            KivAttr const* a = nullptr;
            // An int selects by id, anything else by name. A bool is an int in Python, so
            // `attr(True)` looks up id 1.
            if (PyLong_Check(key.ptr())) {
              // An int that does not fit AttributeId makes the cast throw, so the caller sees an
              // exception and not None.
              a = t.attr(key.cast<Kiv::AttributeId>());
            } else {
              // Likewise, a key that cannot be converted to a name raises; None is kept for a
              // valid key that finds nothing.
              a = t.attr(key.cast<Kiv::Name>());
            }
            if (!a) return py::none();
            // Same ownership as in wrapType, for an attribute descriptor.
            return py::cast(const_cast<KivAttr*>(a), py::return_value_policy::take_ownership);
          },
          py::arg("key"), "The attribute of that name or id, or None.")
      .def("__repr__", [](KivType const& t) {
        return "<hwepoch.KivType " + std::string(t.qualifiedName().view()) + ">";
      });

  m.def(
      "types",
      [] {
        py::list out;
        // Keeps the order of typeNodes(). The list is a snapshot, built anew at each call.
        for (KivType const* t : KivType::typeNodes()) out.append(wrapType(t));
        return out;
      },
      "Every type of the registry's type tree, ordered by qualified name.");
  m.def(
      "typeNode", [](std::string const& name) { return wrapType(KivType::typeNode(name)); },
      py::arg("qualifiedName"), "The type of that qualified name ('HwEpoch::Status'), or None.");
}

}  // namespace HwEpochPython
