/*
 * Turns the CLI11 command tree into a bash script. Each subcommand adds its name to the words for
 * an empty command and gets a case branch with its own options. The script takes the first earlier
 * word without a leading dash as the command, which picks the branch.
 */
#include "completion.h"

namespace tarsel::cli {
namespace {

// Each word carries a leading space, so lists join directly. BashCompletion cuts the first one
// with substr(1), which throws on an empty list.
std::string OptionWords(const CLI::App& app) {
  std::string words;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) words += " --" + name;
    for (const std::string& name : option->get_snames()) words += " -" + name;
  }
  return words;
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  std::string commands;
  std::string cases;
  // The empty filter returns every declared subcommand; without an argument only the parsed ones
  // would come back.
  for (const CLI::App* command : app.get_subcommands({})) {
    commands += " " + command->get_name();
    cases +=
        "    " + command->get_name() + ") words=\"" + OptionWords(*command).substr(1) + "\" ;;\n";
  }
  return "# bash completion for tarsel, made by tarsel --bash-completion\n"
         "_tarsel() {\n"
         "  local current=${COMP_WORDS[COMP_CWORD]} command= words i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
         "  done\n"
         "  case $command in\n"
         "    '') words=\"" +
         commands.substr(1) + OptionWords(app) + "\" ;;\n" + cases +
         "  esac\n"
         "  if [[ $current == @* || ( $current != -* && -n $command ) ]]; then\n"
         "    COMPREPLY=($(compgen -f -- \"${current#@}\"))\n"
         "    [[ $current == @* ]] && COMPREPLY=(\"${COMPREPLY[@]/#/@}\")\n"
         "    return\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$current\"))\n"
         "}\n"
         "complete -o filenames -F _tarsel tarsel\n";
}

}  // namespace tarsel::cli
