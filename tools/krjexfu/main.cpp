// krjexfu: lists the Jex link hardware that the library finds, checks description files and
// reports the library's interface version.
#include "commands.h"
#include "common/commandLine.h"
#include "common/console.h"
#include "common/toolOutput.h"
#include "explain/explainCommand.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

using namespace nKrjexfuTool;

int main(int argc, char** argv) {
   prepareConsole();
   useCheckedOutput();
   CLI::App app{"krjexfu: finds the remote PXI controllers and upstream Jex boards of a PXI "
                "system, checks hardware description files and reports the library version.",
                "krjexfu"};
   // CLI11 takes this as exactly one subcommand: a bare `krjexfu` is a parse error, and the
   // dispatch at the end can test the commands in any order.
   app.require_subcommand(1);
   app.fallthrough(false);

   // CLI11 keeps references to the variables bound below and fills them during the parse, so each
   // options struct must live in this scope until its command has run.
   tListOptions list;
   auto* listCommand = app.add_subcommand(
       "list", "List the remote controllers and upstream boards found, with everything the "
               "library's interface answers about each.");
   addSystemOption(*listCommand, list.system);
   listCommand->add_flag("--json", list.json, "Print one JSON document");
   listCommand->add_flag("--tree", list.tree,
                         "Draw the devices as a tree by root bus and slot path");
   // Giving both is a parse error. Without this the run would not fail: runList tests json first
   // and would ignore the tree.
   listCommand->get_option("--json")->excludes("--tree");
   // Both selections are taken as plain text here and turned into the fields of `list` only after
   // the parse, by parseListSelection.
   std::string listSlot;
   std::string listIds;
   listCommand
       ->add_option("-s", listSlot,
                    "Only the devices whose top bridge is at this address, as lspci -s "
                    "selects (hexadecimal; a part left out or * matches any)")
       ->option_text("[[[DOMAIN:]BUS:]DEV][.FN]");
   listCommand
       ->add_option("-d", listIds,
                    "Only the devices whose top bridge has these PCI identifiers, as lspci -d "
                    "selects")
       ->option_text("[VENDOR]:[DEVICE]");

   tCheckOptions check;
   auto* checkCommand = app.add_subcommand(
       "check", "Try description files as each of the five description kinds and say which "
                "kinds accept them, or why not.");
#if defined(_WIN32)
   checkCommand->add_option("FILE", check.files,
                            "Description (INI) files; without them every file of this machine's "
                            "description folders, and which ones the library skips");
#else
   auto* checkFiles = checkCommand->add_option("FILE", check.files, "Description (INI) files");
   auto* checkSystem =
       checkCommand
           ->add_option("--system", check.system,
                        "Check every file of the description folders of this virtual system "
                        "instead, and say which ones the library skips")
           ->option_text("FILE");
   // The files come either from the command line or from the description folders of a virtual
   // system, never from both in one run.
   checkFiles->excludes(checkSystem);
#endif
   checkCommand->add_flag("--json", check.json, "Print one JSON document");
   checkCommand->add_flag("--verbose", check.verbose,
                          "Also show where in the library each status was set");

   tExplainOptions explain;
   auto* explainCommand = addExplainCommand(app, explain);

   tVersionOptions version;
   // Kept apart from version.require, which is set only when the option was really given, so that
   // runVersion can tell a missing range from an empty one.
   std::string require;
   auto* versionCommand = app.add_subcommand(
       "version", "Show the interface version of the library and the oldest it still serves.");
   auto* requireOption =
       versionCommand
           ->add_option("--require", require,
                        "Check a range of versions (0x0E00C000 or decimal) against the installed "
                        "one; NEWEST defaults to 0xFFFFFFFF")
           ->option_text("OLDEST[:NEWEST]");
   versionCommand->add_flag("--json", version.json, "Print one JSON document");

   bool codesJson = false;
   auto* codesCommand = app.add_subcommand(
       "codes", "Show every status code the library can report and its meaning.");
   codesCommand->add_flag("--json", codesJson, "Print one JSON document");
   std::string codeAsked;
   auto* codeOption = codesCommand->add_option(
       "CODE", codeAsked, "Only this code (decimal, e.g. -313322), with the limits that give it");

   tPciOptions pci;
   CLI::App* pciCommand = addPciCommand(app, pci);
   tDrawOptions draw;
   CLI::App* drawCommand = addDrawCommand(app, draw);

   // `words` holds pointers into the strings of `arguments`, so that vector must stay alive and
   // unchanged until the parse is over; adding to it could move the strings and leave the pointers
   // dangling.
   std::vector<std::string> arguments = utf8Arguments(argc, argv);
   std::vector<char*> words;
   for (auto& a : arguments) {
      words.push_back(a.data());
   }
   // Ends the array with a null pointer as argv does. The count given to the parser is that of
   // `arguments` and leaves it out: `krjexfu list --json` makes three arguments and four entries
   // here.
   words.push_back(nullptr);
   // Registered after the argument list is built but still before the parse, which is the order
   // that matters: a subcommand added after parseCommandLine would not be recognised.
   tGatherOptions gather;
   auto* gatherCommand = app.add_subcommand(
       "gather", "Record the machine as the library sees it into a folder that replays it "
                 "anywhere: DIR/system.json and the description files.");
   gatherCommand
       ->add_option("-o,--output", gather.output,
                    "Folder to write; an existing one is refused unless --force (draw -o, one "
                    "file, replaces it)")
       ->option_text("DIR")
       ->required();
   gatherCommand->add_flag("--force", gather.force, "Replace DIR when it exists");
#if !defined(_WIN32)
   gatherCommand
       ->add_option("--system", gather.system,
                    "Virtual system file to record instead of KRJEXFU_SYSTEM or the machine as "
                    "it is")
       ->option_text("FILE");
#endif

   // A status of 0 or more ends the run here, before any command has started; a negative one means
   // that the line was parsed and the dispatch below may go on.
   if (int status = parseCommandLine(app, int(arguments.size()), words.data()); status >= 0) {
      return finishOutput(status);
   }

   // Text for a terminal shows the control characters in names escaped; a JSON document escapes
   // them itself, and the picture of draw is SVG.
   const bool json =
       (listCommand->parsed() && list.json) || (checkCommand->parsed() && check.json) ||
       (explainCommand->parsed() && explain.json) || (versionCommand->parsed() && version.json) ||
       (codesCommand->parsed() && codesJson) || (pciCommand->parsed() && pci.json);
   // Has to come before the dispatch, so that the setting is in place when a command writes its
   // first name.
   if (!json && !drawCommand->parsed()) {
      escapeTextOutput();
   }

   if (listCommand->parsed()) {
      // A selection that cannot be parsed ends the run as a usage error before any system is
      // loaded.
      if (!parseListSelection(listSlot, listIds, list)) {
         return kExitUsage;
      }
      return finishOutput(runList(list));
   }
   if (checkCommand->parsed()) {
      return finishOutput(runCheck(check));
   }
   if (explainCommand->parsed()) {
      return finishOutput(runExplain(explain));
   }
   if (versionCommand->parsed()) {
      if (requireOption->count() > 0) {
         version.require = require;
      }
      return finishOutput(runVersion(version));
   }
   if (gatherCommand->parsed()) {
      return finishOutput(runGather(gather));
   }
   if (codesCommand->parsed()) {
      // The option's count decides, not the text: `codes` alone passes nullopt, while an empty
      // argument still reaches runCodes as a code that was asked for.
      return finishOutput(runCodes(codesJson, codeOption->count() > 0
                                                  ? std::optional<std::string>(codeAsked)
                                                  : std::nullopt));
   }
   if (pciCommand->parsed()) {
      return finishOutput(runPci(pci));
   }
   if (drawCommand->parsed()) {
      return finishOutput(runDraw(draw));
   }
   // A parsed line names one subcommand, so this is reached only when a subcommand is registered
   // above without a branch of its own here; a new command needs both.
   std::cerr << app.help();
   return kExitUsage;
}
