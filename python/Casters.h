// How the library's value types cross into Python and back, for the `hwepoch` module.
//
// - `Kiv::Ptr<T>` is the holder of every entity class: a Python object owns one counted
//   reference, so an entity lives while Python holds it, whatever happens to its parent.
//   `Kiv::Ptr<T const>` arguments (the prefdl store of card insertion) take the same objects, or
//   None for a null pointer.
// - `Kiv::String8` and `Kiv::Name` are Python `str` (bytes that are not UTF-8 come and go through
//   the "surrogateescape" error handler, so a record of any bytes reads back unchanged); `bytes`
//   are accepted as arguments too.
// - The three enumerations are Python `enum.IntEnum` classes made at import (`enumClassIs`). An
//   argument may be a member, a plain int or an enumerator name; numbers and names are read by the
//   library's own conversions, so a bad one is refused with the library's range exception and
//   text ("SwiVariant", "EpochFeature", "RestrictionStatus::Mode" or "Mode").
//
// Threads: every caster runs with the GIL held, on the thread that calls into the module.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <type_traits>

#include "HwEpoch/Enums.h"
#include "Kiv/core/Ptr.h"
#include "Kiv/core/String8.h"

namespace HwEpochPython {

namespace py = pybind11;

// The Python class of an enumeration and its members by value, set once at import. The
// references are the module's for the life of the interpreter.
template <class E>
struct EnumClass {
  static inline PyObject* cls = nullptr;
  static inline PyObject* members = nullptr;  // a tuple, indexed by value
};

// Makes the IntEnum for E from the library's enumerator table (names and values), with the
// library's bare name as its str() and format() text, and records it for the casters.
template <class E>
py::object enumClassIs(char const* name, char const* qualname);

// The Python text of a string, decoded as UTF-8 with "surrogateescape".
py::str toPython(Kiv::String8 const& text);
// The bytes of a str (encoded back with "surrogateescape") or of a bytes object; false for
// anything else.
bool fromPython(py::handle src, Kiv::String8& out);

template <class E>
E enumFromPython(py::handle src);

}  // namespace HwEpochPython

namespace pybind11::detail {

// Kiv::Ptr is an intrusive holder: made from a raw pointer it takes a reference of its own, so
// an entity handed out as a raw pointer is owned correctly too. (Written out rather than declared
// with pybind11's holder macro, so that pointers to const entities have a caster of their own.)
template <class T>
struct always_construct_holder<Kiv::Ptr<T>> : always_construct_holder<void, true> {};
template <class T>
class type_caster<Kiv::Ptr<T>, std::enable_if_t<!std::is_const_v<T>>>
    : public type_caster_holder<T, Kiv::Ptr<T>> {};

template <class S>
struct string8_caster {
  PYBIND11_TYPE_CASTER(S, const_name("str"));
  bool load(handle src, bool) {
    Kiv::String8 text;
    if (!HwEpochPython::fromPython(src, text)) return false;
    value = S(text);
    return true;
  }
  static handle cast(Kiv::String8 const& src, return_value_policy, handle) {
    return HwEpochPython::toPython(src).release();
  }
};
template <>
struct type_caster<Kiv::String8> : string8_caster<Kiv::String8> {};
template <>
struct type_caster<Kiv::Name> : string8_caster<Kiv::Name> {};

template <class E, class Name>
struct enum_caster {
  PYBIND11_TYPE_CASTER(E, Name::name);
  bool load(handle src, bool) {
    if (!PyLong_Check(src.ptr()) && !PyUnicode_Check(src.ptr())) return false;
    value = HwEpochPython::enumFromPython<E>(src);
    return true;
  }
  static handle cast(E src, return_value_policy, handle) {
    auto const v = static_cast<std::size_t>(src);
    PyObject* members = HwEpochPython::EnumClass<E>::members;
    if (members && v < static_cast<std::size_t>(PyTuple_GET_SIZE(members))) {
      PyObject* member = PyTuple_GET_ITEM(members, v);
      Py_INCREF(member);
      return member;
    }
    return PyLong_FromUnsignedLong(static_cast<unsigned long>(v));
  }
};
// The Python names of the enumerations, as signatures and stubs show them.
#define HWEPOCH_PY_ENUM_CASTER(E, pythonName)            \
  struct E##PythonName {                                 \
    static constexpr auto name = const_name(pythonName); \
  };                                                     \
  template <>                                            \
  struct type_caster<HwEpoch::E> : enum_caster<HwEpoch::E, E##PythonName> {};
HWEPOCH_PY_ENUM_CASTER(SwiVariant, "SwiVariant")
HWEPOCH_PY_ENUM_CASTER(EpochFeature, "EpochFeature")
HWEPOCH_PY_ENUM_CASTER(RestrictionStatusMode, "RestrictionStatus.Mode")
#undef HWEPOCH_PY_ENUM_CASTER

// A counted pointer to a read-only entity: the entity's own Python object, or None for null.
template <class T>
struct type_caster<Kiv::Ptr<T const>> {
  using Inner = make_caster<Kiv::Ptr<T>>;
  PYBIND11_TYPE_CASTER(Kiv::Ptr<T const>,
                       const_name("Optional[") + make_caster<T>::name + const_name("]"));
  bool load(handle src, bool convert) {
    if (src.is_none()) {
      value = nullptr;
      return true;
    }
    Inner inner;
    if (!inner.load(src, convert)) return false;
    value = static_cast<Kiv::Ptr<T>&>(inner);
    return true;
  }
  static handle cast(Kiv::Ptr<T const> const& src, return_value_policy policy, handle parent) {
    return Inner::cast(Kiv::Ptr<T>(const_cast<T*>(src.ptr())), policy, parent);
  }
};

}  // namespace pybind11::detail
