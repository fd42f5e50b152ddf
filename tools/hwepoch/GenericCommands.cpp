// `hwepoch get [PATH] ATTR` and `hwepoch call [PATH] PROC ARGS...`: any attribute or procedure of
// an entity of the sample chassis (or of a store), by name, through the generic interface — the
// door a script uses without compiled knowledge of the types.
//
// The Status is built as `hwepoch status` builds it (every card of the store inserted). PATH
// names an entity below it, a collection and a key at a time ("card/Linecard3",
// "card/Linecard3/feature/privateVlan"); without one the Status itself is meant. A first
// operand that holds a "/" is the PATH.
//
// `get` of a scalar or a constant shows its value; of a collection, its members (key and
// entity reference); of the map, its entries in key order, each key as "us 01.00 loopGuard".
// `call` takes one text per parameter, converted by the parameter's registered type: a string
// as it is, an enumerator by its name, a prefdl directory as "store" (the one the cards were
// read from) or "none". Every error of the generic layer is one line, "hwepoch: <what>", and
// exit status 1; so is a card that `call doInsertCardStatus` leaves out, with the reason in
// plain words, as `status` gives it. Operands that do not fit (a path that is not pairs, an
// operand after get's attribute) are usage errors, exit status 2.
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CommandRegistry.h"
#include "Commands.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/generic/GenericIf.h"
#include "HwEpoch/types/Types.h"
#include "Kiv/core/Strep.h"
#include "Kiv/generic/GenericIf.h"
#include "Kiv/types/KivType.h"
#include "RefusalReason.h"
#include "StdoutRedirect.h"
#include "Store.h"
#include "ToolError.h"
#include "TraceRouting.h"

namespace HwEpochTool {

namespace {

using Kiv::GenericIf;
using Op = GenericIf::AttributeOp;

struct GenericOptions {
  std::optional<std::string> storeDir;
  std::vector<std::string> operands;  // [PATH] NAME ARGS...
  bool json = false;
};

// A generic-layer refusal: shown as one line and exit status 1.
class GenericRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string sentence(Kiv::Exception const& e) {
  Kiv::String8 const described = Kiv::describeGenericIfException(e);
  return (described.empty() ? e.message() : described).stdString();
}

// The text of a value for a person and for JSON: strings and names as they are, numbers and
// flags as such, enumerators by name, anything else (entries, entity references) in its text
// form.
Value shown(GenericIf::Ptr const& v) {
  if (!v) return Value::none();
  Kiv::Ptr<Kiv::KivType const> const t = v->type();
  if (t == Kiv::Builtin<Kiv::String8>::_fwkType() || t == Kiv::Builtin<Kiv::Name>::_fwkType()) {
    return Kiv::valueAs<Kiv::String8>(*v, Kiv::Builtin<Kiv::String8>::_fwkType()).stdString();
  }
  if (t == Kiv::Builtin<bool>::_fwkType()) {
    return Value::flag(Kiv::valueAs<bool>(*v, t));
  }
  if (t == Kiv::Builtin<unsigned int>::_fwkType()) {
    return Value::number(Kiv::valueAs<Kiv::U32>(*v, t));
  }
  Kiv::String8 const text = v->strRep();
  if (t == HwEpoch::EpochTableMapEntry::_fwkType()) {
    return HwEpoch::keyText(
        Kiv::strepToValue(text, static_cast<HwEpoch::EpochTableMapEntry*>(nullptr)));
  }
  if (t && t->isEnumType()) {
    // The enumerator's name, without its quotes.
    return Kiv::strepToValue(text, static_cast<Kiv::String8*>(nullptr)).stdString();
  }
  return text.stdString();
}

std::vector<std::string> split(std::string const& path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  for (;;) {
    std::size_t const slash = path.find('/', start);
    steps.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return steps;
    start = slash + 1;
  }
}

// The interface of the entity PATH names below `root`.
GenericIf::Ptr walk(GenericIf::Ptr root, std::string const& path) {
  std::vector<std::string> const steps = split(path);
  if (steps.size() % 2 != 0) {
    throw UsageError("path '" + path + "' must be COLLECTION/NAME pairs");
  }
  GenericIf::Ptr at = std::move(root);
  std::string where = "status";  // the entity walked so far, for messages
  for (std::size_t i = 0; i < steps.size(); i += 2) {
    Kiv::AttributeId const id = at->attributeId(steps[i]);
    at = at->attributeOp({id, Op::kRead}, Kiv::nameValue(steps[i + 1]), nullptr);
    if (!at) throw GenericRefusal("no " + steps[i] + " " + steps[i + 1] + " in " + where);
    where = (i == 0 ? "" : where + "/") + steps[i] + "/" + steps[i + 1];
  }
  return at;
}

// The argument for a parameter of type `typeName`, from its text.
GenericIf::Ptr argument(std::string const& text, std::string const& typeName,
                        HwEpoch::PrefdlDir::Ptr const& store) {
  if (typeName == "Kiv::String") return Kiv::stringValue(text);
  if (typeName == "Kiv::Name") return Kiv::nameValue(text);
  if (typeName == "HwEpoch::PrefdlDir") {
    if (text == "none") return nullptr;
    if (text == "store") return HwEpoch::PrefdlDir::_fwkType()->genericIf_(store.ptr(), false);
    throw UsageError("a prefdl directory is 'store' or 'none', not '" + text + "'");
  }
  Kiv::KivType const* const t = Kiv::KivType::typeNode(typeName);
  if (!t) return Kiv::stringValue(text);
  return valueFromText(*t, text);
}

struct Target {
  GenericIf::Ptr entity;
  std::string name;
  std::vector<std::string> args;
};

// `call` takes the procedure's arguments after its name, `get` nothing.
Target target(GenericIf::Ptr const& status, std::vector<std::string> const& operands, bool call) {
  if (operands.empty()) throw UsageError("name an attribute");
  bool const hasPath = operands.front().find('/') != std::string::npos;
  if (hasPath && operands.size() < 2) throw UsageError("name an attribute after the path");
  if (!call && operands.size() > (hasPath ? 2U : 1U)) {
    throw UsageError("too many operands: get takes [PATH] ATTR");
  }
  Target t{hasPath ? walk(status, operands.front()) : status,
           operands[hasPath ? 1 : 0],
           {operands.begin() + (hasPath ? 2 : 1), operands.end()}};
  return t;
}

Report collectionReport(GenericIf& gi, Kiv::AttributeId id, std::string const& name) {
  Report report;
  Table& table = report.table(name, {{"key", ""}, {"value", ""}});
  for (auto it = gi.attributeIteratorConst(id); it; ++it) {
    GenericIf::Ptr key = it.key() ? it.key()->clone() : nullptr;
    table.rows.push_back({shown(key), shown(it.obj())});
  }
  return report;
}

// Card insertion refuses a card by leaving it out or as it was (and says why only in its trace
// records): a call that did so is refused here, with the reason in plain words.
void refuseLeftOutCard(GenericOptions const& options, HwEpoch::Status const& status,
                       Target const& t, std::vector<std::string> const& traces) {
  if (t.name != "doInsertCardStatus" || t.args.empty()) return;
  if (status.card(t.args[0]) && !insertionRefused(traces)) return;
  OpenedStore const store = openStore(options.storeDir);
  StoreRecord const* stored = nullptr;
  for (StoreRecord const& r : store.records) {
    if (r.card == t.args[0]) stored = &r;
  }
  // With "none" the card has no stored record to blame.
  bool const fromStore = t.args.size() > 2 && t.args[2] == "store";
  RefusedCard const refused{t.args[0], t.args.size() > 1 ? t.args[1] : "",
                            fromStore ? stored : nullptr, store.name};
  throw GenericRefusal(t.args[0] + " refused: " + plainRefusalReason(refused, status, traces));
}

int runGeneric(GenericOptions const& options, bool call, std::ostream& out) {
  HwEpoch::PrefdlDir::Ptr store;
  HwEpoch::Status::Ptr const status = storeStatus(options.storeDir, &store);
  try {
    GenericIf::Ptr const root = Kiv::KivType::genericIf(status.ptr(), false);
    Target const t = target(root, options.operands, call);
    Kiv::AttributeId const id = t.entity->attributeId(t.name);
    Kiv::KivAttr const* const attr = t.entity->type()->attr(id);
    Report report;
    if (call) {
      if (!attr || !attr->isProcedure()) throw GenericRefusal(t.name + " is not a procedure");
      std::span<Kiv::KivAttr::Arg const> const params = attr->args();
      GenericIf::List_::Ptr list = GenericIf::List_::listIs({});
      for (std::size_t i = 0; i < t.args.size(); ++i) {
        std::string const type = i < params.size() ? params[i].typeName.stdString() : "";
        list->push(argument(t.args[i], type, store));
      }
      GenericIf::Ptr result;
      {
        StdoutToStderr const quietReaders;  // the hardware readers print; the report stays whole
        InsertionTrace const trace;
        result = t.entity->attributeOp({id, Op::kRead}, list, nullptr);
        if (t.entity == root) refuseLeftOutCard(options, *status, t, trace.texts());
      }
      report.field(t.name, shown(result));
    } else if (attr && attr->isProcedure()) {
      throw GenericRefusal(t.name + " is a procedure: use call");
    } else if (attr && attr->keyType()) {
      report = collectionReport(*t.entity, id, t.name);
    } else {
      report.field(t.name, shown(t.entity->attributeOp({id, Op::kRead}, nullptr, nullptr)));
    }
    writeReport(out, report, options.json);
    return kExitOk;
  } catch (Kiv::Exception const& e) {
    throw GenericRefusal(sentence(e));
  }
}

int runAndReport(GenericOptions const& options, bool call) {
  try {
    return runGeneric(options, call, std::cout);
  } catch (GenericRefusal const& e) {
    reportError(e.what());
    return kExitRefused;
  }
}

void defineOptions(CLI::App* cmd, GenericOptions& options, char const* usage,
                   char const* operands) {
  insertsCardsIs(cmd);  // the Status is built as `status` builds it
  cmd->add_option("-s,--store", options.storeDir, "The prefdl store folder (default: the sample)")
      ->type_name("DIR");
  cmd->add_flag("-j,--json", options.json, "Write JSON");
  cmd->add_option("operands", options.operands, operands)->required()->type_name(usage);
}

CommandRegistration const getCommand([](CLI::App& app) {
  auto options = std::make_shared<GenericOptions>();
  CLI::App* cmd = app.add_subcommand("get", "Read an attribute through the generic interface");
  defineOptions(cmd, *options, "[PATH] ATTR", "PATH like card/Linecard3, none for the Status");
  cmd->footer(R"(PATH names an entity below the Status, a collection and a key at a time:
card/Linecard3, card/Linecard3/feature/privateVlan; without one the Status itself is read.
A collection shows its members, the map tableMap its entries in key order ("us 01.00
loopGuard"). hwepoch types NAME lists a type's attributes.)");
  return [options] { return runAndReport(*options, false); };
});

CommandRegistration const callCommand([](CLI::App& app) {
  auto options = std::make_shared<GenericOptions>();
  CLI::App* cmd = app.add_subcommand("call", "Call a procedure through the generic interface");
  defineOptions(cmd, *options, "[PATH] PROC ARGS...", "One text per parameter");
  cmd->footer(R"(Each argument is one text, converted by the parameter's registered type (see
hwepoch types Status): a string as it is, an enumerator by its name (us, international; a
feature such as privateVlan), and a prefdl directory (prefdlDir) as one of two words: store,
the store the cards were read from (the sample chassis without --store), or none, no
directory. A card that doInsertCardStatus leaves out is refused with the reason in plain words
(exit status 1), as status gives it.)");
  return [options] { return runAndReport(*options, true); };
});

}  // namespace

Kiv::GenericIf::Ptr valueFromText(Kiv::KivType const& type, std::string const& text) {
  if (!type.isEnumType()) return type.genericIf(Kiv::String8(text), false);
  bool const bare = text.empty() || text.front() != '\'';
  try {
    return type.genericIf(bare ? Kiv::valueToStrep(Kiv::String8(text)) : Kiv::String8(text), false);
  } catch (Kiv::RangeException const&) {
    Kiv::String8 const given =
        bare ? Kiv::String8(text)
             : Kiv::strepToValue(Kiv::String8(text), static_cast<Kiv::String8*>(nullptr));
    Kiv::throwRangeException(Kiv::enumeratorRefusal(type, given));
  }
}

}  // namespace HwEpochTool
