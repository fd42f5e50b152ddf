// `hwepoch prefdl`: one record decoded with the system's own field walk, so what it shows is what
// card insertion reads.
#include <cstdio>
#include <iostream>

#include "Commands.h"
#include "HwEpoch/prefdl/PrefdlReader.h"
#include "Store.h"

namespace HwEpochTool {

namespace {

std::string epochText(int major, int minor) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d", major, minor);
  return text;
}

// What a field is, by its code: the epoch field the system reads, the end of the fields, and the
// two fields the sample records carry; the system skips every field but the epoch field.
Value fieldName(int code) {
  switch (code) {
    case 0x00:
      return "end";
    case 0x03:
      return "serialNumber";
    case 0x04:
      return "sku";
    case 0x11:
      return "hwEpoch";
    default:
      return Value::none();
  }
}

Value faultReason(std::optional<HwEpoch::PrefdlFault> const& fault) {
  return fault ? Value(fault->reason) : Value::none();
}

Report prefdlReport(std::string const& record, HwEpoch::PrefdlDecoding const& d) {
  Report report;
  report.field("length", Value::number(static_cast<std::int64_t>(record.size())));
  report.field("version", d.version.empty() ? Value::none() : Value(d.version));
  report.field("headerSize", Value::number(d.headerSize));
  report.field("hwEpoch",
               d.hwEpoch ? Value(epochText(d.hwEpoch->major, d.hwEpoch->minor)) : Value::none());
  // What card insertion would make of the record: the major with minor 00, 00.00 without a field.
  report.field("cardHwEpoch", d.ok() ? Value(epochText(d.hwEpochMajor(), 0)) : Value::none());
  report.field("endOffset", d.endOffset >= 0 ? Value::number(d.endOffset) : Value::none());
  report.field("fault", faultReason(d.fault));
  report.field("faultOffset", d.fault ? Value::number(d.fault->offset) : Value::none());
  report.field("faultAfterEpoch", faultReason(d.faultAfterEpoch));
  Table& fields = report.table(
      "fields", {{"offset", ""}, {"code", ""}, {"name", ""}, {"length", ""}, {"data", ""}});
  for (HwEpoch::PrefdlDecodedField const& f : d.fields) {
    fields.rows.push_back({Value::number(f.offset), codeText(f.code), fieldName(f.code),
                           Value::number(f.length), escapedBytes(f.data)});
  }
  return report;
}

}  // namespace

int runPrefdl(PrefdlOptions const& options, std::ostream& out) {
  std::string const record = readRecordFile(options.file);
  HwEpoch::PrefdlDecoding const decoding = HwEpoch::decodePrefdl(record);
  writeReport(out, prefdlReport(record, decoding), options.json);
  if (decoding.ok()) return kExitOk;
  reportError((options.file == "-" ? "standard input" : options.file) +
              ": malformed record: " + decoding.fault->reason);
  return kExitRefused;
}

}  // namespace HwEpochTool
