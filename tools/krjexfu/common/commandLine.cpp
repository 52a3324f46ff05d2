/*
 * Wraps the CLI11 parser so that help and usage errors come out in the tool's own words.
 * parseCommandLine first sets up help, then reads argv itself to settle missing or mistyped
 * commands, the help command and flags written with a value. Only then does the parser run, and
 * its exceptions become help on standard output or a usage error on standard error. The commands
 * must be registered before that call, since it hands its formatter and help flag to those it
 * finds.
 */
#include "common/commandLine.h"

#include "commands.h"
#include "common/console.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <sstream>

#ifndef KRJEXFU_TOOL_VERSION
// A build that sets no version still compiles, and --version then prints "krjexfu unknown".
#define KRJEXFU_TOOL_VERSION "unknown"
#endif

namespace nKrjexfuTool {

namespace {

// Without a filter this CLI11 call returns only the commands already parsed; a filter that accepts
// everything gives the registered ones, which are needed before parsing as well.
std::vector<CLI::App*> allCommands(CLI::App& app) {
   return app.get_subcommands([](CLI::App*) { return true; });
}

// The match is exact, including case. Null sends parseCommandLine to unknownCommand.
CLI::App* findCommand(CLI::App& app, const std::string& name) {
   for (auto* command : allCommands(app)) {
      if (command->get_name() == name) {
         return command;
      }
   }
   return nullptr;
}

std::string commandNames(CLI::App& app) {
   std::string names;
   for (auto* command : allCommands(app)) {
      names += (names.empty() ? "" : ", ") + command->get_name();
   }
   return names;
}

// Names the likely command if there is one, else lists them all. The empty second argument of
// usageError points the user to the general help.
int unknownCommand(CLI::App& app, const std::string& word) {
   std::vector<std::string> names;
   for (auto* command : allCommands(app)) {
      names.push_back(command->get_name());
   }
   std::string message = "unknown command '" + word + "'";
   std::string nearest = nearestName(word, names);
   if (!nearest.empty()) {
      message += "; did you mean '" + nearest + "'?";
   } else {
      message += "; the commands are " + commandNames(app);
   }
   return usageError(message, "");
}

int printHelp(std::string text) {
   // The parser's word for a command, in the one place its formatter does not let us choose.
   for (size_t at = 0; (at = text.find("\nSubcommands:\n", at)) != std::string::npos;) {
      // 14 is the length of the text sought, both line breaks included. The search resumes at the
      // replaced spot and moves on, as the new heading does not contain the old one.
      text.replace(at, 14, "\nCommands:\n");
   }
   std::cout << wrapText(text, outputWidth());
   return kExitSuccess;
}

// Where a continued line of `line` starts: after the first run of two or more blanks that
// follows the line's first word, or at the line's indentation.
size_t hangingIndent(const std::string& line, size_t width) {
   size_t indent = line.find_first_not_of(' ');
   if (indent == std::string::npos) {
      return 0;
   }
   // The search starts behind the indentation, which would otherwise count as the gap. In "
   // --json   Print" the indentation is 2, the gap starts at 8 and the text at 11, so continued
   // lines start at column 11.
   size_t gap = line.find("  ", indent);
   size_t text = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
   size_t chosen = text != std::string::npos ? text : indent;
   // A column too far to the right would leave no room for the text.
   return chosen + kNarrowestWidth / 2 > width ? indent : chosen;
}

// Adds no line break after the last piece; wrapText does that.
void wrapLine(const std::string& line, size_t width, std::string& out) {
   if (line.size() <= width) {
      out += line;
      return;
   }
   size_t indent = hangingIndent(line, width);
   std::string rest = line;
   bool first = true;
   while (rest.size() > width) {
      // Break at the last blank that fits, but never inside the indentation or the first
      // column.
      size_t floor = first ? indent : indent + 1;
      // The search includes the position at width itself: a blank there leaves exactly width
      // characters in front of it.
      size_t at = rest.rfind(' ', width);
      if (at == std::string::npos || at < floor) {
         // No usable blank fits, so the line runs over to the next blank. A long word such as a
         // path is never split.
         at = rest.find(' ', width);
         if (at == std::string::npos) {
            break;
         }
      }
      // Blanks before the break are dropped, so no printed piece ends in them.
      size_t end = rest.find_last_not_of(' ', at);
      out += rest.substr(0, end == std::string::npos ? 0 : end + 1) + "\n";
      size_t next = rest.find_first_not_of(' ', at);
      if (next == std::string::npos) {
         rest.clear();
         break;
      }
      // The indentation is put in before the next round, so that it counts towards the width of
      // the continued line.
      rest = std::string(indent, ' ') + rest.substr(next);
      first = false;
   }
   out += rest;
}

// The options of `command` by every name they answer to ("--json", "-s").
std::vector<std::string> optionNames(const CLI::App& command) {
   // CLI11 keeps the names without dashes. They are put back here because nearestName compares
   // them with the word as it was typed.
   std::vector<std::string> names;
   for (const CLI::Option* option : command.get_options()) {
      for (const auto& name : option->get_lnames()) {
         names.push_back("--" + name);
      }
      for (const auto& name : option->get_snames()) {
         names.push_back("-" + name);
      }
   }
   return names;
}

// An option of `command` by the name the parser gave it in a message ("--output", "FILE").
const CLI::Option* findOption(const CLI::App& command, const std::string& name) {
   for (const CLI::Option* option : command.get_options()) {
      // get_name gives a single name, while check_name also knows the others: "-h" finds the
      // option that is shown as "--help".
      if (option->get_name() == name || option->check_name(name)) {
         return option;
      }
   }
   return nullptr;
}

// How the help writes the option: "--output DIR", "FILE".
std::string optionUsage(const CLI::App& command, const std::string& name) {
   const CLI::Option* option = findOption(command, name);
   if (option == nullptr) {
      return name;
   }
   std::string shown = option->get_name();
   if (option->get_positional()) {
      return shown;
   }
   // The option text comes first, so "--system" becomes "--system FILE". An option that takes a
   // value but has no such text gets VALUE, and a flag stays bare.
   if (!option->get_option_text().empty()) {
      shown += " " + option->get_option_text();
   } else if (option->get_type_size() != 0) {
      shown += " VALUE";
   }
   return shown;
}

// The parser's complaint in the tool's words.
std::string usageMessage(const CLI::ParseError& error, CLI::App& command) {
   // The exception's type picks the case, and its text is then cut at phrases of the parser. When
   // a phrase is not found, control falls through to the end and the parser's own words are used.
   const std::string what = error.what();
   if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      const std::vector<std::string> extras = command.remaining();
      const std::string word = extras.empty() ? what : extras.front();
      // A lone "-" and a negative number such as "-5" are reported as arguments, not as unknown
      // options. The cast is needed because isdigit is undefined for negative char values.
      if (word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]))) {
         // The value is cut off before the comparison, so "--jsn=3" is looked up as "--jsn".
         const std::string name = word.substr(0, word.find('='));
         std::string message = "unknown option '" + name + "'";
         // A one-letter option is too short to guess another from.
         const std::string nearest =
             name.size() <= 2 ? std::string() : nearestName(name, optionNames(command));
         return nearest.empty() ? message : message + "; did you mean '" + nearest + "'?";
      }
      return "unexpected argument '" + word + "'";
   }
   if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
      // Only the top-level app has no parent, so what is missing there is the command itself.
      if (command.get_parent() == nullptr) {
         return "no command given; the commands are " + commandNames(command);
      }
      const size_t at = what.find(" is required");
      if (at != std::string::npos) {
         return "missing " + optionUsage(command, what.substr(0, at));
      }
   }
   if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      const size_t at = what.find(": ");
      // Gives, for example, "option --system needs a value: --system FILE". Other mismatches, such
      // as too many values, keep the parser's words.
      if (at != std::string::npos && what.find("missing") != std::string::npos) {
         const std::string name = what.substr(0, at);
         return "option " + name + " needs a value: " + optionUsage(command, name);
      }
   }
   if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
      const size_t at = what.find(" excludes ");
      if (at != std::string::npos) {
         // 10 is the length of " excludes " with both blanks, so the second part starts at the
         // other option's name.
         return what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be used together";
      }
   }
   // Anything else in the parser's words, as a sentence of the tool's messages.
   std::string message = what;
   if (!message.empty()) {
      message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
   }
   return message;
}

// The help as the tool words it: an option's value and what it may not be used with, without
// the parser's labels.
class cHelpFormatter : public CLI::Formatter {
public:
   // The result goes straight behind the option's name, hence the leading blank. An option with
   // the text FILE that excludes --json gives " FILE (not with --json)".
   std::string make_option_opts(const CLI::Option* option) const override {
      std::string text;
      if (!option->get_option_text().empty()) {
         text += " " + option->get_option_text();
      } else if (option->get_type_size() != 0 && !option->get_type_name().empty()) {
         text += " " + get_label(option->get_type_name());
      }
      if (!option->get_excludes().empty()) {
         text += " (not with";
         for (const CLI::Option* other : option->get_excludes()) {
            text += " " + other->get_name();
         }
         text += ")";
      }
      return text;
   }
};

// A flag written with a value ("--json=3"), which the parser would take as true or false: the
// message, or "" when every flag of the command line stands alone. Options after "--" are
// arguments.
std::string flagGivenValue(CLI::App& command, int argc, char** argv) {
   for (int i = 1; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "--") {
         break;
      }
      const size_t equals = word.find('=');
      // Only words that begin with "--" and have a name before the "=" are looked at; in "--=x"
      // the sign is at position 2 and the word is left to the parser.
      if (word.rfind("--", 0) != 0 || equals == std::string::npos || equals <= 2) {
         continue;
      }
      const std::string name = word.substr(0, equals);
      for (const CLI::Option* option : command.get_options()) {
         // An expected maximum of zero marks a flag. Options that take a value pass, since
         // "--system=FILE" is a regular way to write one.
         if (!option->get_positional() && option->check_name(name) &&
             option->get_expected_max() == 0) {
            return "option " + name + " takes no value";
         }
      }
   }
   return "";
}

} // namespace

// With "check" the hint reads 'krjexfu check --help', with empty text 'krjexfu --help'. Returning
// the status lets callers report and leave in one statement.
int usageError(const std::string& message, const std::string& helpFor) {
   std::cerr << "krjexfu: " << message << "\n"
             << "Try 'krjexfu " << (helpFor.empty() ? "" : helpFor + " ") << "--help' for more "
             << "information.\n";
   return kExitUsage;
}

std::string wrapText(const std::string& text, size_t width) {
   std::string out;
   std::istringstream lines(text);
   std::string line;
   while (std::getline(lines, line)) {
      wrapLine(line, width, out);
      out += "\n";
   }
   // The loop ends each line with a line break, so the last one is taken off again when the text
   // had none.
   if (!text.empty() && text.back() != '\n' && !out.empty()) {
      out.pop_back();
   }
   return out;
}

// The allowed distance grows with the word: 1 for up to three letters, 2 from four on. The start
// value is one above it, so a name at the limit still counts: "chekc" finds "check" at distance 1.
// Among equally close names the first in the list wins.
std::string nearestName(const std::string& word, const std::vector<std::string>& names) {
   std::string best;
   size_t bestDistance = std::max<size_t>(1, std::min<size_t>(2, word.size() / 2)) + 1;
   for (const auto& name : names) {
      // Optimal string alignment distance: insertions, deletions, substitutions and swaps of
      // two neighbouring letters each cost one.
      size_t rows = word.size() + 1;
      size_t columns = name.size() + 1;
      // Cell (i, j) holds the distance between the first i letters of the word and the first j of
      // the name, stored row by row. The first row and column are the distances to empty text.
      std::vector<size_t> d(rows * columns);
      for (size_t i = 0; i < rows; ++i) {
         d[i * columns] = i;
      }
      for (size_t j = 0; j < columns; ++j) {
         d[j] = j;
      }
      for (size_t i = 1; i < rows; ++i) {
         for (size_t j = 1; j < columns; ++j) {
            size_t cost = word[i - 1] == name[j - 1] ? 0 : 1;
            // In order: a letter of the word dropped, a letter of the name added, and both taken,
            // free when they are equal.
            size_t v = std::min({d[(i - 1) * columns + j] + 1, d[i * columns + j - 1] + 1,
                                 d[(i - 1) * columns + j - 1] + cost});
            // A swap needs two letters on each side and builds on the cell two rows up and two
            // columns back.
            if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
               v = std::min(v, d[(i - 2) * columns + j - 2] + 1);
            }
            d[i * columns + j] = v;
         }
      }
      size_t distance = d[rows * columns - 1];
      if (distance < bestDistance) {
         bestDistance = distance;
         best = name;
      }
   }
   return best;
}

void addSystemOption(CLI::App& command, std::string& system) {
#if !defined(_WIN32)
   // The option writes into the caller's string during the parse, so the string must outlive it.
   // The text FILE also serves optionUsage in error messages.
   command
       .add_option("--system", system,
                   "Virtual system file to load; without it KRJEXFU_SYSTEM or the machine as it is")
       ->option_text("FILE");
#else
   (void)command;
   (void)system;
#endif
}

int parseCommandLine(CLI::App& app, int argc, char** argv) {
   app.set_version_flag("--version", std::string("krjexfu ") + KRJEXFU_TOOL_VERSION,
                        "Show the version of the tool and exit");
   auto formatter = std::make_shared<cHelpFormatter>();
   formatter->label("SUBCOMMAND", "COMMAND");
   formatter->label("SUBCOMMANDS", "COMMANDS");
   formatter->label("Positionals", "Arguments");
   app.formatter(formatter);
   for (auto* command : allCommands(app)) {
      // A command takes over its parent's formatter only when it is created, so those registered
      // earlier get it here. The help command is added after the app is set up and inherits both
      // formatter and help flag.
      command->formatter(formatter);
      command->set_help_flag("-h,--help", "Show this help and exit");
   }
   app.set_help_flag("-h,--help", "Show this help and exit");
   app.footer("Exit status: 0 success, 1 the library reported an error, 2 bad usage.\n"
              "Run 'krjexfu help COMMAND' for the options of one command.");

   // Static because the option keeps a reference to it, and the app lives on in the caller after
   // this function returns.
   static std::string topic; // read from argv below; the option only documents it
   auto* help = app.add_subcommand("help", "Show this help, or the help of one command.");
   help->add_option("COMMAND", topic, "The command to show the help of");

   // The first word names the command; the parser alone would call a mistyped one a missing
   // command.
   if (argc < 2) {
      return usageError("no command given; the commands are " + commandNames(app), "");
   }
   // An empty word has no leading dash, so it too is answered as an unknown command.
   if (argv[1][0] != '-' && findCommand(app, argv[1]) == nullptr) {
      return unknownCommand(app, argv[1]);
   }
   if (std::string(argv[1]) == "help") {
      if (argc == 2) {
         return printHelp(app.help());
      }
      // argv[2] is looked up only when it is the last word; more words are refused before the
      // result is used.
      CLI::App* command = argc == 3 ? findCommand(app, argv[2]) : nullptr;
      if (argc > 3) {
         return usageError("help takes one command at most", "help");
      }
      if (command == nullptr) {
         // A word with a dash, as in "help --help", shows the help of the help command itself.
         return argv[2][0] == '-' ? printHelp(help->help("krjexfu")) : unknownCommand(app, argv[2]);
      }
      return printHelp(command->help("krjexfu"));
   }

   // A leading option such as "--version" has no command, so flags are then checked against the
   // app's own options. An unknown command word has already been answered above.
   CLI::App* chosen = argv[1][0] != '-' ? findCommand(app, argv[1]) : nullptr;
   if (const std::string message = flagGivenValue(chosen != nullptr ? *chosen : app, argc, argv);
       !message.empty()) {
      return usageError(message, chosen != nullptr ? chosen->get_name() : "");
   }

   try {
      // The parse fills the option variables bound to the app. The help and version exceptions
      // derive from ParseError, so they must be caught before it, or a request for help would end
      // as a usage error.
      app.parse(argc, argv);
   } catch (const CLI::CallForHelp&) {
      // app.help() passes on to the command that was parsed, so "krjexfu check --help" shows the
      // help of check.
      return printHelp(app.help());
   } catch (const CLI::CallForAllHelp&) {
      return printHelp(app.help("", CLI::AppFormatMode::All));
   } catch (const CLI::CallForVersion& e) {
      std::cout << e.what() << "\n";
      return kExitSuccess;
   } catch (const CLI::ParseError& e) {
      // The command that the parser had reached supplies the options for the message and the name
      // for the hint; if it had reached none, the app stands in and the hint is general.
      CLI::App* parsed = &app;
      std::string command;
      for (auto* sub : allCommands(app)) {
         if (sub->parsed()) {
            parsed = sub;
            command = sub->get_name();
         }
      }
      return usageError(usageMessage(e, *parsed), command);
   }

   return -1;
}

} // namespace nKrjexfuTool
