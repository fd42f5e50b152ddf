// How the per-type attribute tables (the *.def files beside this header) are written, and the
// helpers their consumers share.
//
// (In the row macros `Name` is the attribute's name with a capital, as in `onName`; the
// consumers call that parameter `Upper`.)
//
// Each entity type lists its attributes once, in attribute-id order, in `<Type>.def`, one row per
// attribute:
//
//   HWEPOCH_SCALAR(name, Name, id, Type, initial, Access)
//                                                   a stored attribute with the setter `nameIs`
//                                                   and the handler `onName()`; `initial` is what
//                                                   the constructor stores; `Access` is
//                                                   `Writable` when the generic interface may
//                                                   write it and `ReadOnly` otherwise
//   HWEPOCH_CONST(name, id, Type)                   a stored attribute fixed at construction (a
//                                                   constructor parameter): a getter only
//   HWEPOCH_COLLECTION(name, Name, id, Member, Virtual, FlagSet, [ParamType, param])
//                                                   a name-keyed instantiating collection of
//                                                   `Member`s; `Virtual` is `virtual` for the
//                                                   collections whose operations are virtual and
//                                                   empty otherwise; `FlagSet` is the registry's
//                                                   flag set of the collection (`FlagSetN` or
//                                                   `FlagSetD`); the optional pair is the
//                                                   member's constructor parameter
//   HWEPOCH_VALUE_MAP(name, Name, id, Key, Value)   a value-keyed ordered map
//   HWEPOCH_PROCEDURE(name, id, [argument names])   a hand-written procedure: the table gives its
//                                                   id and the names of its parameters, in
//                                                   order, as string literals; the parameter and
//                                                   result types are those of its declaration
//
//   HWEPOCH_DOC(name, "text")                       what the attribute `name` of the row before
//                                                   it is, in a sentence or two: the comment a
//                                                   C++ reader finds in the table and the
//                                                   docstring Python's help() shows
//
// A table has no include guard; every row macro it uses defaults to nothing and is undefined at
// its end, so a consumer defines the rows it cares about and includes the table, in the manner of
// an X-macro list. Row order is attribute-id order, which is also the order of the reactor handler
// slots, of destruction and of every walk over a type's attributes.
//
// The consumers are EntityMembers.inc (accessor declarations, inside each class),
// NotifieeMembers.inc (reactor handler slots) and EntityMechanics.inc (the definitions, in
// Entities.cpp).
#pragma once

// The optional constructor parameter of a collection row, as a declaration and as an argument.
#define HWEPOCH_PARAM_DECL(Type, param) Type const& param
#define HWEPOCH_PARAM_NAME(Type, param) param
// The framework name of a constructor parameter attribute: "_" and the parameter's name.
#define HWEPOCH_PARAM_ATTR(Type, param) "_" #param
