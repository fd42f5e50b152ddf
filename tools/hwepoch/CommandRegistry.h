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
// Ownership: the registry holds the functions for the life of the process. Threads: start-up and
// the tool's one thread.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

namespace HwEpochTool {

using CommandRunner = std::function<int()>;
using CommandDefinition = std::function<CommandRunner(CLI::App& app)>;

struct CommandRegistration {
  explicit CommandRegistration(CommandDefinition define);
};

// The registered definitions, in registration order.
std::vector<CommandDefinition>& registeredCommands();

}  // namespace HwEpochTool
