// How the per-type attribute tables (the *.def files beside this header) are written, and the
// helpers their consumers share.
//
// Every consumer names the row macros' parameters as below, with one exception: `Name`, the
// attribute's name with a capital (as in `onName`), is spelled `Upper` in the consumers, where
// `Name` would replace `Kiv::Name`. The replication rows spell `id_`, `Member_`, `Key_` and
// `Value_` where the row struct has a member of that name, and the generic rows `A` for `Access`,
// which is also the name of a type there.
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
// Ids are unique and strictly ascending in each table (checked at compile time, naming the row,
// in HwEpoch/types/Rows.h): the generic interface searches rows by id and a flow-out resumes its
// walk at an id. A scalar's or a map's type must be one the attribute log can carry
// (`attrlog::WireCodec`, HwEpoch/replication/AttrLogEngine.h: bool, Kiv::String8, Kiv::U32, the
// enumerations, the map key); another is refused at compile time, naming the row.
//
// Which tables exist, and of which type each is, is HwEpoch/Types.def, the one list of the entity
// types. Each table is expanded once into a list of row types (HwEpoch/EntityRows.h:
// `RowsOf<T>`), which the state lines, the tool and the generic interfaces' row tables
// (HwEpoch/generic/GenericIf.cpp) walk, and from which HwEpoch/types/Rows.h computes a constant
// array of rows per table (`rows::Status`, ...), which the registry walks.
// The tables are expanded by hand only where a declaration must be spelled, or where a consumer
// has not moved to the rows yet: EntityMembers.inc (accessor declarations, inside each class),
// ReactorClasses.inc with NotifieeMembers.inc (reactor classes), EntitySetters.inc (the inline
// scalar setters, after the reactor classes), EntityMechanics.inc (the definitions, in
// Entities.cpp), GenericIfClasses.inc with GenericIfMembers.inc and
// GenericIfAdapterMembers.inc (the generic interfaces' handlers), AttrLogClasses.inc (replication: each adapter's rows and its members named after
// attributes) and python/ReactorHandlers.inc (the Python module's reactors).
#pragma once

// The optional constructor parameter of a collection row, as a declaration and as an argument.
#define HWEPOCH_PARAM_DECL(Type, param) Type const& param
#define HWEPOCH_PARAM_NAME(Type, param) param
// The framework name of a constructor parameter attribute: "_" and the parameter's name.
#define HWEPOCH_PARAM_ATTR(Type, param) "_" #param
