// `hwepoch types [NAME]`: the types the registry holds, or one type's attributes with their wire
// ids, as the framework's registry knows them (nothing here knows the types at compile time).
//
// NAME is a qualified name ("HwEpoch::Status") or, when only one registered type has it, a short
// name ("Status"). An unknown or ambiguous name is a usage error (exit status 2). A type's
// attributes are listed in id order; with --json each one's arguments are a list of
// {"name", "type"} objects (empty for none).
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "CommandRegistry.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/types/KivType.h"
#include "Output.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

struct TypesOptions {
  std::string name;
  bool json = false;
};

std::string typeText(Kiv::KivType const* t) {
  return t ? t->qualifiedName().stdString() : std::string();
}

Value typeValue(Kiv::KivType const* t) {
  return t ? Value(typeText(t)) : Value::none();
}

std::string kindText(Kiv::KivType const& t) {
  if (t.isEnumType()) return "enumeration";
  if (t.isEntity()) return "entity";
  if (t.isValue()) return "value";
  return "type";
}

// "cardName: Kiv::String, hwEpoch: Kiv::String" ("-" for none) for a person; a list of
// {"name", "type"} objects for a script.
template <class Names, class Types>
Value argumentList(Names const& names, Types const& types) {
  std::string text;
  Value::Objects objects;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string const type = i < types.size() ? types[i].stdString() : "?";
    if (i) text += ", ";
    text += names[i].stdString() + ": " + type;
    objects.push_back({{"name", escapedBytes(names[i].view())}, {"type", escapedBytes(type)}});
  }
  return Value::ofObjects(names.empty() ? "-" : escapedBytes(text), std::move(objects));
}

// The letter of the library's flag set the attribute carries; none for the framework's own.
Value flagSetValue(Kiv::KivAttr const& a) {
  char const letter = HwEpoch::flagSetLetter(a);
  return letter == '?' ? Value::none() : Value(std::string(1, letter));
}

Value attributeArgs(Kiv::KivAttr const& a) {
  std::vector<Kiv::Name> names;
  std::vector<Kiv::String8> types;
  for (Kiv::KivAttr::Arg const& arg : a.args()) {
    names.push_back(arg.name);
    types.push_back(arg.typeName);
  }
  return argumentList(names, types);
}

// The type of that qualified name, else the only type of that short name; null otherwise.
Kiv::KivType const* findType(std::string const& name, bool& ambiguous) {
  ambiguous = false;
  if (Kiv::KivType const* t = Kiv::KivType::typeNode(name)) return t;
  Kiv::KivType const* found = nullptr;
  for (Kiv::KivType const* t : Kiv::KivType::typeNodes()) {
    if (t->shortName().view() != name) continue;
    if (found && found != t) ambiguous = true;
    found = t;
  }
  return ambiguous ? nullptr : found;
}

int listTypes(bool json, std::ostream& out) {
  Report report;
  Table& table =
      report.table("types", {{"type", ""}, {"kind", ""}, {"base", ""}, {"attributes", ""}});
  for (Kiv::KivType const* t : Kiv::KivType::typeNodes()) {
    table.rows.push_back({typeText(t), kindText(*t), typeValue(t->base()),
                          Value::number(static_cast<std::int64_t>(t->attributes().size()))});
  }
  writeReport(out, report, json);
  return kExitOk;
}

int showType(Kiv::KivType const& t, bool json, std::ostream& out) {
  Report report;
  report.field("type", typeText(&t));
  report.field("kind", kindText(t));
  report.field("base", typeValue(t.base()));
  report.field("constructor", argumentList(t.constructorArgNames(), t.constructorArgTypes()));
  Table& table = report.table(
      "attributes",
      {{"id", ""}, {"name", ""}, {"type", ""}, {"key", ""}, {"set", ""}, {"arguments", ""}});
  std::vector<Kiv::KivAttr const*> attributes;
  for (Kiv::KivAttr::Ptr const& a : t.attributes()) attributes.push_back(a.ptr());
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](Kiv::KivAttr const* x, Kiv::KivAttr const* y) { return x->id() < y->id(); });
  for (Kiv::KivAttr const* a : attributes) {
    table.rows.push_back({Value::number(a->id()), escapedBytes(a->name().view()),
                          typeValue(a->attrType()), typeValue(a->keyType()), flagSetValue(*a),
                          attributeArgs(*a)});
  }
  writeReport(out, report, json);
  return kExitOk;
}

int runTypes(TypesOptions const& options, std::ostream& out) {
  if (options.name.empty()) return listTypes(options.json, out);
  bool ambiguous = false;
  Kiv::KivType const* t = findType(options.name, ambiguous);
  if (!t) {
    throw UsageError(
        (ambiguous ? "more than one registered type is named " : "no registered type is named ") +
        escapedBytes(options.name));
  }
  return showType(*t, options.json, out);
}

CommandRegistration const types([](CLI::App& app) {
  auto options = std::make_shared<TypesOptions>();
  CLI::App* cmd =
      app.add_subcommand("types", "List the registered types, or one type's attributes and ids");
  cmd->add_option("name", options->name, "A qualified type name, or a short name")
      ->type_name("NAME");
  cmd->add_flag("-j,--json", options->json, "Write JSON");
  cmd->footer(R"(A type's attributes are listed in id order (the ids the generic interface and the
attribute log use), each with its type, its key type for a collection, its flag set and, for a
procedure or a collection whose members take a constructor argument, its arguments.

The flag set (column "set") is the registry's flags of the attribute in one letter:
  S  a stored scalar that changes after construction, told to reactors
  C  a stored value fixed at construction (a value's field, a constructor parameter)
  N  a name-keyed collection of child entities, created from their names, operations virtual
  D  the same with plain operations
  M  the value-keyed map
  P  a procedure (reached with call)
  E  an enumerator of an enumeration
  K  fwkKey, the key of a collection member, carried by replication
  L  the replication hooks (kivNboAttrLogSaForMsgChannel, kivHasAttrLogInterface)
  -  the framework's own name and parent)");
  return [options] { return runTypes(*options, std::cout); };
});

}  // namespace

}  // namespace HwEpochTool
