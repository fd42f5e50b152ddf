// Read-only mapping views of an entity's collections, for the `hwepoch` module: a name-keyed
// collection (`status.card`) maps card names to their entities, the value-keyed map
// (`status.tableMap`) maps `EpochTableMapEntry` keys to modes, in key order.
//
// A view holds a counted reference on its entity, so the collection it reads outlives it. Reads
// go through the entity's generated accessors (lookups by key, the walk of the collection);
// `keys()`, `values()` and `items()` are lists taken at the call, so a reactor that changes the
// collection while Python walks such a list cannot disturb the walk. The module registers the
// view classes as `collections.abc.Mapping`s.
//
// Threads: the entity's (with the GIL).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "Casters.h"
#include "Kiv/core/Entity.h"

namespace HwEpochPython {

std::string viewRepr(char const* viewName, Kiv::Entity const& owner, std::size_t size);

// `Find`, `Size` and `Begin` are the owner's generated `x(name)`, `xSize()` and `xIterator()`.
template <class Owner, class Member, auto Find, auto Size, auto Begin>
class NameView {
 public:
  explicit NameView(Kiv::Ptr<Owner> owner) : owner_(std::move(owner)) {}

  Kiv::Ptr<Member> find(Kiv::Name const& key) const { return (owner_.ptr()->*Find)(key); }
  std::size_t size() const { return (owner_.ptr()->*Size)(); }
  Owner const& owner() const { return *owner_; }

  // Calls f(key, member) for each member, in the collection's order.
  template <class F>
  void each(F&& f) const {
    for (auto it = (owner_.ptr()->*Begin)(); it; ++it) f(it.key(), it.value());
  }

 private:
  Kiv::Ptr<Owner> owner_;
};

template <class Owner, auto Find, auto Size, auto Begin>
class ValueView {
 public:
  explicit ValueView(Kiv::Ptr<Owner> owner) : owner_(std::move(owner)) {}

  std::size_t size() const { return (owner_.ptr()->*Size)(); }
  Owner const& owner() const { return *owner_; }

  // Calls f(key, value) for each entry, in key order.
  template <class F>
  void each(F&& f) const {
    for (auto it = (owner_.ptr()->*Begin)(); it; ++it) f(it->key(), it->value());
  }
  // The node under the key, for a presence test that a stored `unknown` does not fool.
  template <class Key>
  bool contains(Key const& key) const {
    bool found = false;
    each([&](auto const& k, auto const&) { found = found || k == key; });
    return found;
  }
  template <class Key>
  auto find(Key const& key) const {
    return (owner_.ptr()->*Find)(key);
  }

 private:
  Kiv::Ptr<Owner> owner_;
};

// The mapping protocol shared by both views: __len__, __iter__, __contains__, __getitem__ (a
// KeyError for an absent key), get, keys, values, items, __repr__.
template <class View, class Key, class Class>
void defMappingProtocol(Class& cls, char const* viewName) {
  namespace py = pybind11;
  cls.def("__len__", &View::size);
  cls.def("keys", [](View const& v) {
    py::list out;
    v.each([&](auto const& k, auto const&) { out.append(py::cast(k)); });
    return out;
  });
  cls.def("values", [](View const& v) {
    py::list out;
    v.each([&](auto const&, auto const& m) { out.append(py::cast(m)); });
    return out;
  });
  cls.def("items", [](View const& v) {
    py::list out;
    v.each([&](auto const& k, auto const& m) { out.append(py::make_tuple(k, m)); });
    return out;
  });
  cls.def("__iter__", [](py::object self) { return py::iter(self.attr("keys")()); });
  cls.def("__getitem__", [](View const& v, Key const& key) {
    py::object found = lookup(v, key);
    if (found.is_none()) throw py::key_error(py::repr(py::cast(key)));
    return found;
  });
  cls.def(
      "get",
      [](View const& v, Key const& key, py::object fallback) {
        py::object found = lookup(v, key);
        return found.is_none() ? fallback : found;
      },
      py::arg("key"), py::arg("default") = py::none());
  cls.def("__contains__", [](View const& v, py::object key) {
    Key k;
    // Anything that is not a key of this collection is simply absent.
    try {
      k = key.cast<Key>();
    } catch (py::cast_error const&) {
      return false;
    }
    return !lookup(v, k).is_none();
  });
  cls.def("__repr__",
          [viewName](View const& v) { return viewRepr(viewName, v.owner(), v.size()); });
}

// The member (or the mode) under the key, or None.
template <class Owner, class Member, auto Find, auto Size, auto Begin>
pybind11::object lookup(NameView<Owner, Member, Find, Size, Begin> const& v, Kiv::Name const& key) {
  return pybind11::cast(v.find(key));
}
template <class Owner, auto Find, auto Size, auto Begin, class Key>
pybind11::object lookup(ValueView<Owner, Find, Size, Begin> const& v, Key const& key) {
  auto const value = v.find(key);
  // A map answers the default value for an absent key; only then is the tree walked.
  if (value == decltype(value){} && !v.contains(key)) return pybind11::none();
  return pybind11::cast(value);
}

}  // namespace HwEpochPython
