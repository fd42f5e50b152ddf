// Subcommands that live in a source of their own and register themselves at start-up.
//
// A source defines one static `CommandRegistration` whose function adds the subcommand (with its
// options) to the application and returns the function that runs it once it was parsed. main.cpp
// defines the registered commands after its own, in the order of registration; a runner returns
// an exit status (ToolError.h) and throws UsageError or InputError as the built-in commands do;
// any other message it writes to standard error goes through reportError (ToolError.h), so that
// it comes as JSON when the caller asked for --json, and its report must be written to
// std::cout, whose failed writes main reports.
//
//   namespace {
//   HwEpochTool::CommandRegistration const types([](CLI::App& app) {
//     auto options = std::make_shared<TypesOptions>();
//     CLI::App* cmd = app.add_subcommand("types", "List the registered types");
//     cmd->add_flag("--json", options->json, "Write JSON");
//     return [options] { return runTypes(*options, std::cout); };
//   });
//   }
//
// The help, the man page and the bash completion (HelpPages.h) are all written from the commands
// as defined here: a command's options and their texts, its own notes (its footer when it is
// defined), whether it inserts cards (insertsCardsIs: its help then also explains the tool
// table and the settings card insertion reads), and its place in the listing (commandsInOrder).
//
// Ownership: the registry holds the functions for the life of the process. Threads: start-up and
// the tool's one thread.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace HwEpochTool {

using CommandRunner = std::function<int()>;
using CommandDefinition = std::function<CommandRunner(CLI::App& app)>;

struct CommandRegistration {
  explicit CommandRegistration(CommandDefinition define);
};

// The registered definitions, in registration order.
std::vector<CommandDefinition>& registeredCommands();

// Marks a command whose run inserts cards into a Status (it reads a store, and may read the
// hardware through the tool table). Call from its definition.
void insertsCardsIs(CLI::App const* command);
bool insertsCards(CLI::App const* command);

// A command's own notes, kept apart from the notes every command shares (which its footer gets
// as well): the man page writes the shared ones once.
void ownNotesIs(CLI::App const* command, std::string notes);
std::string ownNotes(CLI::App const* command);

// The commands of `app` in the order a person meets them: the status and the records first, the
// registry, the generic interface, captures, then serving and following. A command this order
// does not know comes last, in definition order.
std::vector<CLI::App const*> commandsInOrder(CLI::App const& app);

}  // namespace HwEpochTool
