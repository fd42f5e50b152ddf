/*
 * Turns the CLI11 description of the tool into help text, a roff manual page and a bash completion
 * script. The three public functions ask commandsInOrder() for the commands, so they list them in
 * the same order. The manual and the completion also read each option through shownOptions(),
 * typeName() and takesValue(), so both agree on what is hidden and what takes a value. Text bound
 * for the manual passes through roff() on its way out, while the completion is collected into an
 * OptionCompletion per application and then printed as shell case branches. Nothing is kept
 * between calls.
 */
#include "HelpPages.h"

#include <sstream>

#include "CommandRegistry.h"

namespace HwEpochTool {

namespace {

// The options a person gives: not the help flag, nor anything hidden.
std::vector<CLI::Option const*> shownOptions(CLI::App const& app) {
  // In CLI11 an empty group name is what marks an option as hidden, so hiding one in its
  // definition also takes it out of the manual and the completion.
  return app.get_options(
      [](CLI::Option const* o) { return !o->get_group().empty() && !o->check_name("--help"); });
}

// A flag expects no items, so its maximum is 0; anything that reads at least one word has a larger
// maximum.
bool takesValue(CLI::Option const& o) {
  return o.get_items_expected_max() != 0;
}

// VALUE stands in when the option has no type name, so a synopsis has a word to print in its
// place.
std::string typeName(CLI::Option const& o) {
  std::string t = o.get_type_name();
  return t.empty() ? "VALUE" : t;
}

// "-j, --json", "--store DIR", or a positional's TYPE.
std::string optionSynopsis(CLI::Option const& o) {
  // A positional has no dashes to show, so its type alone is the synopsis: the file argument of
  // `log` gives "FILE|-".
  if (!o.nonpositional()) return typeName(o);
  std::string names;
  for (std::string const& s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (std::string const& l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  // The type follows the last name only once, and a flag ends with its names, as in "-j, --json".
  return takesValue(o) ? names + " " + typeName(o) : names;
}

// Builds the heading of a command in the manual. For `log`, which has a --json flag and one
// required positional, the result is "hwepoch log [OPTIONS] FILE|-".
std::string usageLine(CLI::App const& command) {
  std::string line = "hwepoch " + command.get_name();
  bool options = false;
  // A separate pass over the options, because "[OPTIONS]" has to come before the positionals
  // whatever order they were defined in.
  for (CLI::Option const* o : shownOptions(command)) {
    if (o->nonpositional()) {
      options = true;
    }
  }
  if (options) line += " [OPTIONS]";
  for (CLI::Option const* o : shownOptions(command)) {
    if (o->nonpositional()) continue;
    std::string t = typeName(*o);
    // Several values are shown by a trailing "...", unless the type name already contains one.
    if (o->get_items_expected_max() > 1 && t.find("...") == std::string::npos) t += "...";
    // Square brackets mark a positional that may be left out.
    line += " " + (o->get_required() ? t : "[" + t + "]");
  }
  return line;
}

// Text for roff: backslashes doubled, a line that would read as a request kept as text.
std::string roff(std::string const& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // roff takes a line that begins with a dot or an apostrophe as a request. The zero-width \& in
    // front makes it ordinary text.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A plain hyphen may be typeset as a different character; \- keeps option names such as
      // --json searchable and fit to copy from the page.
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Notes as roff paragraphs: a paragraph with indented lines (a list of names) keeps its lines.
void writeNotes(std::ostream& out, std::string const& notes) {
  std::istringstream in(notes);
  std::string line;
  std::vector<std::string> paragraph;
  auto flush = [&] {
    // Several blank lines in a row, or a blank last line, reach this with nothing collected and
    // must not write an empty .PP.
    if (paragraph.empty()) return;
    bool preformatted = false;
    // One line that starts with two spaces is enough to switch off filling (.nf) for the whole
    // paragraph; otherwise roff would join its lines.
    for (std::string const& l : paragraph) preformatted = preformatted || l.rfind("  ", 0) == 0;
    out << ".PP\n" << (preformatted ? ".nf\n" : "");
    for (std::string const& l : paragraph) out << roff(l) << '\n';
    out << (preformatted ? ".fi\n" : "");
    paragraph.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
    } else {
      paragraph.push_back(line);
    }
  }
  // The last paragraph usually has no blank line after it, so it is written here.
  flush();
}

void writeOptions(std::ostream& out, CLI::App const& app) {
  for (CLI::Option const* o : shownOptions(app)) {
    // .TP takes the next line as the tag and what follows as the indented body, so the synopsis
    // and the description must stay on separate lines in this order.
    out << ".TP\n.B " << roff(optionSynopsis(*o)) << '\n' << roff(o->get_description()) << '\n';
  }
}

// Changes ASCII letters only and does not depend on the locale; other bytes, including those of
// UTF-8 sequences, pass through.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string words(std::vector<std::string> const& list) {
  std::string text;
  for (std::string const& w : list) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The option names of `app` (short and long) and the completion of the values each one takes.
struct OptionCompletion {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> values;  // names pattern, compgen arguments
};

OptionCompletion completionOf(CLI::App const& app) {
  OptionCompletion completion;
  for (CLI::Option const* o : shownOptions(app)) {
    // Positionals have no name to complete, so they add neither a name nor a value case.
    if (!o->nonpositional()) continue;
    std::vector<std::string> names;
    for (std::string const& s : o->get_snames()) names.push_back("-" + s);
    for (std::string const& l : o->get_lnames()) names.push_back("--" + l);
    completion.names.insert(completion.names.end(), names.begin(), names.end());
    if (!takesValue(*o)) continue;
    std::string pattern;
    // The names are joined as a shell case pattern, so that "-s" and "--store" would become
    // "-s|--store" and share one branch.
    for (std::string const& n : names) pattern += (pattern.empty() ? "" : "|") + n;
    std::string const t = typeName(*o);
    std::string compgen = "-W ''";  // a value to type, nothing to offer
    // The order of these tests matters: a type such as "FILE|-" contains a bar but must complete
    // file names, so the choice test comes last. A type such as "a|b" then becomes the word list
    // "a b".
    if (t.find("DIR") != std::string::npos) {
      compgen = "-d";
    } else if (t.find("FILE") != std::string::npos || t.find("PATH") != std::string::npos) {
      compgen = "-f";
    } else if (t.find('|') != std::string::npos) {
      std::string choices = t;
      for (char& c : choices) {
        if (c == '|') c = ' ';
      }
      compgen = "-W '" + choices + "'";
    }
    completion.values.emplace_back(pattern, compgen);
  }
  return completion;
}

void writeValueCases(std::ostream& out, OptionCompletion const& completion,
                     std::string const& indent) {
  // The return in each branch ends the shell function, so the word after such an option is
  // completed as its value and not also as a command or an option.
  for (auto const& [pattern, compgen] : completion.values) {
    out << indent << pattern << ") COMPREPLY=($(compgen " << compgen
        << " -- \"$cur\")); return ;;\n";
  }
}

}  // namespace

std::string HelpFormatter::make_subcommands(CLI::App const* app, CLI::AppFormatMode) const {
  std::ostringstream out;
  std::vector<CLI::App const*> const commands = commandsInOrder(*app);
  // An application without commands gets no heading, so the help of a single command has no empty
  // "Subcommands:" part.
  if (commands.empty()) return "";
  out << "\nSubcommands:\n";
  for (CLI::App const* c : commands) out << make_subcommand(c);
  // The row for help is written by hand, with the formatter's own column width so that it lines up
  // with the others.
  CLI::detail::format_help(out, "help [COMMAND]", "Show the help of a command, as COMMAND --help",
                           column_width_);
  return out.str();
}

void writeManPage(std::ostream& out, CLI::App const& app, std::string const& version,
                  std::vector<SharedNote> const& notes) {
  out << ".\\\" The hwepoch tool's manual, written by `hwepoch --man-page` from its command line.\n"
      << ".TH HWEPOCH 1 \"\" \"" << roff(version) << "\" \"User Commands\"\n"
      << ".SH NAME\nhwepoch \\- " << roff(app.get_description()) << '\n'
      << ".SH SYNOPSIS\n.B hwepoch\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n"
      << ".br\n.B hwepoch help\n[\\fICOMMAND\\fR]\n"
      << ".SH OPTIONS\nThese go before or after the command.\n";
  writeOptions(out, app);
  out << ".SH COMMANDS\n";
  for (CLI::App const* c : commandsInOrder(app)) {
    // The full stop is added here, so a command's description is to be written without one.
    out << ".SS \"" << roff(usageLine(*c)) << "\"\n" << roff(c->get_description()) << ".\n";
    writeOptions(out, *c);
    std::string const own = ownNotes(c);
    if (!own.empty()) writeNotes(out, own);
    if (insertsCards(c)) {
      // The section names are fixed text, while the sections come from `notes` with their titles
      // in capitals. Renaming such a note means changing this line too.
      out << ".PP\nInserts cards: see TOOL TABLE and ENVIRONMENT.\n";
    }
  }
  for (SharedNote const& note : notes) {
    out << ".SH " << roff(upper(note.title)) << '\n';
    writeNotes(out, note.text);
  }
}

void writeBashCompletion(std::ostream& out, CLI::App const& app) {
  std::vector<CLI::App const*> const commands = commandsInOrder(app);
  // "help" is put in by hand both as a case pattern and as a word to offer, since the loop below
  // adds only what commandsInOrder() returns.
  std::string alternatives = "help";
  std::vector<std::string> names{"help"};
  for (CLI::App const* c : commands) {
    alternatives += "|" + c->get_name();
    names.push_back(c->get_name());
  }
  OptionCompletion const global = completionOf(app);
  out << "# bash completion of hwepoch, written by `hwepoch --bash-completion` from its command "
         "line.\n"
      << "_hwepoch() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in\n"
      << "      " << alternatives << ") command=${COMP_WORDS[i]}; break ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case $prev in\n";
  // The tool's own options are tried before the command is looked at, as they may stand on either
  // side of it.
  writeValueCases(out, global, "    ");
  out << "  esac\n"
      << "  case $command in\n"
      << "    '') COMPREPLY=($(compgen -W '" << words(names) << " " << words(global.names)
      << "' -- \"$cur\")) ;;\n"
      << "    help) COMPREPLY=($(compgen -W '" << words(names) << "' -- \"$cur\")) ;;\n";
  for (CLI::App const* c : commands) {
    OptionCompletion const completion = completionOf(*c);
    out << "    " << c->get_name() << ")\n"
        << "      case $prev in\n";
    // A value option of this command is handled first. Otherwise a word starting with a dash gets
    // option names, and any other word gets file names.
    writeValueCases(out, completion, "        ");
    out << "      esac\n"
        << "      if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W '" << words(completion.names) << " "
        << words(global.names) << "' -- \"$cur\"))\n"
        << "      else\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "      fi ;;\n";
  }
  out << "  esac\n"
      << "}\n"
      << "complete -F _hwepoch hwepoch\n";
}

}  // namespace HwEpochTool
