/*
 * Collects command definitions and keeps two side tables, keyed by the address of a CLI::App, for
 * the commands that insert cards and the notes commands own. The setters fill these tables, and a
 * lookup for a command never entered gives false or an empty text. Listing order comes from a
 * fixed table of names, with registration playing no part in it.
 */
#include "CommandRegistry.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace HwEpochTool {

std::vector<CommandDefinition>& registeredCommands() {
  // Built on first use, so registrations from any source's static initialisation find it.
  static std::vector<CommandDefinition> commands;
  return commands;
}

CommandRegistration::CommandRegistration(CommandDefinition define) {
  registeredCommands().push_back(std::move(define));
}

namespace {

std::set<CLI::App const*>& cardInserters() {
  static std::set<CLI::App const*> commands;
  return commands;
}

std::map<CLI::App const*, std::string>& notes() {
  static std::map<CLI::App const*, std::string> byCommand;
  return byCommand;
}

constexpr char const* kOrder[] = {"status", "prefdl", "features", "types", "get",
                                  "call",   "log",    "serve",    "follow"};

// The index in kOrder: 0 for "status", 4 for "get". An unlisted name gets 9, the table's length,
// and so sorts behind the listed ones.
std::size_t rank(std::string const& name) {
  return static_cast<std::size_t>(std::find(std::begin(kOrder), std::end(kOrder), name) -
                                  std::begin(kOrder));
}

}  // namespace

void insertsCardsIs(CLI::App const* command) {
  cardInserters().insert(command);
}

bool insertsCards(CLI::App const* command) {
  return cardInserters().count(command) != 0;
}

void ownNotesIs(CLI::App const* command, std::string text) {
  notes()[command] = std::move(text);
}

std::string ownNotes(CLI::App const* command) {
  auto const it = notes().find(command);
  return it == notes().end() ? std::string() : it->second;
}

std::vector<CLI::App const*> commandsInOrder(CLI::App const& app) {
  std::vector<CLI::App const*> commands;
  for (CLI::App const* c : app.get_subcommands({})) {
    if (!c->get_name().empty()) commands.push_back(c);
  }
  // Unlisted commands compare equal, so only a stable sort keeps them in definition order.
  std::stable_sort(commands.begin(), commands.end(), [](CLI::App const* a, CLI::App const* b) {
    return rank(a->get_name()) < rank(b->get_name());
  });
  return commands;
}

}  // namespace HwEpochTool
