// The `hwepoch._hwepoch` extension module: the library's enumerations, the feature table key,
// the exception hierarchy, the process-wide settings and the entity classes (Entities.cpp).
// The package `hwepoch` (hwepoch/__init__.py) re-exports everything here.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Brenvo/Cell.h"
#include "Casters.h"
#include "HwEpoch/EpochStrings.h"
#include "HwEpoch/EpochTableMapEntry.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "Kiv/core/Exception.h"
#include "Kiv/core/Trace.h"
#include "Kiv/generic/GenericIfException.h"

namespace HwEpochPython {

void bindEntities(py::module_& m);
void bindRegistry(py::module_& m);
void bindReplication(py::module_& m);

namespace {

using HwEpoch::EpochTableMapEntry;

void bindEnums(py::module_& m) {
  m.attr("SwiVariant") = enumClassIs<HwEpoch::SwiVariant>("SwiVariant", "SwiVariant");
  m.attr("EpochFeature") = enumClassIs<HwEpoch::EpochFeature>("EpochFeature", "EpochFeature");
}

// The library's exceptions: hwepoch.Error for every framework exception, and one subclass per
// framework exception class, by exception id. The text (`str(e)`) says what was wrong: for the
// generic interface's exceptions, whose message is only the name a request failed on, the
// sentence the framework makes of it ("no attribute 'cards'"), the bare name staying in `name`;
// otherwise the library's message. An exception of an id the table does not know is raised as
// hwepoch.Error. The operation-not-supported exception also carries the refused code (`code`)
// and whether the request came through an iterator (`viaIterator`).
struct ExceptionClass {
  Kiv::U32 id;
  char const* name;
  char const* doc;
};
constexpr ExceptionClass kExceptionClasses[] = {
    {Kiv::kInternalExceptionId, "InternalException", "A broken invariant of the framework."},
    {Kiv::kRangeExceptionId, "RangeException", "A value or text that cannot be converted."},
    {Kiv::kNameInUseExceptionId, "NameInUseException",
     "A member instantiated again with another constructor value."},
    {Kiv::kConstExceptionId, "ConstException", "A modifying request on a const interface."},
    {Kiv::kBadIndexAttrExceptionId, "BadIndexAttrException",
     "An index given for an attribute that takes none."},
    {Kiv::kOpNotSupportedExceptionId, "OpNotSupportedException",
     "An operation the attribute does not carry out."},
    {Kiv::kTypeExceptionId, "TypeException", "A value of the wrong type, or a missing one."},
    {Kiv::kUnknownArgExceptionId, "UnknownArgException",
     "An argument after a procedure's last parameter."},
    {Kiv::kUnknownAttrExceptionId, "UnknownAttrException", "An attribute the type does not have."},
};

void bindExceptions(py::module_& m) {
  // The classes live as long as the interpreter; nothing of theirs is released at exit, after it.
  static PyObject* error = PyErr_NewExceptionWithDoc(
      "hwepoch.Error", "A failure reported by the library; the text is the library's message.",
      nullptr, nullptr);
  m.attr("Error") = py::handle(error);
  // Python classes by exception id; they live as long as the module.
  static std::vector<std::pair<Kiv::U32, PyObject*>> byId;
  for (ExceptionClass const& c : kExceptionClasses) {
    py::object cls = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        (std::string("hwepoch.") + c.name).c_str(), c.doc, error, nullptr));
    cls.attr("exceptionId") = c.id;
    m.attr(c.name) = cls;
    byId.emplace_back(c.id, cls.release().ptr());
  }
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (Kiv::Exception const& e) {
      PyObject* cls = error;
      for (auto const& [id, c] : byId) {
        if (id == e.exceptionId()) cls = c;
      }
      Kiv::String8 const described = Kiv::describeGenericIfException(e);
      py::object instance = py::reinterpret_borrow<py::object>(cls)(
          HwEpochPython::toPython(described.empty() ? e.message() : described));
      instance.attr("name") = HwEpochPython::toPython(e.message());
      if (auto const* op = dynamic_cast<Kiv::OpNotSupportedException const*>(&e)) {
        instance.attr("code") = op->code();
        instance.attr("viaIterator") = op->viaIterator();
      }
      PyErr_SetObject(cls, instance.ptr());
    }
  });
}

void bindTableMapEntry(py::module_& m) {
  using E = EpochTableMapEntry;
  py::class_<E>(m, "EpochTableMapEntry",
                "The key of the feature table map: a software variant, an epoch major and a "
                "feature. A frozen value: hashable, ordered as the map orders it.")
      .def(py::init<HwEpoch::SwiVariant, Kiv::U32, HwEpoch::EpochFeature>(),
           py::arg("swiVariant") = HwEpoch::SwiVariant::unknown, py::arg("hwEpoch") = 0,
           py::arg("feature") = HwEpoch::EpochFeature::privateVlan)
      .def_static(
          "fromStrep",
          [](Kiv::String8 const& text) {
            return Kiv::strepToValue(text, static_cast<E*>(nullptr));
          },
          py::arg("text"), "The entry that the library's text form holds.")
      .def_property_readonly("swiVariant", &E::swiVariant, "The software variant.")
      .def_property_readonly("hwEpoch", &E::hwEpoch, "The epoch major.")
      .def_property_readonly("feature", &E::feature, "The feature.")
      .def("__str__", [](E const& e) { return HwEpoch::valueToStrep(e); })
      .def("__repr__", [](E const& e) { return HwEpoch::valueToStrep(e); })
      .def("__hash__", [](E const& e) { return std::hash<E>()(e); })
      .def(
          "__eq__", [](E const& a, E const& b) { return a == b; }, py::is_operator())
      .def(
          "__ne__", [](E const& a, E const& b) { return a != b; }, py::is_operator())
      .def(
          "__lt__", [](E const& a, E const& b) { return a < b; }, py::is_operator())
      .def(
          "__le__", [](E const& a, E const& b) { return a <= b; }, py::is_operator())
      .def(
          "__gt__", [](E const& a, E const& b) { return a > b; }, py::is_operator())
      .def(
          "__ge__", [](E const& a, E const& b) { return a >= b; }, py::is_operator())
      .def(py::pickle(
          [](E const& e) { return py::make_tuple(e.swiVariant(), e.hwEpoch(), e.feature()); },
          [](py::tuple t) {
            return E(t[0].cast<HwEpoch::SwiVariant>(), t[1].cast<Kiv::U32>(),
                     t[2].cast<HwEpoch::EpochFeature>());
          }));
}

// The Python trace sink: one callable for the process, held here (a plain reference, so nothing of
// Python is destroyed when the framework's sink goes at exit).
PyObject* traceCallback = nullptr;

void traceSinkIs(py::object callback) {
  if (callback.is_none()) {
    Kiv::traceSinkIs({});
    Py_CLEAR(traceCallback);
    return;
  }
  Py_XSETREF(traceCallback, callback.release().ptr());
  Kiv::traceSinkIs([](Kiv::TraceRecord const& r) {
    if (!r.enabled || !Py_IsInitialized()) return;
    py::gil_scoped_acquire gil;
    if (!traceCallback) return;
    try {
      py::handle sink{traceCallback};
      sink(r.facility, r.level, r.text);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("hwepoch trace sink");
    }
  });
}

void bindSettings(py::module_& m) {
  m.def("kernelCmdlinePath", &HwEpoch::kernelCmdlinePath,
        "The file the kernel command line probes read.");
  m.def("kernelCmdlinePathIs", &HwEpoch::kernelCmdlinePathIs, py::arg("path"),
        "Makes the probes read that file instead of /proc/cmdline.");
  m.def("kernelCmdlinePathReset", &HwEpoch::kernelCmdlinePathReset,
        "Makes the probes read /proc/cmdline again.");
  m.def("cellId", &Cell::cellId, "The number of the supervisor this code runs on.");
  m.def("cellIdIs", &Cell::cellIdIs, py::arg("id"),
        "Sets the number of the supervisor this code runs on.");
  m.def("cellIdReset", &Cell::cellIdReset,
        "Takes the supervisor's number from the environment again (1 without).");
  m.def(
      "traceEnableIs", [](std::string const& enables) { Kiv::traceEnableIs(enables.c_str()); },
      py::arg("enables"), "Which trace facilities and levels are on, e.g. 'HwEpoch/0,8'.");
  m.def("traceSinkIs", &traceSinkIs, py::arg("sink"),
        "Hands each enabled trace record to sink(facility, level, text); None drops them.");
  // No record reaches Python once the interpreter is going away.
  py::module_::import("atexit").attr("register")(py::cpp_function([] { traceSinkIs(py::none()); }));
  m.def("epochCmp", &HwEpoch::epochCmp, py::arg("a"), py::arg("b"),
        "1, 0 or -1 as epoch a is above, equal to or below b (by major).");
}

}  // namespace
}  // namespace HwEpochPython

PYBIND11_MODULE(_hwepoch, m) {
  using namespace HwEpochPython;
  m.doc() = "Hardware epochs and feature restrictions of a switch control plane.";
  bindExceptions(m);
  bindEnums(m);
  bindTableMapEntry(m);
  bindSettings(m);
  bindEntities(m);
  bindRegistry(m);
  bindReplication(m);
}
