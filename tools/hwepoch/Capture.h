// Attribute-log captures as the tool shows them: one line per record, as text or as a JSON
// object, with the attribute's name where the entity's type is known.
//
// `RecordPrinter` follows the entities a log announces: a create record tells the type of its
// entity id, a member add record the type of its member's id (the member type of the owner's
// collection, from the type registry), so the attribute ids of later records are shown with the
// names the registry gives them. A record for an
// entity whose type it never saw shows its id alone.
//
// Text line: "@OFFSET KIND entity E attribute A (NAME) header F,W1,W2,L: V, V, ..." (transaction
// markers end with "count N" instead of a header and values). Values: int -5, unsigned 5u, bool
// true/false, string 'bytes', entity #3.77, type HwEpoch::Status, section [3], piece
// piece(OFFSET+LENGTH/TOTAL)'bytes', u16 5/u16. Bytes outside printable ASCII are shown as \xNN in
// both forms. A number of an enumeration (a restriction mode, a variant, a feature, also inside a
// feature table key) is followed by its enumerator's name, "2 (disabled)"; in JSON the value
// object gets "name": "disabled".
//
// Ownership: plain values. Threads: the tool's one thread.
#pragma once

#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "HwEpoch/HwEpoch.h"
#include "Kiv/attrlog/RecordDecoder.h"

namespace HwEpochTool {

class RecordPrinter {
 public:
  explicit RecordPrinter(bool json) : json_(json) {}
  void print(std::ostream& out, Kiv::DecodedRecord const& record);

  // The name of attribute `attrId` (negated ids: the collection's) of the entity `eid`, or empty.
  std::string attributeName(Kiv::EntityId eid, Kiv::S32 attrId) const;

 private:
  void learn(Kiv::DecodedRecord const& record);
  // Per value of a value record, its enumerator's name where it is a number of an enumeration.
  std::vector<std::string> enumeratorNames(Kiv::DecodedRecord const& record) const;
  bool json_;
  std::unordered_map<Kiv::EntityId, std::string> types_;
};

// Writes the whole state of `status` as a capture: the records a peer receives when it connects
// (the create record, then every attribute, member and map entry). `hwepoch log` prints it; a
// follower fed with it builds the same state.
void writeStatusCapture(HwEpoch::Status::Ptr const& status, std::ostream& out);
std::string statusCapture(HwEpoch::Status::Ptr const& status);

// Decodes the capture `bytes` and prints every record. Returns false, after the records before
// it, when the capture is damaged, or when it ends inside open transactions (cut at a record
// boundary after a transaction's opening marker); `error` then says what and where.
bool printCapture(std::ostream& out, std::string_view bytes, bool json, std::string* error);

}  // namespace HwEpochTool
