/*
 * Works out why a card insertion was refused, and where a card's epoch came from, by matching
 * fixed phrases in the trace records of that insertion. The last record decides the class
 * (`refusalClassOf`); earlier ones add the timeout and the epoch that was read.
 * `plainRefusalReason` builds on that class and cuts details out of the same records with the same
 * phrases, so a phrase changed in one function must change in the others too. The traces must come
 * from one insertion only, since no search here checks which card a record names.
 */
#include "RefusalReason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "Brenvo/Cell.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "HwEpoch/prefdl/PrefdlReader.h"

namespace HwEpochTool {

namespace {

// Indexed by the row number in `HwEpoch::toolTable()`, so the order must follow that table, and
// the table must not have more rows than there are names here.
constexpr char const* kToolNames[] = {"flashrom", "romgrab", "tagreader"};

// The text between `before` and `after` in `text`, when both are there in that order.
std::optional<std::string> between(std::string const& text, std::string_view before,
                                   std::string_view after) {
  std::size_t const start = text.find(before);
  if (start == std::string::npos) return std::nullopt;
  // The search for `after` starts past `before`, so an earlier occurrence does not count. Nothing
  // between the two gives an empty string, which still counts as found.
  std::size_t const from = start + before.size();
  std::size_t const end = text.find(after, from);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(from, end - from);
}

bool endsWith(std::string const& text, std::string_view tail) {
  return std::string_view(text).ends_with(tail);
}

std::string epochOfMajor(long major) {
  char text[32];
  std::snprintf(text, sizeof text, "%02ld.00", major);
  return text;
}

// The fixed system and the supervisor this runs on are read from the hardware.
bool readFromHardware(std::string const& card) {
  // The cell id is joined to the word, so on cell 1 a card name containing "Supervisor1" matches.
  std::string const own = "Supervisor" + std::to_string(Cell::cellId());
  return card.find("FixedSystem") != std::string::npos || card.find(own) != std::string::npos;
}

// The trace tells only that the check failed, so the cause is looked up now, from the tool table
// and by opening the file. A path that is not in the table keeps the plain name "tool" and has no
// digest.
std::string toolProblem(std::string const& path) {
  std::string name = "tool";
  std::optional<HwEpoch::Md5Digest> digest;
  HwEpoch::ToolTable const& table = HwEpoch::toolTable();
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (table[row].path == path) {
      name = kToolNames[row];
      digest = table[row].md5;
      break;
    }
  }
  std::string const file = "the " + name + " file " + path;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    if (!digest) return "the tool table sets no MD5 digest for " + file + ", so it is never run";
    return file + " is not the build the tool table expects (its MD5 digest differs)";
  }
  // Saved at once, since building the strings below may change errno.
  int const error = errno;
  if (error == ENOENT) return file + " is missing";
  return file + " cannot be opened (" + std::strerror(error) + ")";
}

// The epoch of the record insertion read, when it read one.
std::optional<std::string> recordEpochOf(std::vector<std::string> const& traces) {
  std::optional<std::string> recordEpoch;
  for (std::string const& text : traces) {
    // The added newline ends a value that stands at the very end of the trace. The last match
    // wins, and "HwEpoch=3" gives 03.00.
    if (auto major = between(text + "\n", " read Prefdl from hardware HwEpoch=", "\n")) {
      recordEpoch = epochOfMajor(std::strtol(major->c_str(), nullptr, 10));
    }
  }
  return recordEpoch;
}

// Where the card's epoch came from and what it was, as insertion worked it out.
std::string epochAndSource(RefusedCard const& refused, std::vector<std::string> const& traces) {
  switch (epochSourceOf(refused.card, refused.callerEpoch, traces)) {
    case EpochSource::caller:
      return refused.callerEpoch + " (the epoch given with the card)";
    case EpochSource::bootLoader:
      return "02.00 (set for every card by the boot loader named on the kernel command line)";
    case EpochSource::hardware:
      return recordEpochOf(traces).value_or("") + " (from its record, read from the hardware)";
    case EpochSource::store:
      break;
  }
  // Only `store` gets here. Without a stored entry, the name of the store is shown as the source
  // of the record.
  return recordEpochOf(traces).value_or("") + " (from its record, " +
         (refused.stored ? refused.stored->source : refused.storeName) + ")";
}

}  // namespace

char const* refusalClassName(RefusalClass c) {
  switch (c) {
    case RefusalClass::toolFile:
      return "tool_file";
    case RefusalClass::toolFailed:
      return "tool_failed";
    case RefusalClass::toolTimedOut:
      return "tool_timeout";
    case RefusalClass::malformedRecord:
      return "malformed_record";
    case RefusalClass::aboveMaxHwEpoch:
      return "above_max_hw_epoch";
    case RefusalClass::epochNotGiven:
      return "epoch_not_given";
    case RefusalClass::noRecord:
      return "no_record";
    case RefusalClass::unreadableEntry:
      return "unreadable_entry";
    case RefusalClass::aboveFeatureTables:
      return "above_feature_tables";
    case RefusalClass::other:
      break;
  }
  return "other";
}

// Tests the last record phrase by phrase and falls back to `other`, so a new kind of refusal is
// still classed, but without a name of its own until it gets a case here.
RefusalClass refusalClassOf(std::vector<std::string> const& traces) {
  if (traces.empty()) return RefusalClass::other;
  std::string const& last = traces.back();
  if (between(last, "__FUNCTION__: ", " hash does not match!")) return RefusalClass::toolFile;
  if (endsWith(last, " error in getting prefdl!")) {
    // A timeout and a plain failure end with the same record; an earlier record tells them apart.
    for (std::string const& text : traces) {
      if (between(text, " command timed out after ", " and was killed")) {
        return RefusalClass::toolTimedOut;
      }
    }
    return RefusalClass::toolFailed;
  }
  if (endsWith(last, " error in getting HwEpoch from Prefdl!"))
    return RefusalClass::malformedRecord;
  if (endsWith(last, "hwEpoch greater than maxHwEpoch!")) return RefusalClass::aboveMaxHwEpoch;
  if (last.starts_with("Could not determine HwEpoch of card=")) return RefusalClass::epochNotGiven;
  if (endsWith(last, " has no prefdl entry!")) return RefusalClass::noRecord;
  if (between(last, " hwEpoch=", " is above the highest epoch")) {
    return RefusalClass::aboveFeatureTables;
  }
  return RefusalClass::other;
}

// Covers more endings than `refusalClassOf`: no prefdl store, a text that is not an epoch and a
// system left without an epoch are refusals too, of class `other`. A refusal with an ending not
// listed here would be reported as no refusal.
bool insertionRefused(std::vector<std::string> const& traces) {
  if (traces.empty()) return false;
  std::string const& last = traces.back();
  // Every refusal ends the insertion with one of these; an insertion that goes through ends with
  // its opening record or with the record's dump.
  for (std::string_view tail :
       {" hash does not match!", " error in getting prefdl!",
        " error in getting HwEpoch from Prefdl!", "hwEpoch greater than maxHwEpoch!",
        " has no prefdl entry!", " has no prefdl store!", " is not a hardware epoch!",
        " is above the highest epoch the feature tables cover!"}) {
    if (endsWith(last, tail)) return true;
  }
  // These two are matched at the start or inside the record, as variable text can follow the
  // phrase.
  return last.starts_with("Could not determine HwEpoch of card=") ||
         last.find(" leaves no system epoch: ") != std::string::npos;
}

std::string plainRefusalReason(RefusedCard const& refused, HwEpoch::Status const& status,
                               std::vector<std::string> const& traces) {
  if (traces.empty()) return "refused without a reason";
  std::string const& last = traces.back();
  bool const hardware = readFromHardware(refused.card);
  switch (refusalClassOf(traces)) {
    case RefusalClass::toolFile:
      // Dereferenced without a check: the class `toolFile` is returned only when this same search
      // on the same record succeeded.
      return "read from the hardware, but " +
             toolProblem(*between(last, "__FUNCTION__: ", " hash does not match!"));
    case RefusalClass::toolTimedOut:
      for (std::string const& text : traces) {
        if (auto limit = between(text, " command timed out after ", " and was killed")) {
          return "read from the hardware, but the reading tool did not finish within " + *limit +
                 " and was killed";
        }
      }
      break;
    case RefusalClass::toolFailed:
      return "read from the hardware, but the reading tool failed (its messages are above)";
    case RefusalClass::malformedRecord: {
      if (hardware || refused.stored == nullptr)
        return "the record read from the hardware is malformed";
      // Decoded again here to name the fault. If decoding finds none, the sentence simply ends at
      // "malformed".
      HwEpoch::PrefdlDecoding const decoding = HwEpoch::decodePrefdl(refused.stored->record);
      return "its record (" + refused.stored->source + ") is malformed" +
             (decoding.fault ? ": " + decoding.fault->reason : std::string());
    }
    case RefusalClass::aboveMaxHwEpoch:
      return "its epoch " + epochAndSource(refused, traces) + " is above maxHwEpoch " +
             status.maxHwEpoch().stdString();
    case RefusalClass::epochNotGiven:
      return "it is the other supervisor (this runs on supervisor " +
             std::to_string(Cell::cellId()) + "), whose epoch must be given: " + refused.card +
             "=EPOCH";
    case RefusalClass::noRecord:
      return refused.storeName + " has no record for it";
    case RefusalClass::aboveFeatureTables:
      return "its epoch " + *between(last, " hwEpoch=", " is above the highest epoch") +
             " is above " + epochOfMajor(HwEpoch::SwiMaxHwEpoch) +
             ", the highest epoch the feature tables cover";
    case RefusalClass::unreadableEntry:  // refused before any insertion, with its own reason
    case RefusalClass::other:
      if (endsWith(last, " has no prefdl store!")) {
        return "no prefdl store was given to read its record from";
      }
      break;
  }
  // Whatever has no plain wording is shown as the last trace record itself.
  return last;
}

char const* epochSourceName(EpochSource s) {
  switch (s) {
    case EpochSource::bootLoader:
      return "boot_loader";
    case EpochSource::hardware:
      return "hardware";
    case EpochSource::store:
      return "store";
    case EpochSource::caller:
      break;
  }
  return "caller";
}

// Whether the caller's epoch is the one insertion kept over `epoch` (the higher major wins; on a
// tie the caller's). A caller's text that is not an epoch never wins.
static bool callerWins(std::string const& callerEpoch, std::string const& epoch) {
  // Only the majors are compared and `minor` is a throwaway: 03.01 against 03.00 is 3 >= 3, so the
  // caller wins. A text that does not parse ends the chain with false before the majors are
  // compared.
  HwEpoch::U32 caller = 0, other = 0, minor = 0;
  return HwEpoch::tryParseEpoch(callerEpoch, &caller, &minor) &&
         HwEpoch::tryParseEpoch(epoch, &other, &minor) && caller >= other;
}

EpochSource epochSourceOf(std::string const& card, std::string const& callerEpoch,
                          std::vector<std::string> const& traces) {
  bool const hardware = readFromHardware(card);
  std::optional<std::string> const recordEpoch = recordEpochOf(traces);
  if (!recordEpoch) {
    // No record was read: the boot-loader probe gave 02.00, or this is the other supervisor,
    // which takes the caller's word.
    bool const otherSupervisor = !hardware && card.find("Supervisor") != std::string::npos;
    // Tested only when no record was read; a supervisor whose record was read goes through the
    // comparison below instead.
    if (otherSupervisor) return EpochSource::caller;
    // 02.00 is the boot loader's epoch, so a caller's 03.00 wins here and 01.00 does not.
    return callerWins(callerEpoch, "02.00") ? EpochSource::caller : EpochSource::bootLoader;
  }
  // On a tie the caller's epoch is the one kept.
  if (callerWins(callerEpoch, *recordEpoch)) return EpochSource::caller;
  return hardware ? EpochSource::hardware : EpochSource::store;
}

}  // namespace HwEpochTool
