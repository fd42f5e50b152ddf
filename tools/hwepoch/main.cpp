// hwepoch: the hardware epoch of a switch's cards, and the features the running image restricts.
//
// This file wires the command line to the subcommands (Commands.h), applies the settings that
// options and the environment give, and turns every error into one message on standard error and
// an exit status (ToolError.h); a report that cannot be written out whole is such an error too.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "Brenvo/Cell.h"
#include "CommandRegistry.h"
#include "Commands.h"
#include "HelpPages.h"
#include "HwEpoch/EpochStrings.h"
#include "HwEpoch/prefdl/HardwareReader.h"
#include "Kiv/core/Exception.h"
#include "ToolError.h"
#include "TraceRouting.h"

namespace {

using namespace HwEpochTool;

// The notes the commands share. Each command's help shows the ones that apply to it after its
// own, the tool's help all of them, and the man page each one once (HelpPages.h).
constexpr char kTraceHelp[] =
    R"(--trace ENABLES goes before or after the subcommand: FACILITY[/LEVELS] entries separated by
";" (levels 0-9, lists and ranges: HwEpoch/0,8 or */0-2). The library's facility is HwEpoch:
level 0 traces card insertion, level 8 the feature tables.)";

constexpr char kToolTableHelp[] =
    R"(--tool-table FILE replaces rows of the tool table the hardware path checks and runs, one line
per tool: "<flashrom|romgrab|tagreader> <32 hex digits MD5, or -> <path>"; "#" starts a comment.
Tools the file does not name keep the build's defaults. A probe or tool still running after
--tool-time-limit (default 30000 ms) is killed, and the card is refused.)";

constexpr char kTraceEnvironment[] =
    "  KIV_TRACE               trace enables, as for --trace (the option takes precedence)";
constexpr char kCardEnvironment[] = R"(
  HWEPOCH_KERNEL_CMDLINE  the file the kernel command line probes read instead of /proc/cmdline
  HWEPOCH_TOOL_TABLE      a tool table file, as for --tool-table (the option takes precedence)
  BRENVO_CELL_ID          the number of the supervisor this runs on, a positive number (default
                          1; status --cell takes precedence))";

constexpr char kExitHelp[] =
    R"(Exit status: 0 done; 1 a card was refused or a record is malformed; 2 bad usage, input that
cannot be read, or a report that cannot be written. With --json, errors are JSON objects too.)";

constexpr char kStatusHelp[] =
    R"(The store is a folder with one file per card: the file name is the card's name, the contents
its prefdl record. One trailing line break ("\n" or "\r\n") of a file is not part of the record.
Files whose names begin with "." or "README" are skipped; any other entry that is not a readable
file is an error; so is a file of more than 1 MiB. Without --store the sample chassis built into
hwepoch is used, and the report says so: it is not this switch's data.

Cards named on the command line are inserted in that order, the others not at all; without any,
every card of the store is inserted in name order. EPOCH is the caller's epoch for the card (the
only source for the other supervisor). Refused cards are listed with the reason in plain words;
--trace HwEpoch/0 shows the library's own records.)";

constexpr char kPrefdlHelp[] =
    R"(The report: length (of the record, in bytes), version (the format version), headerSize
(the version's fixed header, in characters), hwEpoch (the epoch field as written), cardHwEpoch
(what card insertion makes of it: the major with minor 00; 00.00 without the field), endOffset
(where the end field begins), fault and faultOffset (why and where the record is malformed),
faultAfterEpoch (a flaw after the epoch field, where card insertion never reads).

Then one row per field: its offset, code, name (hwEpoch 0x11, the field the system reads;
serialNumber 0x03 and sku 0x04, which it skips; end 0x00; "-" for other codes, also skipped),
data length and data.)";

std::string environmentHelp(bool cards) {
  return std::string("Environment:\n") + kTraceEnvironment + (cards ? kCardEnvironment : "");
}

std::string footer(std::initializer_list<std::string> parts) {
  std::string text;
  for (std::string const& part : parts) {
    if (!part.empty()) text += (text.empty() ? "" : "\n\n") + part;
  }
  return text;
}

// The notes of a command: its own, then the shared ones that apply to it.
std::string commandFooter(std::string const& own, bool cards) {
  return footer({own, cards ? kToolTableHelp : "", kTraceHelp, environmentHelp(cards), kExitHelp});
}

// The shared notes as the man page shows them, once each.
std::vector<SharedNote> sharedNotes() {
  return {{"Tool table", kToolTableHelp},
          {"Tracing", kTraceHelp},
          {"Environment", std::string(kTraceEnvironment) + kCardEnvironment},
          {"Exit status", kExitHelp}};
}

int usageFailure(std::string const& message) {
  reportError(message, true);
  return kExitTrouble;
}

std::string cellCheck(std::string const& text) {
  try {
    Cell::cellIdFromText(text);
    return "";
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
}

// The probes' file: for tests and for systems whose kernel command line lives elsewhere.
void applyKernelCmdlineSetting() {
  char const* path = std::getenv("HWEPOCH_KERNEL_CMDLINE");
  if (path == nullptr || *path == '\0') return;
  try {
    HwEpoch::kernelCmdlinePathIs(path);
  } catch (Kiv::RangeException const& e) {
    throw UsageError(std::string("HWEPOCH_KERNEL_CMDLINE: ") + e.what());
  }
}

// The deployment's tool table, from --tool-table or else HWEPOCH_TOOL_TABLE; the build's
// defaults without either.
void applyToolTableSetting(std::optional<std::string> const& option) {
  char const* variable = std::getenv("HWEPOCH_TOOL_TABLE");
  std::string const what = option ? "--tool-table" : "HWEPOCH_TOOL_TABLE";
  std::string const file = option ? *option : variable ? variable : "";
  if (file.empty()) return;
  try {
    HwEpoch::toolTableIs(HwEpoch::readToolTableFile(file));
  } catch (Kiv::RangeException const& e) {
    throw InputError(what + ": " + e.what());
  }
}

// The supervisor this runs on, as strictly from the environment as from --cell.
void checkCellEnvironment() {
  try {
    Cell::cellIdFromEnvironment();
  } catch (Kiv::RangeException const& e) {
    throw UsageError(e.what());
  }
}

// A report that did not reach its reader whole (a full disk, a closed pipe or descriptor) is a
// failure, not a success.
int checkedOutput(int status) {
  int const error = flushStandardOutput();
  if (error == 0) return status;
  reportError(std::string("cannot write standard output: ") +
              (error > 0 ? std::strerror(error) : "write error"));
  return kExitTrouble;
}

// Errors take the report's form: JSON when the command line asks for JSON anywhere, so that even
// a parse error reaches a script as JSON.
bool asksForJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg = argv[i];
    if (arg == "--") break;
    if (arg == "--json" || arg == "-j") return true;
  }
  return false;
}

// What the parser fills in.
struct CommandLine {
  std::string trace;
  std::string toolTable;
  int toolTimeLimitMs = 0;
  std::string storeDir;
  std::string streamFile;
  std::string textfile;
  std::string variant;
  std::string maxEpoch;
  int cell = 0;
  StatusOptions status;
  PrefdlOptions prefdl;
  FeaturesOptions features;
};

struct Subcommands {
  CLI::App* status;
  CLI::App* prefdl;
  CLI::App* features;
  // The commands of CommandRegistry.h, each with its runner.
  std::vector<std::pair<CLI::App*, CommandRunner>> registered;
};

Subcommands defineCommandLine(CLI::App& app, CommandLine& cl) {
  // Before any subcommand, which takes its formatter from the tool.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", "hwepoch " HWEPOCH_VERSION);
  app.require_subcommand(0, 1);  // none is refused after parsing, once unknown options are named
  app.fallthrough();             // --trace may come after the subcommand too
  app.add_option("--trace", cl.trace,
                 "Print the trace records enabled, e.g. HwEpoch/0,8, to standard error")
      ->type_name("ENABLES");
  app.add_option("--tool-table", cl.toolTable,
                 "Read the hardware tools' paths and digests from FILE")
      ->type_name("FILE");
  app.add_option("--tool-time-limit", cl.toolTimeLimitMs,
                 "Kill a probe or reading tool still running after MS milliseconds (default 30000)")
      ->check(CLI::Range(1, 24 * 3600 * 1000).description(""))
      ->type_name("MS");

  CLI::App* status = app.add_subcommand("status", "Insert cards into a new Status and show it");
  ownNotesIs(status, kStatusHelp);
  insertsCardsIs(status);
  status->add_option("-s,--store", cl.storeDir, "The prefdl store folder")->type_name("DIR");
  status->add_option("--variant", cl.variant, "The software image variant (default us)")
      ->check(CLI::IsMember({"us", "international"}).description(""))
      ->type_name("us|international");
  status->add_option("--max-epoch", cl.maxEpoch, "The highest card epoch accepted (default 02.00)")
      ->check(CLI::Validator(epochProblem, ""))
      ->type_name("EPOCH");
  status->add_option("--cell", cl.cell, "The number of the supervisor this runs on")
      ->check(CLI::Validator(cellCheck, ""))
      ->type_name("N");
  status->add_flag("-j,--json", cl.status.json, "Write JSON");
  status
      ->add_option("--stream", cl.streamFile,
                   "Also write the Status's full state as an attribute-log capture to FILE (-: "
                   "standard output, the report then going to standard error)")
      ->type_name("FILE|-");
  status
      ->add_option("--textfile", cl.textfile,
                   "Also write the Status's metrics to FILE for a collector of text files")
      ->type_name("FILE");
  status->add_option("cards", cl.status.cards, "The cards to insert, each CARD or CARD=EPOCH")
      ->type_name("CARD[=EPOCH]");

  CLI::App* prefdl = app.add_subcommand("prefdl", "Decode one prefdl record");
  prefdl->add_option("file", cl.prefdl.file, "The record file, - for standard input")
      ->required()
      ->type_name("FILE|-");
  prefdl->add_flag("-j,--json", cl.prefdl.json, "Write JSON");
  ownNotesIs(prefdl, kPrefdlHelp);

  CLI::App* features =
      app.add_subcommand("features", "Show the built-in feature table map of a new Status");
  features->add_flag("-j,--json", cl.features.json, "Write JSON");

  Subcommands commands{status, prefdl, features, {}};
  for (CommandDefinition const& define : registeredCommands()) {
    std::size_t const before = app.get_subcommands({}).size();
    CommandRunner runner = define(app);
    std::vector<CLI::App*> const all = app.get_subcommands({});
    if (all.size() == before + 1) {
      ownNotesIs(all.back(), all.back()->get_footer());
      commands.registered.emplace_back(all.back(), std::move(runner));
    }
  }
  // Each command's own notes first, then the shared ones that apply to it; the tool's help has
  // them all. Set last: a subcommand takes the tool's footer as its own when it is added.
  for (CLI::App* command : app.get_subcommands({})) {
    command->footer(commandFooter(ownNotes(command), insertsCards(command)));
  }
  app.footer(commandFooter("", true));
  return commands;
}

// The options given, as the status subcommand takes them.
StatusOptions statusOptions(CLI::App const& status, CommandLine const& cl) {
  StatusOptions options = cl.status;
  if (status.count("--store")) options.storeDir = cl.storeDir;
  if (status.count("--stream")) options.streamFile = cl.streamFile;
  if (status.count("--textfile")) options.textfile = cl.textfile;
  if (status.count("--variant")) {
    options.variant = HwEpoch::SwiVariantInstance(Kiv::String8(cl.variant));
  }
  if (status.count("--max-epoch")) options.maxHwEpoch = cl.maxEpoch;
  if (status.count("--cell")) options.cellId = cl.cell;
  return options;
}

int dispatch(CLI::App const& app, Subcommands const& commands, CommandLine const& cl) {
  if (app.get_subcommands().empty()) {
    std::string names;
    for (CLI::App const* command : commandsInOrder(app)) {
      names += (names.empty() ? "" : ", ") + command->get_name();
    }
    throw UsageError("a subcommand is required: " + names);
  }
  routeTraces(app.count("--trace") ? std::optional(cl.trace) : std::nullopt);
  applyKernelCmdlineSetting();
  applyToolTableSetting(app.count("--tool-table") ? std::optional(cl.toolTable) : std::nullopt);
  if (app.count("--tool-time-limit")) {
    HwEpoch::toolTimeLimitIs(std::chrono::milliseconds(cl.toolTimeLimitMs));
  }
  // Every subcommand runs on this supervisor: a malformed BRENVO_CELL_ID is refused before any
  // of them builds a Status (card insertion tells this supervisor's card from the other's), unless
  // `status --cell` names the supervisor instead.
  bool const cellGiven = commands.status->parsed() && commands.status->count("--cell");
  if (!cellGiven) checkCellEnvironment();
  if (commands.status->parsed()) return runStatus(statusOptions(*commands.status, cl), std::cout);
  if (commands.prefdl->parsed()) return runPrefdl(cl.prefdl, std::cout);
  for (auto const& [command, runner] : commands.registered) {
    if (command->parsed()) return runner();
  }
  return runFeatures(cl.features, std::cout);
}

// `hwepoch help [COMMAND...]` is `hwepoch [COMMAND...] --help`.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "help") {
    args.erase(args.begin());
    args.emplace_back("--help");
  }
  return args;
}

int run(int argc, char** argv) {
  errorsAsJsonIs(asksForJson(argc, argv));
  CLI::App app("Hardware epochs of a switch's cards and the features the running image restricts",
               "hwepoch");
  CommandLine cl;
  Subcommands const commands = defineCommandLine(app, cl);
  std::vector<std::string> args = arguments(argc, argv);
  // The build writes the manual and the completion with these; they are not for a person.
  if (args.size() == 1 && args.front() == "--man-page") {
    writeManPage(std::cout, app, "hwepoch " HWEPOCH_VERSION, sharedNotes());
    return kExitOk;
  }
  if (args.size() == 1 && args.front() == "--bash-completion") {
    writeBashCompletion(std::cout, app);
    return kExitOk;
  }
  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    app.parse(args);
  } catch (CLI::ParseError const& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usageFailure(e.what());
  }
  try {
    return dispatch(app, commands, cl);
  } catch (UsageError const& e) {
    return usageFailure(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  guardStandardOutput();
  int status = kExitTrouble;
  try {
    status = run(argc, argv);
  } catch (std::exception const& e) {
    reportError(e.what());
  }
  return checkedOutput(status);
}
