// The string and enumeration conversions of Casters.h.
#include "Casters.h"

#include <climits>
#include <string>

#include "HwEpoch/types/Types.h"
#include "Kiv/core/Exception.h"
#include "Kiv/types/KivType.h"

namespace HwEpochPython {

py::str toPython(Kiv::String8 const& text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.charPtr(), static_cast<Py_ssize_t>(text.length()),
                                     "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

bool fromPython(py::handle src, Kiv::String8& out) {
  if (PyUnicode_Check(src.ptr())) {
    Py_ssize_t length = 0;
    // The fast path: the interpreter keeps the UTF-8 form of most strings.
    if (char const* utf8 = PyUnicode_AsUTF8AndSize(src.ptr(), &length)) {
      out = Kiv::String8(utf8, 0, static_cast<std::size_t>(length));
      return true;
    }
    PyErr_Clear();
    PyObject* bytes = PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape");
    if (!bytes) throw py::error_already_set();
    out = Kiv::String8(PyBytes_AS_STRING(bytes), 0,
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return true;
  }
  if (PyBytes_Check(src.ptr())) {
    out = Kiv::String8(PyBytes_AS_STRING(src.ptr()), 0,
                       static_cast<std::size_t>(PyBytes_GET_SIZE(src.ptr())));
    return true;
  }
  return false;
}

namespace {

// The library's conversions, by enumeration: they refuse with its own texts.
HwEpoch::SwiVariant instance(HwEpoch::SwiVariant*, Kiv::U32 v) {
  return HwEpoch::SwiVariantInstance(v);
}
HwEpoch::SwiVariant instance(HwEpoch::SwiVariant*, Kiv::String8 const& n) {
  return HwEpoch::SwiVariantInstance(n);
}
HwEpoch::EpochFeature instance(HwEpoch::EpochFeature*, Kiv::U32 v) {
  return HwEpoch::EpochFeatureInstance(v);
}
HwEpoch::EpochFeature instance(HwEpoch::EpochFeature*, Kiv::String8 const& n) {
  return HwEpoch::EpochFeatureInstance(n);
}
HwEpoch::RestrictionStatusMode instance(HwEpoch::RestrictionStatusMode*, Kiv::U32 v) {
  return HwEpoch::RestrictionStatusModeInstance(v);
}
HwEpoch::RestrictionStatusMode instance(HwEpoch::RestrictionStatusMode*, Kiv::String8 const& n) {
  return HwEpoch::RestrictionStatusModeInstance(n);
}

}  // namespace

// The library's conversion of `given`, whose refusal is made to name the value and the
// enumerators that exist ("SwiVariant: 'eu' is not one of unknown, us, international").
template <class E, class Given>
E converted(Given const& given, std::string const& shown) {
  try {
    return instance(static_cast<E*>(nullptr), given);
  } catch (Kiv::RangeException const&) {
    Kiv::throwRangeException(Kiv::enumeratorRefusal(*Kiv::kivTypeOf<E>(), Kiv::String8(shown)));
  }
}

template <class E>
E enumFromPython(py::handle src) {
  if (PyUnicode_Check(src.ptr())) {
    Kiv::String8 name;
    fromPython(src, name);
    return converted<E>(name, name.stdString());
  }
  // A member of another enumeration is read by its name, so it is refused (with the library's
  // text) unless this enumeration has an enumerator of that name.
  if (Py_TYPE(src.ptr()) != reinterpret_cast<PyTypeObject*>(EnumClass<E>::cls) &&
      !PyLong_CheckExact(src.ptr()) && !PyBool_Check(src.ptr()) && py::hasattr(src, "name")) {
    return enumFromPython<E>(src.attr("name"));
  }
  int overflow = 0;
  long long const v = PyLong_AsLongLongAndOverflow(src.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  // A number no enumerator can have is refused by the library, as any other unknown value.
  if (overflow != 0 || v < INT_MIN || v > static_cast<long long>(UINT_MAX)) {
    return converted<E>(Kiv::U32{UINT_MAX}, std::string(py::str(src)));
  }
  return converted<E>(static_cast<Kiv::U32>(v), std::to_string(v));
}

template <class E>
py::object enumClassIs(char const* name, char const* qualname) {
  HwEpoch::EnumDescription const& d = HwEpoch::enumDescription(static_cast<E*>(nullptr));
  py::list members;
  for (std::size_t i = 0; i < d.count; ++i) {
    members.append(py::make_tuple(d.enumerators[i].name, d.enumerators[i].value));
  }
  py::object cls = py::module_::import("enum").attr("IntEnum")(
      name, members, py::arg("module") = "hwepoch", py::arg("qualname") = qualname);
  // The library's text of an enumerator is its bare name.
  cls.attr("__str__") =
      py::cpp_function([](py::handle self) { return self.attr("name"); }, py::is_method(cls));
  cls.attr("__format__") = py::cpp_function(
      [](py::handle self, py::handle formatSpec) {
        return py::reinterpret_steal<py::object>(
            PyObject_Format(self.attr("name").ptr(), formatSpec.ptr()));
      },
      py::is_method(cls));
  py::tuple byValue(static_cast<Py_ssize_t>(d.count));
  for (std::size_t i = 0; i < d.count; ++i) {
    // The tables list the enumerators in the order of their values, from 0.
    byValue[i] = cls(d.enumerators[i].value);
  }
  EnumClass<E>::cls = cls.inc_ref().ptr();
  EnumClass<E>::members = byValue.inc_ref().ptr();
  return cls;
}

#define HWEPOCH_PY_ENUM(E)                  \
  template E enumFromPython<E>(py::handle); \
  template py::object enumClassIs<E>(char const* name, char const* qualname);
HWEPOCH_PY_ENUM(HwEpoch::SwiVariant)
HWEPOCH_PY_ENUM(HwEpoch::EpochFeature)
HWEPOCH_PY_ENUM(HwEpoch::RestrictionStatusMode)
#undef HWEPOCH_PY_ENUM

}  // namespace HwEpochPython
