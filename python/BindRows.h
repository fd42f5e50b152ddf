// The binding of one attribute-table row of each kind, for BindRows.inc: a collection's mapping
// view and a procedure with keyword arguments. The argument and result types of a procedure come
// from its member function; the table gives only its parameter names.
//
// Threads: run once, at import, with the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "Casters.h"
#include "HwEpoch/EpochStrings.h"
#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"
#include "Views.h"

namespace HwEpochPython {

// The docstrings of one table's rows, by attribute name.
class RowDocs {
 public:
  void emplace(char const* name, char const* text) { docs_.emplace(name, text); }
  // The row's text; an empty one for a row without.
  char const* of(char const* name) const {
    auto const it = docs_.find(name);
    return it == docs_.end() ? "" : it->second;
  }

 private:
  std::map<std::string_view, char const*> docs_;
};

// The attributes that hold a hardware epoch, which a Python caller may set only to an epoch as a
// person writes one (HwEpoch::isEpochText): "02.00", not "zz" or " 02.00".
bool isEpochAttribute(std::string_view name);

// Refuses a value of the epoch attribute `name` that is not an epoch as a person writes one:
// hwepoch.RangeException "maxHwEpoch: 'zz' is not a hardware epoch".
inline void checkEpochText(char const* name, Kiv::String8 const& value) {
  if (!HwEpoch::isEpochText(value)) {
    Kiv::throwRangeException(Kiv::String8(std::string(name) + ": " +
                                          Kiv::valueToStrep(value).stdString() +
                                          " is not a hardware epoch"));
  }
}

// The setter of a scalar property: the library's `xIs`, after the epoch check for the epoch
// attributes. A refused text leaves the attribute as it was.
template <class Self, class Type, auto Setter>
auto checkedSetter([[maybe_unused]] char const* name) {
  if constexpr (std::is_same_v<Type, Kiv::String8>) {
    return [name](Self& self, Type const& value) {
      if (isEpochAttribute(name)) checkEpochText(name, value);
      (self.*Setter)(value);
    };
  } else {
    return [](Self& self, Type const& value) { (self.*Setter)(value); };
  }
}

// The `Access` column of a scalar row, as the Python module reads it.
enum class ScalarAccess { Writable, ReadOnly };

// A scalar as a property. A `Writable` one writes through `checkedSetter`. A `ReadOnly` one (set
// only by the library's procedures) has a setter that refuses every write with an AttributeError
// naming the attribute; the setter's name, `readOnly`, is what the stub generator reads to type
// the property read-only.
template <ScalarAccess access, class Self, class Type, auto Get, auto Set, class Class>
void bindScalar(Class& cls, char const* name, char const* doc) {
  namespace py = pybind11;
  if constexpr (access == ScalarAccess::Writable) {
    cls.def_property(name, Get, checkedSetter<Self, Type, Set>(name), doc);
  } else {
    py::cpp_function refuse(
        [name](py::handle self, py::handle) {
          throw py::attribute_error(
              std::string(py::str(py::type::handle_of(self).attr("__name__"))) + "." + name +
              " is read-only: the library's procedures set it");
        },
        py::name("readOnly"));
    cls.def_property(name, Get, refuse, doc);
  }
}

// Registers the view class (nested in the entity's class, a collections.abc.Mapping) and the
// read-only property `name` that hands out a view of the entity's collection.
template <class View, class Key, class Class>
void bindView(Class& cls, char const* name, char const* viewName, char const* doc) {
  namespace py = pybind11;
  py::class_<View> view(cls, viewName);
  defMappingProtocol<View, Key>(view, viewName);
  py::module_::import("collections.abc").attr("Mapping").attr("register")(view);
  using Owner = typename Class::type;
  cls.def_property_readonly(
      name, [](Kiv::Ptr<Owner> const& self) { return View(self); }, doc);
}

template <class Owner, class Member, auto Find, auto Size, auto Begin, class Class>
void bindNameView(Class& cls, char const* name, char const* viewName, char const* doc) {
  bindView<NameView<Owner, Member, Find, Size, Begin>, Kiv::Name>(cls, name, viewName, doc);
}

template <class Owner, auto Find, auto Size, auto Begin, class Class>
void bindValueView(Class& cls, char const* name, char const* viewName, char const* doc) {
  using View = ValueView<Owner, Find, Size, Begin>;
  using Key = std::decay_t<decltype((std::declval<Owner const&>().*Begin)()->key())>;
  bindView<View, Key>(cls, name, viewName, doc);
}

// A procedure as a method whose parameters may be given by keyword, with the table's names.
template <class Class, class F, class... Names>
void bindProcedure(Class& cls, char const* name, F f, char const* doc, Names... names) {
  cls.def(name, f, pybind11::arg(names)..., doc);
}

}  // namespace HwEpochPython
