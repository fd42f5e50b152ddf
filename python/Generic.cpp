// The generic interface from Python: `entity.get(attr)`, `entity.set(attr, value)` and
// `entity.call(proc, *args)` on every entity, by attribute name or id, through the entity's
// generic interface and the type registry, with no code per attribute.
//
// - get(attr, key=None): a scalar's value; with a key, a collection's member (None when absent)
//   or the map's value; without one, a collection as a dict of its members in the collection's
//   order (the map in key order). A procedure is called, not read.
// - set(attr, value, key=None): a write (code 128): a scalar, or with a key a map entry. What the
//   interface does not carry out is refused with its exception (a scalar that only the system's
//   procedures set, a name-keyed collection).
// - call(proc, *args): the procedure with positional arguments; its result, or None.
//
// Python values become generic values by the type the registry gives for the place they go (a
// parameter's type name, an attribute's or a key's type): a str for an enumeration is read as the
// enumerator's name, a member of one of the module's enumerations as itself, None as a null
// value; where the registry gives no type, by the value's own Python type. The generic layer
// checks the types and refuses with its own exceptions and texts. Results come back as the
// module's types: str, bool, int, the enumerations, EpochTableMapEntry, entities.
//
// Threads: the entity's, with the GIL.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "Casters.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/generic/GenericIfException.h"
#include "Kiv/types/KivType.h"

namespace HwEpochPython {

namespace {

using Kiv::GenericIf;
using Kiv::KivAttr;
using Kiv::KivType;
using Op = GenericIf::AttributeOp;
using HwEpoch::EpochTableMapEntry;

py::object wrapEntity(Kiv::Entity* e) {
  if (!e || e->references() == 0) return py::none();
  return py::cast(e, py::return_value_policy::take_ownership);
}

template <class E>
bool isEnum(KivType const* t) {
  return t == Kiv::kivTypeOf<E>();
}

// A Python value as a generic value of type `t` (none: by the value's own type).
template <class E>
GenericIf::Ptr enumValue(py::handle v) {
  E const e = enumFromPython<E>(v);
  return Kiv::kivTypeOf<E>()->genericIf(&e, false);
}

GenericIf::Ptr toGeneric(py::handle v, KivType const* t) {
  if (v.is_none()) return nullptr;
  if (isEnum<HwEpoch::SwiVariant>(t)) return enumValue<HwEpoch::SwiVariant>(v);
  if (isEnum<HwEpoch::EpochFeature>(t)) return enumValue<HwEpoch::EpochFeature>(v);
  if (isEnum<HwEpoch::RestrictionStatusMode>(t))
    return enumValue<HwEpoch::RestrictionStatusMode>(v);
  if (t == Kiv::kivTypeOf<Kiv::Name>() && PyUnicode_Check(v.ptr())) {
    return Kiv::nameValue(v.cast<Kiv::Name>());
  }
  // By the value's own type; the generic layer refuses a wrong one.
  if (py::isinstance<Kiv::Entity>(v)) {
    return KivType::genericIf(v.cast<Kiv::Entity*>(), false);
  }
  if (py::isinstance<EpochTableMapEntry>(v)) {
    EpochTableMapEntry const e = v.cast<EpochTableMapEntry>();
    return EpochTableMapEntry::_fwkType()->genericIf(&e, false);
  }
  if (PyBool_Check(v.ptr())) return Kiv::boolValue(v.ptr() == Py_True);
  if (Py_TYPE(v.ptr()) == reinterpret_cast<PyTypeObject*>(EnumClass<HwEpoch::SwiVariant>::cls)) {
    return enumValue<HwEpoch::SwiVariant>(v);
  }
  if (Py_TYPE(v.ptr()) == reinterpret_cast<PyTypeObject*>(EnumClass<HwEpoch::EpochFeature>::cls)) {
    return enumValue<HwEpoch::EpochFeature>(v);
  }
  if (Py_TYPE(v.ptr()) ==
      reinterpret_cast<PyTypeObject*>(EnumClass<HwEpoch::RestrictionStatusMode>::cls)) {
    return enumValue<HwEpoch::RestrictionStatusMode>(v);
  }
  if (PyLong_Check(v.ptr())) return Kiv::u32Value(v.cast<Kiv::U32>());
  Kiv::String8 text;
  if (fromPython(v, text)) return Kiv::stringValue(text);
  throw py::type_error("hwepoch cannot pass a " +
                       std::string(py::str(py::type::handle_of(v).attr("__name__"))) +
                       " to the library");
}

// A generic value as a Python value of the module's types.
py::object toPython(GenericIf::PtrConst const& v) {
  if (!v) return py::none();
  if (auto const* e = dynamic_cast<Kiv::GenericIfEntity const*>(v.ptr())) {
    return wrapEntity(e->kivEntity());
  }
  Kiv::Ptr<KivType const> const t = v->type();
  KivType const* const raw = t.ptr();
  if (raw == Kiv::kivTypeOf<Kiv::String8>() || raw == Kiv::kivTypeOf<Kiv::Name>()) {
    return HwEpochPython::toPython(Kiv::valueAs<Kiv::String8>(*v, Kiv::kivTypeOf<Kiv::String8>()));
  }
  if (raw == Kiv::kivTypeOf<bool>()) return py::bool_(Kiv::valueAs<bool>(*v, t));
  if (raw == Kiv::kivTypeOf<unsigned int>()) return py::int_(Kiv::valueAs<Kiv::U32>(*v, t));
  if (isEnum<HwEpoch::SwiVariant>(raw)) return py::cast(Kiv::valueAs<HwEpoch::SwiVariant>(*v, t));
  if (isEnum<HwEpoch::EpochFeature>(raw)) {
    return py::cast(Kiv::valueAs<HwEpoch::EpochFeature>(*v, t));
  }
  if (isEnum<HwEpoch::RestrictionStatusMode>(raw)) {
    return py::cast(Kiv::valueAs<HwEpoch::RestrictionStatusMode>(*v, t));
  }
  if (raw == EpochTableMapEntry::_fwkType())
    return py::cast(Kiv::valueAs<EpochTableMapEntry>(*v, t));
  return HwEpochPython::toPython(v->strRep());
}

// The entity's generic interface for one request. It follows no changes: its notification is
// switched off at once, so the entity's passes never reach it.
GenericIf::Ptr interfaceOf(Kiv::Entity& e) {
  GenericIf::Ptr gi = KivType::genericIf(&e, false);
  if (!gi) throw py::type_error("the registry has no generic interface for this entity");
  gi->hasNotificationActiveIs(false);
  return gi;
}

// The attribute named or numbered by `attr`, with its descriptor (null for an id the registry
// does not describe; the interface then answers for it).
struct Attribute {
  Kiv::AttributeId id;
  KivAttr const* descriptor;
};
Attribute attributeOf(Kiv::Entity const& e, GenericIf const& gi, py::handle attr) {
  KivType const* const t = e.fwkType();
  if (PyLong_Check(attr.ptr()) && !PyBool_Check(attr.ptr())) {
    int overflow = 0;
    long long const v = PyLong_AsLongLongAndOverflow(attr.ptr(), &overflow);
    // A number no attribute can have is unknown, as the framework says of any unknown id.
    if (overflow != 0 || v < 0 || v > static_cast<long long>(UINT32_MAX)) {
      Kiv::throwUnknownAttrException(py::str(attr).cast<std::string>());
    }
    auto const id = static_cast<Kiv::AttributeId>(v);
    return {id, t ? t->attr(id) : nullptr};
  }
  Kiv::String8 name;
  if (!fromPython(attr, name)) {
    throw py::type_error("an attribute is named by its name (str) or its id (int)");
  }
  Kiv::AttributeId const id = gi.attributeId(name);
  return {id, t ? t->attr(id) : nullptr};
}

py::object get(Kiv::Entity& e, py::handle attr, py::handle key) {
  GenericIf::Ptr gi = interfaceOf(e);
  Attribute const a = attributeOf(e, *gi, attr);
  if (key.is_none() && a.descriptor && a.descriptor->isCollection()) {
    py::dict out;
    for (auto it = gi->attributeIteratorConst(a.id); it; ++it) {
      out[toPython(it.key())] = toPython(it.obj());
    }
    return out;
  }
  GenericIf::Ptr index = toGeneric(key, a.descriptor ? a.descriptor->keyType() : nullptr);
  return toPython(gi->attributeOp({a.id, Op::kRead}, index, nullptr));
}

void set(Kiv::Entity& e, py::handle attr, py::handle value, py::handle key) {
  GenericIf::Ptr gi = interfaceOf(e);
  Attribute const a = attributeOf(e, *gi, attr);
  GenericIf::Ptr index = toGeneric(key, a.descriptor ? a.descriptor->keyType() : nullptr);
  GenericIf::Ptr v = toGeneric(value, a.descriptor ? a.descriptor->attrType() : nullptr);
  gi->attributeOp({a.id, Op::kWrite}, index, v);
}

py::object call(Kiv::Entity& e, py::handle proc, py::args args) {
  GenericIf::Ptr gi = interfaceOf(e);
  Attribute const a = attributeOf(e, *gi, proc);
  GenericIf::List list;
  for (std::size_t i = 0; i < args.size(); ++i) {
    KivType const* t = nullptr;
    if (a.descriptor && i < a.descriptor->args().size()) {
      t = KivType::typeNode(a.descriptor->args()[i].typeName.view());
    }
    list.push(toGeneric(args[i], t));
  }
  GenericIf::Ptr const index = new GenericIf::List_(std::move(list));
  return toPython(gi->attributeOp({a.id, Op::kRead}, index, nullptr));
}

}  // namespace

void bindGeneric(py::class_<Kiv::Entity, Kiv::Ptr<Kiv::Entity>>& cls) {
  cls.def("get", &get, py::arg("attr"), py::arg("key") = py::none(),
          "Reads an attribute by name or id through the generic interface.");
  cls.def("set", &set, py::arg("attr"), py::arg("value"), py::arg("key") = py::none(),
          "Writes an attribute (or, with a key, a map entry) through the generic interface.");
  cls.def("call", &call, py::arg("proc"),
          "Calls a procedure by name or id through the generic interface, with positional "
          "arguments in the registered order.");
  cls.def_property_readonly(
      "type",
      [](Kiv::Entity const& e) -> py::object {
        KivType const* t = e.fwkType();
        if (!t) return py::none();
        return py::cast(const_cast<KivType*>(t), py::return_value_policy::take_ownership);
      },
      "The entity's type descriptor in the registry.");
}

}  // namespace HwEpochPython
