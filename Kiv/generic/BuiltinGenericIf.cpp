// The generic value interfaces of the framework's built-in types: a copy of a bool, a string,
// an unsigned 32-bit number or a name, made by the built-in's descriptor from the value at an
// address (the type's default for a null address) or from its text form.
//
// Text forms: a string or a name between apostrophes (Kiv/core/Strep.h); a number in decimal digits
// (0 to 4294967295); a bool as "true" or "false". A text that is not exactly one value is refused
// with Kiv::RangeException. A name is also a string: its interface yields itself to the String
// descriptor too. `Builtin<void*>` stands for "no value" and makes none: both operations refuse.
#include "Kiv/core/Strep.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"

namespace Kiv {

namespace {

using detail::BoolTraits;
using detail::NameTraits;
using detail::StringTraits;
using detail::U32Traits;

template <class T, class Traits>
GenericIf::Ptr fromAddress(void const* value, bool isConst) {
  if (!value) return ValueGenericIf<T, Traits>::valueIs(T(), isConst);
  return ValueGenericIf<T, Traits>::valueIs(*static_cast<T const*>(value), isConst);
}

template <class T, class Traits, class Read>
GenericIf::Ptr fromText(String8 const& text, bool isConst, Read&& read) {
  return ValueGenericIf<T, Traits>::valueIs(strepToValueWith(text, read), isConst);
}

bool readBool(String8::IteratorConst& pos, String8::IteratorConst const& end) {
  String8::IteratorConst p = pos;
  while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  bool const value = p != end && *p == 't';
  needString(p, end, value ? "true" : "false");
  pos = p;
  return value;
}

U32 readU32(String8::IteratorConst& pos, String8::IteratorConst const& end) {
  String8::IteratorConst p = pos;
  S64 const n = sequenceToValue(p, end, static_cast<S64*>(nullptr));
  if (n < 0 || n > S64{0xffffffff}) {
    throwRangeException(
        format("U32 out of range at column %lld", static_cast<long long>(pos.offset())));
  }
  pos = p;
  return static_cast<U32>(n);
}

String8 readString(String8::IteratorConst& pos, String8::IteratorConst const& end) {
  return sequenceToValue(pos, end, static_cast<String8*>(nullptr));
}

}  // namespace

template <>
Kiv::Ptr<GenericIf> Builtin<bool>::genericIf(void const* value, bool isConst) const {
  return fromAddress<bool, BoolTraits>(value, isConst);
}
template <>
Kiv::Ptr<GenericIf> Builtin<bool>::genericIf(String8 const& text, bool isConst) const {
  return fromText<bool, BoolTraits>(text, isConst, readBool);
}
template <>
Kiv::Ptr<GenericIf> Builtin<String8>::genericIf(void const* value, bool isConst) const {
  return fromAddress<String8, StringTraits>(value, isConst);
}
template <>
Kiv::Ptr<GenericIf> Builtin<String8>::genericIf(String8 const& text, bool isConst) const {
  return fromText<String8, StringTraits>(text, isConst, readString);
}
template <>
Kiv::Ptr<GenericIf> Builtin<unsigned int>::genericIf(void const* value, bool isConst) const {
  return fromAddress<U32, U32Traits>(value, isConst);
}
template <>
Kiv::Ptr<GenericIf> Builtin<unsigned int>::genericIf(String8 const& text, bool isConst) const {
  return fromText<U32, U32Traits>(text, isConst, readU32);
}
template <>
Kiv::Ptr<GenericIf> Builtin<void*>::genericIf(void const*, bool) const {
  refuse("genericIf(value)");
}
template <>
Kiv::Ptr<GenericIf> Builtin<void*>::genericIf(String8 const&, bool) const {
  refuse("genericIf(text)");
}
template <>
Kiv::Ptr<GenericIf> Builtin<Name>::genericIf(void const* value, bool isConst) const {
  return fromAddress<Name, NameTraits>(value, isConst);
}
template <>
Kiv::Ptr<GenericIf> Builtin<Name>::genericIf(String8 const& text, bool isConst) const {
  return fromText<Name, NameTraits>(
      text, isConst, [](auto& pos, auto const& end) { return Name(readString(pos, end)); });
}

GenericIf::Ptr stringValue(String8 const& value) {
  return ValueGenericIf<String8, StringTraits>::valueIs(value, false);
}
GenericIf::Ptr nameValue(Name const& value) {
  return ValueGenericIf<Name, NameTraits>::valueIs(value, false);
}
GenericIf::Ptr boolValue(bool value) {
  return ValueGenericIf<bool, BoolTraits>::valueIs(value, false);
}
GenericIf::Ptr u32Value(U32 value) {
  return ValueGenericIf<U32, U32Traits>::valueIs(value, false);
}

}  // namespace Kiv
