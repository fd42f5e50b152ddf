// The tool's help in its three forms, all written from the command line as defined (main.cpp and
// CommandRegistry.h), so that none of them can name an option the others lack:
//   - `--help` of the tool and of each command (CLI11's own, with the commands listed in
//     commandsInOrder() by the formatter here);
//   - the man page hwepoch(1): every command with its options and its own notes, then the notes
//     every command shares, once;
//   - the bash completion: the commands, each command's options, and the values the options take
//     (folders for DIR, files for FILE and PATH, the listed words for a choice).
// The build writes the last two by running the tool (`hwepoch --man-page`,
// `hwepoch --bash-completion`, both left out of the help) and installs them under share/.
//
// Ownership: reads the application only. Threads: the tool's one thread.
#pragma once

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace HwEpochTool {

// A note every command that it applies to shares: its footer gets it after its own notes, and
// the man page shows it once, under its title.
struct SharedNote {
  std::string title;  // the man page's section title
  std::string text;
};

// Lists the commands in commandsInOrder(), one line each.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_subcommands(CLI::App const* app, CLI::AppFormatMode mode) const override;
};

void writeManPage(std::ostream& out, CLI::App const& app, std::string const& version,
                  std::vector<SharedNote> const& notes);
void writeBashCompletion(std::ostream& out, CLI::App const& app);

}  // namespace HwEpochTool
