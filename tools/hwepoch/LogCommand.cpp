// `hwepoch log FILE|-`: every record of a captured attribute log, in the order it was written, as
// text or as JSON lines (Capture.h). A damaged or truncated capture prints the records before the
// damage, then one line on standard error naming the byte offset, and ends with kExitRefused.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "Capture.h"
#include "CommandRegistry.h"
#include "ToolError.h"

namespace HwEpochTool {

namespace {

struct LogOptions {
  std::string file;
  bool json = false;
};

std::string readCapture(std::string const& path) {
  if (path == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    return s.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code const error(errno, std::generic_category());
    throw InputError("cannot read " + path + ": " + error.message());
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw InputError("cannot read " + path);
  return bytes;
}

int runLog(LogOptions const& options, std::ostream& out) {
  std::string const bytes = readCapture(options.file);
  std::string error;
  if (printCapture(out, bytes, options.json, &error)) return kExitOk;
  out.flush();
  reportError((options.file == "-" ? "standard input" : options.file) + ": " + error);
  return kExitRefused;
}

CommandRegistration const logCommand([](CLI::App& app) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* cmd = app.add_subcommand("log", "Print every record of a captured attribute log");
  cmd->add_option("file", options->file, "The capture file, or - for standard input")
      ->required()
      ->type_name("FILE|-");
  cmd->add_flag("-j,--json", options->json, "Write one JSON object per record");
  cmd->footer(
      "Each record is shown with its byte offset, its kind, the entity and attribute it is for,\n"
      "its header and its values in order. A damaged capture prints the records before the\n"
      "damage and names its byte offset on standard error (exit status 1).");
  return [options] { return runLog(*options, std::cout); };
});

}  // namespace

}  // namespace HwEpochTool
