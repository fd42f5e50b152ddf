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

constexpr char const* kToolNames[] = {"flashrom", "romgrab", "tagreader"};

// The text between `before` and `after` in `text`, when both are there in that order.
std::optional<std::string> between(std::string const& text, std::string_view before,
                                   std::string_view after) {
  std::size_t const start = text.find(before);
  if (start == std::string::npos) return std::nullopt;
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
  std::string const own = "Supervisor" + std::to_string(Cell::cellId());
  return card.find("FixedSystem") != std::string::npos || card.find(own) != std::string::npos;
}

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
  int const error = errno;
  if (error == ENOENT) return file + " is missing";
  return file + " cannot be opened (" + std::strerror(error) + ")";
}

// Where the card's epoch came from and what it was, as insertion worked it out.
std::string epochAndSource(RefusedCard const& refused, std::vector<std::string> const& traces,
                           bool hardware) {
  std::optional<std::string> recordEpoch;
  for (std::string const& text : traces) {
    if (auto major = between(text + "\n", " read Prefdl from hardware HwEpoch=", "\n")) {
      recordEpoch = epochOfMajor(std::strtol(major->c_str(), nullptr, 10));
    }
  }
  std::string const given = "the epoch given with the card";
  if (!recordEpoch) {
    if (!refused.callerEpoch.empty()) return refused.callerEpoch + " (" + given + ")";
    return "02.00 (set for every card by the boot loader named on the kernel command line)";
  }
  // On a tie the caller's epoch is the one kept.
  if (!refused.callerEpoch.empty() && HwEpoch::epochCmp(refused.callerEpoch, *recordEpoch) >= 0) {
    return refused.callerEpoch + " (" + given + ")";
  }
  if (hardware) return *recordEpoch + " (from its record, read from the hardware)";
  return *recordEpoch + " (from its record, " +
         (refused.stored ? refused.stored->source : refused.storeName) + ")";
}

}  // namespace

std::string plainRefusalReason(RefusedCard const& refused, HwEpoch::Status const& status,
                               std::vector<std::string> const& traces) {
  if (traces.empty()) return "refused without a reason";
  std::string const& last = traces.back();
  bool const hardware = readFromHardware(refused.card);

  if (auto path = between(last, "__FUNCTION__: ", " hash does not match!")) {
    return "read from the hardware, but " + toolProblem(*path);
  }
  if (endsWith(last, " error in getting prefdl!")) {
    for (std::string const& text : traces) {
      if (auto limit = between(text, " command timed out after ", " and was killed")) {
        return "read from the hardware, but the reading tool did not finish within " + *limit +
               " and was killed";
      }
    }
    return "read from the hardware, but the reading tool failed (its messages are above)";
  }
  if (endsWith(last, " error in getting HwEpoch from Prefdl!")) {
    if (hardware || refused.stored == nullptr)
      return "the record read from the hardware is malformed";
    HwEpoch::PrefdlDecoding const decoding = HwEpoch::decodePrefdl(refused.stored->record);
    return "its record (" + refused.stored->source + ") is malformed" +
           (decoding.fault ? ": " + decoding.fault->reason : std::string());
  }
  if (endsWith(last, "hwEpoch greater than maxHwEpoch!")) {
    return "its epoch " + epochAndSource(refused, traces, hardware) + " is above maxHwEpoch " +
           status.maxHwEpoch().stdString();
  }
  if (last.starts_with("Could not determine HwEpoch of card=")) {
    return "it is the other supervisor (this runs on supervisor " + std::to_string(Cell::cellId()) +
           "), whose epoch must be given: " + refused.card + "=EPOCH";
  }
  if (endsWith(last, " has no prefdl entry!")) {
    return refused.storeName + " has no record for it";
  }
  if (auto epoch = between(last, " hwEpoch=", " is above the highest epoch")) {
    return "its epoch " + *epoch + " is above " + epochOfMajor(HwEpoch::SwiMaxHwEpoch) +
           ", the highest epoch the feature tables cover";
  }
  return last;
}

}  // namespace HwEpochTool
