// The Python members of an entity class, from the row list of its type's table
// (HwEpoch/EntityRows.h): `bindRows(cls, (T*)nullptr)`. A new row in a table needs no code here:
// scalars become properties (written through the library's setter when the row's `Access` is
// `Writable`, refusing every write when it is `ReadOnly`), constants read-only properties,
// collections read-only mappings plus their `xIs`, `xDel` and `xDelAll` operations, procedures
// methods with the table's parameter names as keywords; each with the docstring of its row's
// HWEPOCH_DOC. The argument and result types of a procedure come from its member function; the
// table gives only its parameter names.
//
// Threads: run once, at import, with the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "Casters.h"
#include "HwEpoch/EntityRows.h"
#include "HwEpoch/EpochStrings.h"
#include "HwEpoch/types/Rows.h"
#include "Kiv/core/Exception.h"
#include "Kiv/core/Strep.h"
#include "Views.h"

namespace HwEpochPython {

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

// A scalar as a property. A `Writable` one writes through `checkedSetter`. A `ReadOnly` one (set
// only by the library's procedures) has a setter that refuses every write with an AttributeError
// naming the attribute; the setter's name, `readOnly`, is what the stub generator reads to type
// the property read-only.
template <HwEpoch::Access access, class Self, class Type, auto Get, auto Set, class Class>
void bindScalar(Class& cls, char const* name, char const* doc) {
  namespace py = pybind11;
  if constexpr (access == HwEpoch::Access::Writable) {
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

// The name of a collection's view class: the collection's, capitalized, and "Collection"
// ("CardCollection"); kept for the life of the module, which the view's repr names.
template <class R>
struct ViewName {
  static constexpr std::string_view suffix = "Collection";
  static constexpr auto text = [] {
    std::array<char, R::name.size() + suffix.size() + 1> out{};
    std::size_t at = 0;
    for (char c : R::name) out[at++] = c;
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    for (char c : suffix) out[at++] = c;
    return out;
  }();
};

// The name of a collection member's constructor parameter (the last word of the row's optional
// pair, "Kiv::String8, prefdl"); empty when it has none. NUL-terminated.
constexpr std::string_view memberParam(std::string_view pair) {
  std::size_t const space = pair.rfind(' ');
  return space == std::string_view::npos ? pair : pair.substr(space + 1);
}

template <class Self, class Class>
void bindRows(Class& cls, Self*) {
  namespace py = pybind11;
  constexpr auto const& table = HwEpoch::TableOf<Self>::rows;
  HwEpoch::forEachRow<Self>([&cls]<class R>() {
    if constexpr (R::kind != HwEpoch::RowKind::Doc) {
      char const* const name = R::name.data();  // NUL-terminated, static
      char const* const doc = HwEpoch::rowOf(table, R::name).doc.data();
      std::string const n(R::name);
      if constexpr (R::kind == HwEpoch::RowKind::Scalar) {
        bindScalar<R::access, Self, typename R::Type, R::get, R::set>(cls, name, doc ? doc : "");
      } else if constexpr (R::kind == HwEpoch::RowKind::Const) {
        cls.def_property_readonly(name, R::get, doc ? doc : "");
      } else if constexpr (R::kind == HwEpoch::RowKind::Collection) {
        using Member = typename R::Member;
        bindNameView<Self, Member, R::get, R::size, R::iterator>(
            cls, name, ViewName<R>::text.data(), doc ? doc : "");
        std::string const isDoc =
            "The member of " + n + " of that name, created when it is missing.";
        if constexpr (constexpr std::string_view param = memberParam(R::memberParam);
                      param.empty()) {
          cls.def((n + "Is").c_str(), R::is, py::arg("name"), isDoc.c_str());
        } else {
          cls.def((n + "Is").c_str(), R::is, py::arg("name"), py::arg(param.data()), isDoc.c_str());
        }
        cls.def((n + "Del").c_str(), R::del, py::arg("name"),
                ("Removes the member of " + n + " of that name; returns it, or None.").c_str());
        cls.def((n + "DelAll").c_str(), R::delAll, ("Removes every member of " + n + ".").c_str());
      } else if constexpr (R::kind == HwEpoch::RowKind::ValueMap) {
        bindValueView<Self, R::get, R::size, R::iterator>(cls, name, ViewName<R>::text.data(),
                                                          doc ? doc : "");
        cls.def((n + "Is").c_str(), R::is, py::arg("key"), py::arg("value"),
                ("Sets the entry of " + n + " at that key.").c_str());
        cls.def((n + "Del").c_str(), R::del, py::arg("key"),
                ("Removes the entry of " + n + " at that key; returns its value.").c_str());
        cls.def((n + "DelAll").c_str(), R::delAll, ("Removes every entry of " + n + ".").c_str());
      } else {
        constexpr HwEpoch::ParamNames params(R::params);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          [[maybe_unused]] std::array<std::string, sizeof...(I)> const names{
              std::string(params[I])...};
          bindProcedure(cls, name, R::procedure, doc ? doc : "", names[I].c_str()...);
        }
        (std::make_index_sequence<params.size()>());
      }
    }
  });
}

}  // namespace HwEpochPython
