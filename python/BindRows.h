// The binding of one attribute-table row of each kind, for BindRows.inc: a collection's mapping
// view and a procedure with keyword arguments. The argument and result types of a procedure come
// from its member function; the table gives only its parameter names.
//
// Threads: run once, at import, with the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include "Casters.h"
#include "Views.h"

namespace HwEpochPython {

// Registers the view class (nested in the entity's class, a collections.abc.Mapping) and the
// read-only property `name` that hands out a view of the entity's collection.
template <class View, class Key, class Class>
void bindView(Class& cls, char const* name, char const* viewName) {
  namespace py = pybind11;
  py::class_<View> view(cls, viewName);
  defMappingProtocol<View, Key>(view, viewName);
  py::module_::import("collections.abc").attr("Mapping").attr("register")(view);
  using Owner = typename Class::type;
  cls.def_property_readonly(name, [](Kiv::Ptr<Owner> const& self) { return View(self); });
}

template <class Owner, class Member, auto Find, auto Size, auto Begin, class Class>
void bindNameView(Class& cls, char const* name, char const* viewName) {
  bindView<NameView<Owner, Member, Find, Size, Begin>, Kiv::Name>(cls, name, viewName);
}

template <class Owner, auto Find, auto Size, auto Begin, class Class>
void bindValueView(Class& cls, char const* name, char const* viewName) {
  using View = ValueView<Owner, Find, Size, Begin>;
  using Key = std::decay_t<decltype((std::declval<Owner const&>().*Begin)()->key())>;
  bindView<View, Key>(cls, name, viewName);
}

// A procedure as a method whose parameters may be given by keyword, with the table's names.
template <class Class, class F, class... Names>
void bindProcedure(Class& cls, char const* name, F f, Names... names) {
  cls.def(name, f, pybind11::arg(names)...);
}

}  // namespace HwEpochPython
