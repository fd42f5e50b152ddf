/*
 * Renders a `Report` either as aligned text or as one JSON object. On both paths text values pass
 * through `safe` first, so they are printable ASCII and a width counted in bytes is the width a
 * terminal shows. The text form gathers a whole block of rows before printing, because column
 * widths are known only once the last row is seen. The JSON form builds an ordered tree and dumps
 * it at the end.
 */
#include "Output.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

namespace HwEpochTool {

namespace {

// Printable ASCII passes, every other byte (and the backslash when asked) becomes \xNN.
std::string escaped(std::string_view bytes, bool backslashToo) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && !(backslashToo && c == '\\')) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      // The loop variable is unsigned, so the byte 0xe9 prints as \xe9; a signed char would widen
      // to a negative int and print eight digits. Four characters and the terminator fit in `hex`.
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The last line of defence for the output's shape: control characters and bytes that are not
// ASCII never reach the terminal or the JSON text as they are. Printable text passes unchanged,
// so a value escaped earlier (escapedBytes, the record reader's reasons) is shown as it was.
std::string safe(std::string_view text) {
  // The backslash stays: escaping it would turn an already shown \x0a into \x5cx0a.
  return escaped(text, false);
}

void writeAligned(std::ostream& out, std::vector<std::vector<std::string>> const& lines) {
  std::vector<std::size_t> widths;
  for (auto const& line : lines) {
    widths.resize(std::max(widths.size(), line.size()));
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  for (auto const& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      out << line[i];
      // The last cell of a row gets no padding, hence no trailing blanks. In a column whose widest
      // cell is 10, a cell of 3 is followed by 9 blanks.
      if (i + 1 < line.size()) out << std::string(widths[i] - line[i].size() + 2, ' ');
    }
    out << '\n';
  }
}

nlohmann::ordered_json jsonOf(Value const& value) {
  return std::visit(
      [](auto const& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return safe(v);
        } else if constexpr (std::is_same_v<T, Value::Objects>) {
          // Made an array explicitly, so an empty list prints as [] and not as null.
          nlohmann::ordered_json list = nlohmann::ordered_json::array();
          for (auto const& fields : v) {
            nlohmann::ordered_json object = nlohmann::ordered_json::object();
            for (auto const& [key, text] : fields) object[key] = safe(text);
            list.push_back(std::move(object));
          }
          return list;
        } else {
          return v;
        }
      },
      value.json());
}

}  // namespace

void writeText(std::ostream& out, Report const& report) {
  std::vector<std::vector<std::string>> fields;
  for (auto const& [key, value] : report.fields) fields.push_back({key, safe(value.text())});
  writeAligned(out, fields);
  bool separate = !fields.empty();
  for (Table const& table : report.tables) {
    // Skipped before the blank line is written, so an empty table leaves no gap in the text.
    if (table.rows.empty()) continue;
    if (separate) out << '\n';
    separate = true;
    std::vector<std::vector<std::string>> lines(1);
    for (Column const& column : table.columns) lines[0].push_back(column.textHeader());
    for (auto const& row : table.rows) {
      lines.emplace_back();
      for (Value const& value : row) lines.back().push_back(safe(value.text()));
    }
    writeAligned(out, lines);
  }
}

void writeJson(std::ostream& out, Report const& report) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (auto const& [key, value] : report.fields) root[key] = jsonOf(value);
  for (Table const& table : report.tables) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (auto const& row : table.rows) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      // A short row leaves out its last keys, and values beyond the columns are dropped.
      for (std::size_t i = 0; i < table.columns.size() && i < row.size(); ++i) {
        object[table.columns[i].key] = jsonOf(row[i]);
      }
      rows.push_back(std::move(object));
    }
    root[table.key] = std::move(rows);
  }
  out << root.dump(2) << '\n';
}

std::string codeText(int code) {
  char text[16];
  if (code < 0) {
    // Negating after the cast to unsigned keeps the lowest int defined: -1 becomes 0xffffffff,
    // whose negation is 1, shown as -0x1.
    std::snprintf(text, sizeof text, "-0x%x", -static_cast<unsigned>(code));
  } else {
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(code));
  }
  return text;
}

std::string displayText(std::string_view text) {
  return safe(text);
}

std::string escapedBytes(std::string_view bytes) {
  return escaped(bytes, true);
}

}  // namespace HwEpochTool
