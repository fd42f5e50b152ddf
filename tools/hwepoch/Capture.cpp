// Printing attribute-log captures (Capture.h).
#include "Capture.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "HwEpoch/replication/Replica.h"
#include "Kiv/types/KivType.h"
#include "Output.h"

namespace HwEpochTool {

namespace {

// The type entered in the registry under that name, or null.
Kiv::KivType const* typeNamed(std::string const& name) {
  // An empty name is an ordinary input here: learn() stores one when a create record shows no type
  // id before its entity id.
  return name.empty() ? nullptr : Kiv::KivType::typeNode(name);
}

// The member type of the instantiating collection `attrId` of the type `owner`, or empty.
std::string memberType(std::string const& owner, Kiv::S32 attrId) {
  Kiv::KivType const* t = typeNamed(owner);
  Kiv::KivAttr const* a = t ? t->attr(Kiv::AttributeId(attrId)) : nullptr;
  // Null at either step gives an empty name, which learn() takes as "type not known" and records
  // nothing.
  if (!a || !a->attrType()) return std::string();
  return a->attrType()->qualifiedName().stdString();
}

std::string valueText(Kiv::DecodedValue const& v) {
  using V = Kiv::DecodedValue;
  switch (v.kind) {
    case V::integer:
      return std::to_string(v.number);
    case V::unsignedInteger:
      return std::to_string(v.number) + "u";
    case V::boolean:
      return v.number ? "true" : "false";
    case V::string:
      return "'" + escapedBytes(v.text) + "'";
    case V::entityId:
      return "#" + v.text;
    case V::typeId:
      return escapedBytes(v.text);
    case V::section:
      return "[" + std::to_string(v.number) + "]";
    case V::piece:
      // The length counts the raw bytes, before escaping: offset 0, the text abc and number 10
      // give piece(0+3/10)'abc', and a byte shown as \xNN still counts as one.
      return "piece(" + std::to_string(v.pieceOffset) + "+" + std::to_string(v.text.size()) + "/" +
             std::to_string(v.number) + ")'" + escapedBytes(v.text) + "'";
    case V::u16:
      return std::to_string(v.number) + "/u16";
    case V::token:
      return "token " + std::to_string(v.number);
  }
  // Reached only by a kind without a case above, so a record holding one still prints as a full
  // line.
  return "?";
}

nlohmann::ordered_json valueJson(Kiv::DecodedValue const& v) {
  using V = Kiv::DecodedValue;
  nlohmann::ordered_json j;
  j["type"] = v.kindName();
  switch (v.kind) {
    case V::boolean:
      j["value"] = v.number != 0;
      break;
    case V::string:
    case V::entityId:
    case V::typeId:
      // Escaping comes before the text enters the JSON object because dump() throws by default on
      // a string that is not valid UTF-8, and captured bytes can be anything.
      j["value"] = escapedBytes(v.text);
      break;
    case V::piece:
      j["offset"] = v.pieceOffset;
      j["total"] = v.number;
      j["value"] = escapedBytes(v.text);
      break;
    default:
      // The remaining kinds are plain numbers here; "type" tells them apart, where the text form
      // uses marks such as 5u, [5] or 5/u16.
      j["value"] = v.number;
  }
  return j;
}

// The types of a value record's values, in order, as far as the registry tells them: a scalar's
// type; for a map entry the key's fields (in id order) and then the entry's value.
std::vector<Kiv::KivType const*> valueTypes(Kiv::KivAttr const& a) {
  std::vector<Kiv::KivType const*> types;
  if (Kiv::KivType const* key = a.keyType(); key && key->isValue()) {
    std::vector<Kiv::KivAttr const*> fields;
    for (Kiv::KivAttr::Ptr const& f : key->attributes()) {
      // A field skipped here takes up no position in the list, and enumeratorNames() pairs types
      // with values purely by position.
      if (!f->isProcedure() && f->attrType()) fields.push_back(f.ptr());
    }
    // The id order is what lines field i up with value i; without the sort, a number could be
    // given the name of another field's enumerator.
    std::sort(fields.begin(), fields.end(),
              [](Kiv::KivAttr const* x, Kiv::KivAttr const* y) { return x->id() < y->id(); });
    for (Kiv::KivAttr const* f : fields) types.push_back(f->attrType());
  }
  // This type may be null; it still holds its position, and enumeratorName() answers a null type
  // with an empty name.
  types.push_back(a.attrType());
  return types;
}

// The enumerator's name for a number of an enumeration type, or empty.
std::string enumeratorName(Kiv::KivType const* t, Kiv::DecodedValue const& v) {
  using V = Kiv::DecodedValue;
  // The sign is tested before the number is turned into an attribute id, so a negative value never
  // reaches the lookup. Numbers of the other kinds, u16 and token among them, get no name.
  if (!t || !t->isEnumType() || (v.kind != V::integer && v.kind != V::unsignedInteger) ||
      v.number < 0) {
    return std::string();
  }
  Kiv::KivAttr const* e = t->attr(Kiv::AttributeId(v.number));
  // Enumerators are looked up as attributes of the enumeration type, with the number as the id.
  // The flag test keeps an attribute that is not an enumerator from lending its name.
  return e && (e->flags().word2 & Kiv::KivAttr::kEnumerator) ? e->name().stdString()
                                                             : std::string();
}

}  // namespace

std::vector<std::string> RecordPrinter::enumeratorNames(Kiv::DecodedRecord const& r) const {
  // One entry per value, empty where there is no name, on every return path: print() indexes this
  // list with the record's value index and does no bounds check.
  std::vector<std::string> names(r.values.size());
  auto it = types_.find(r.header.entityId);
  Kiv::KivType const* t = it == types_.end() ? nullptr : typeNamed(it->second);
  Kiv::KivAttr const* a =
      t && r.kind == "value" ? t->attr(Kiv::AttributeId(r.header.attrId)) : nullptr;
  if (!a) return names;
  std::vector<Kiv::KivType const*> const types = valueTypes(*a);
  // Both bounds are needed: the values come from the capture and the types from the registry, so
  // their counts can differ.
  for (std::size_t i = 0; i < names.size() && i < types.size(); ++i) {
    names[i] = enumeratorName(types[i], r.values[i]);
  }
  return names;
}

std::string RecordPrinter::attributeName(Kiv::EntityId eid, Kiv::S32 attrId) const {
  auto it = types_.find(eid);
  if (it == types_.end()) return std::string();
  Kiv::KivType const* t = typeNamed(it->second);
  // The sign is dropped for the lookup, so -7 and 7 both give the name of attribute 7.
  Kiv::S32 const id = attrId < 0 ? -attrId : attrId;
  Kiv::KivAttr const* a = t ? t->attr(Kiv::AttributeId(id)) : nullptr;
  return a ? a->name().stdString() : std::string();
}

// Fills types_, the only state kept between records. Records must come in log order, because a
// member add is understood only if its owner's type was learned earlier.
void RecordPrinter::learn(Kiv::DecodedRecord const& r) {
  using V = Kiv::DecodedValue;
  if (r.kind == "create") {
    std::string type;
    for (std::size_t i = 0; i < r.values.size(); ++i) {
      // The first type id wins; later ones in the same record are ignored.
      if (type.empty() && r.values[i].kind == V::typeId) type = r.values[i].text;
      // The entity id is the value right after section 4. For the values HwEpoch::Status, [4],
      // #3.77 the entry 3.77 becomes HwEpoch::Status. The type must precede the section, since it
      // is stored as known at that point.
      if (r.values[i].kind == V::section && r.values[i].number == 4 && i + 1 < r.values.size() &&
          r.values[i + 1].kind == V::entityId) {
        unsigned long long w0 = 0, w1 = 0;
        if (std::sscanf(r.values[i + 1].text.c_str(), "%llu.%llu", &w0, &w1) == 2) {
          types_[Kiv::EntityId(Kiv::U32(w0), Kiv::U32(w1))] = type;
        }
      }
    }
  } else if (r.kind == "member add" && !r.values.empty() && r.values.back().kind == V::entityId) {
    auto owner = types_.find(r.header.entityId);
    // With an unknown owner the member stays unknown too, and so do members later added to it,
    // unless a create record names their type.
    if (owner == types_.end()) return;
    std::string const member = memberType(owner->second, r.header.attrId);
    unsigned long long w0 = 0, w1 = 0;
    if (!member.empty() && std::sscanf(r.values.back().text.c_str(), "%llu.%llu", &w0, &w1) == 2) {
      // Assignment replaces an earlier entry, so an id announced again takes its latest type.
      types_[Kiv::EntityId(Kiv::U32(w0), Kiv::U32(w1))] = member;
    }
  }
}

void RecordPrinter::print(std::ostream& out, Kiv::DecodedRecord const& r) {
  // Learning comes before the name lookup, so a type announced by this very record already counts
  // for its own line.
  learn(r);
  std::string const name = attributeName(r.header.entityId, r.header.attrId);
  bool const marker = r.frameKind == Kiv::AttrLogFormat::kTransactionFrame;
  if (json_) {
    nlohmann::ordered_json j;
    j["offset"] = r.offset;
    j["kind"] = r.kind;
    j["entity"] = r.header.entityId.text().stdString();
    j["attribute"] = r.header.attrId;
    // The key is present in each object, with null for an unknown name, so a reader need not test
    // for a missing key.
    j["name"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
    if (marker) {
      j["count"] = r.transactionCount;
    } else {
      j["header"] = {{"firstFlag", r.header.firstFlag},
                     {"firstWord", r.header.firstWord},
                     {"secondWord", r.header.secondWord},
                     {"lastFlag", r.header.lastFlag}};
      nlohmann::ordered_json values = nlohmann::ordered_json::array();
      std::vector<std::string> const names = enumeratorNames(r);
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        values.push_back(valueJson(r.values[i]));
        if (!names[i].empty()) values.back()["name"] = names[i];
      }
      j["values"] = values;
    }
    out << j.dump() << '\n';
    return;
  }
  out << '@' << r.offset << ' ' << r.kind << " entity " << r.header.entityId.text() << " attribute "
      << r.header.attrId;
  if (!name.empty()) out << " (" << name << ')';
  if (marker) {
    out << " count " << r.transactionCount << '\n';
    return;
  }
  // A flag of a character type would print as a raw character without the conversion to unsigned.
  out << " header " << unsigned(r.header.firstFlag) << ',' << r.header.firstWord << ','
      << r.header.secondWord << ',' << unsigned(r.header.lastFlag);
  // The colon is written only with the first value, so a record without values ends right after
  // its header: two values give ": 5u, true".
  char const* separator = ": ";
  std::vector<std::string> const names = enumeratorNames(r);
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    out << separator << valueText(r.values[i]);
    if (!names[i].empty()) out << " (" << names[i] << ')';
    separator = ", ";
  }
  out << '\n';
}

std::string statusCapture(HwEpoch::Status::Ptr const& status) {
  Kiv::Ptr<Kiv::BufferConnection> buffer = new Kiv::BufferConnection;
  HwEpoch::StatusSource source(status);
  source.attach(new Kiv::NboAttrLog(buffer));
  // The buffer takes everything at once; the bound only guards against a walk that never ends.
  for (int round = 0; round < 1000 && source.resume(); ++round) {
  }
  // The source lets go of the log before the bytes are taken; the buffer outlives that because
  // this function holds its own reference to it.
  source.detach();
  return buffer->takeBytes();
}

void writeStatusCapture(HwEpoch::Status::Ptr const& status, std::ostream& out) {
  std::string const bytes = statusCapture(status);
  // Written by length, not as a C string, so zero bytes in the capture do not cut it short.
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool printCapture(std::ostream& out, std::string_view bytes, bool json, std::string* error) {
  Kiv::RecordDecoder decoder(bytes);
  RecordPrinter printer(json);
  Kiv::DecodedRecord record;
  while (decoder.next(&record)) printer.print(out, record);
  // next() returns false both at the end and at damage, so this test tells them apart. It comes
  // before the open transactions, so damage is the error reported when both apply.
  if (decoder.damaged()) {
    *error = decoder.error();
    return false;
  }
  std::vector<Kiv::OpenTransaction> const& open = decoder.openTransactions();
  // On success `error` is left untouched; on both failure paths it is written without a null test,
  // so the caller must pass a string.
  if (open.empty()) return true;
  *error = "ends inside " + std::to_string(open.size()) +
           (open.size() == 1 ? " open transaction: " : " open transactions: ");
  for (std::size_t i = 0; i < open.size(); ++i) {
    // The printer has seen all the records by now, so its learned types can name the attribute, as
    // in "attribute 5 (NAME) of entity 3.77 opened at byte offset 120".
    std::string const name = printer.attributeName(open[i].entity, open[i].attrId);
    if (i) *error += ", ";
    *error += "attribute " + std::to_string(open[i].attrId) +
              (name.empty() ? "" : " (" + name + ")") + " of entity " +
              open[i].entity.text().stdString() + " opened at byte offset " +
              std::to_string(open[i].offset);
  }
  return false;
}

}  // namespace HwEpochTool
