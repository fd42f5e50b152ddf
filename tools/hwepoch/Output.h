// The tool's report model and its two renderings: aligned text for a person and JSON for scripts.
//
// Every subcommand builds one `Report` (named fields, then tables) and hands it to `writeReport`,
// so the text and the JSON forms always show the same facts in the same order; a value states once
// how it looks in each form (a flag is "yes"/"no" in text and a boolean in JSON, an absent value
// "-" and null).
//
// Text form: the fields as "key  value" lines with the values aligned, then each table that has
// rows, after a blank line: a header line and one line per row, columns separated by at least two
// blanks, no trailing blanks. JSON form: one object, the fields in order, each table an array of
// objects keyed by column (empty arrays included), 2-space indent.
//
// Both forms keep the output line-oriented and valid UTF-8 whatever bytes the system hands over
// (card names come from file names and arguments): a byte outside printable ASCII is shown as
// \xNN.
//
// Ownership: plain values. Threads: none shared; any thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace HwEpochTool {

class Value {
 public:
  // JSON objects of texts, in order: a list of {"name": ..., "type": ...}, say.
  using Objects = std::vector<std::vector<std::pair<std::string, std::string>>>;
  using Json = std::variant<std::nullptr_t, bool, std::int64_t, std::string, Objects>;

  // A text, the same in both forms (implicit, so that a row reads as a list of texts).
  Value(std::string text) : text_(text), json_(std::move(text)) {}
  Value(char const* text) : Value(std::string(text)) {}
  static Value number(std::int64_t n) { return Value(std::to_string(n), n); }
  static Value flag(bool on) { return Value(on ? "yes" : "no", on); }
  // Nothing to show: "-" in text, null in JSON.
  static Value none() { return Value("-", nullptr); }
  // A value that reads differently in the two forms: words for a person, data for a script.
  static Value ofForms(std::string text,
                       std::variant<std::nullptr_t, bool, std::int64_t, std::string> json) {
    return Value(std::move(text), std::visit([](auto v) -> Json { return v; }, std::move(json)));
  }

  // A list for a script, one text for a person.
  static Value ofObjects(std::string text, Objects objects) {
    return Value(std::move(text), std::move(objects));
  }

  std::string const& text() const noexcept { return text_; }
  Json const& json() const noexcept { return json_; }

 private:
  Value(std::string text, Json json) : text_(std::move(text)), json_(std::move(json)) {}
  std::string text_;
  Json json_;
};

struct Column {
  std::string key;     // the JSON key, and the text header unless `header` is set
  std::string header;  // the text header when it reads better than the key
  std::string const& textHeader() const noexcept { return header.empty() ? key : header; }
};

struct Table {
  std::string key;
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;  // each as many values as there are columns
};

struct Report {
  std::vector<std::pair<std::string, Value>> fields;
  std::vector<Table> tables;

  void field(std::string key, Value value) {
    fields.emplace_back(std::move(key), std::move(value));
  }
  // A new empty table; the reference stays valid until the next table is added.
  Table& table(std::string key, std::vector<Column> columns) {
    tables.push_back(Table{std::move(key), std::move(columns), {}});
    return tables.back();
  }
};

void writeText(std::ostream& out, Report const& report);
void writeJson(std::ostream& out, Report const& report);
inline void writeReport(std::ostream& out, Report const& report, bool json) {
  json ? writeJson(out, report) : writeText(out, report);
}

// A field code as the record reader names it: "0x11", "-0x1" for a negative one.
std::string codeText(int code);
// Text for a terminal or JSON: printable ASCII as it is, every other byte \xNN (the backslash
// stays, so text escaped earlier shows as it was).
std::string displayText(std::string_view text);
// Raw bytes for showing: printable ASCII as it is except the backslash, every other byte \xNN, so
// the shown text reads back to the bytes without doubt.
std::string escapedBytes(std::string_view bytes);

}  // namespace HwEpochTool
