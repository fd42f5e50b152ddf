#include "CommandRegistry.h"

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

}  // namespace HwEpochTool
