/*
 * Builds the text of a bash completion script from a declared command tree. BashCompletion writes
 * a shell function whose case arms map keys such as COMMAND:OPTION to an offer word, then appends
 * a fixed block of bash that looks words up in it. The key forms and offer words are agreed
 * between the C++ code and that bash text, so a change to one needs the same change in the other.
 */
#include "completion.h"

namespace tarsel::cli {
namespace {

// In single quotes for bash.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // Bash knows no escape inside single quotes, so a quote ends the string, adds an escaped quote
  // and opens the string again: a'b becomes 'a'\''b'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Joined(const std::vector<std::string>& words, const std::string& separator) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : separator) + word;
  return joined;
}

std::string OfferWord(const Offer& offer) {
  switch (offer.kind) {
    case Offer::Kind::kInput:
      return "input";
    case Offer::Kind::kPath:
      return "path";
    case Offer::Kind::kNames:
      // The bash side hands this list to compgen -W, which splits it at blanks, so a name must not
      // contain one.
      return "names:" + Joined(offer.names, " ");
    case Offer::Kind::kNothing:
      break;
  }
  return "none";
}

// The bars stand outside the quotes, so each key is a literal alternative: x:--out and x:-o with a
// path give 'x:--out'|'x:-o') offer='path' ;;. An empty key list would leave a bare parenthesis
// that bash cannot parse.
std::string Arm(const std::vector<std::string>& keys, const Offer& offer) {
  std::vector<std::string> quoted;
  for (const std::string& key : keys) quoted.push_back(Quoted(key));
  return "    " + Joined(quoted, "|") + ") offer=" + Quoted(OfferWord(offer)) + " ;;\n";
}

// The `case` arms of one command ("" for the tool itself): each option that
// takes a value, each positional by its place, and "-" for the option names.
std::string Arms(const std::string& command, const CLI::App& app, const Offers& offers) {
  std::string arms;
  std::vector<std::string> optionNames;
  int positional = 0;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    const auto found = offers.find(option);
    // A value option without an offer still gets an arm, saying none: the bash side takes a
    // successful lookup to mean that the next word is the option's value.
    const Offer offer = found == offers.end() ? Offer{} : found->second;
    if (!option->nonpositional()) {
      arms += Arm({command + ":#" + std::to_string(positional++)}, offer);
      continue;
    }
    std::vector<std::string> keys;
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : names) {
      optionNames.push_back(name);
      keys.push_back(command + ":" + name);
    }
    // A flag expects no items and gets no arm, so its lookup fails and the word after it is read
    // on its own.
    if (option->get_items_expected_max() > 0) arms += Arm(keys, offer);
  }
  return arms + Arm({command + ":-"}, Offer{Offer::Kind::kNames, optionNames});
}

// The lookups set offer, which bash's dynamic scoping makes the local of _tarsel. For tarsel sign
// --sign-method SM the cursor is on word 3: word 1 becomes the command, word 2 is looked up as
// sign:--sign-method and, failing that, as :--sign-method, and since it stands just before the
// cursor its offer is kept for SM.
constexpr char kFunctions[] = R"bash(
# Bash splits a word at @, : and =; COMP_LINE shows which pieces were one word.
_tarsel_join_words() {
  local line=${COMP_LINE:0:COMP_POINT} rest i
  words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    rest=${line#"${line%%[![:space:]]*}"}
    if ((i > 0)) && [[ $rest == "$line" ]]; then
      words[-1]+=${COMP_WORDS[i]}
    else
      words+=("${COMP_WORDS[i]}")
    fi
    line=${rest#"${COMP_WORDS[i]}"}
  done
  cword=$((${#words[@]} - 1))
}

_tarsel() {
  local words cword command= positional=0 offer inValue= value current prefix= lead keep i
  _tarsel_join_words
  # The command is the first word that is neither an option nor an option's value.
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --|-?*=*) ;;
      -?*)
        if _tarsel_offer "$command:${words[i]}" || _tarsel_offer ":${words[i]}"; then
          ((i + 1 == cword)) && inValue=1 value=$offer
          ((i++))
        fi ;;
      *) if [[ -z $command ]]; then command=${words[i]}; else ((positional++)); fi ;;
    esac
  done
  current=${words[cword]}
  offer=none
  if [[ -n $inValue ]]; then
    offer=$value
  elif [[ $current == -?*=* ]]; then
    prefix=${current%%=*}=
    _tarsel_offer "$command:${current%%=*}" || _tarsel_offer ":${current%%=*}"
    current=${current#*=}
  elif [[ $current == -* ]]; then
    _tarsel_offer "$command:-"
  else
    _tarsel_offer "$command:#$positional"
  fi
  COMPREPLY=()
  case $offer in
    path) mapfile -t COMPREPLY < <(compgen -f -- "$current") ;;
    input)
      # Readline cannot tell that @DIR is a directory: its slash is added here.
      if [[ $current == @* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "${current#@}")
        for i in "${!COMPREPLY[@]}"; do
          if [[ -d ${COMPREPLY[i]} ]]; then COMPREPLY[i]+=/; compopt -o nospace 2>/dev/null; fi
          COMPREPLY[i]=@${COMPREPLY[i]}
        done
      fi ;;
    names:*) mapfile -t COMPREPLY < <(compgen -W "${offer#names:}" -- "$current") ;;
  esac
  if [[ $offer == path || $offer == input ]]; then compopt -o filenames 2>/dev/null; fi
  # Readline replaces only what follows the word's last break character (an @
  # there included), so the replies lose what comes before it.
  current=${words[cword]}
  keep=${#current}
  while ((keep > 0)) && [[ $COMP_WORDBREAKS != *"${current:keep-1:1}"* ]]; do ((keep--)); done
  if ((keep > 0)) && [[ ${current:keep-1:1} == @ ]]; then ((keep--)); fi
  lead=${current:0:keep}
  COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
  COMPREPLY=("${COMPREPLY[@]#"$lead"}")
}
complete -F _tarsel tarsel
)bash";

}  // namespace

std::string BashCompletion(const CLI::App& app, const Offers& offers) {
  std::vector<std::string> commands;
  std::string arms = Arms("", app, offers);
  // The empty filter gives every declared subcommand; a call without an argument gives those found
  // by a parse.
  for (const CLI::App* command : app.get_subcommands({})) {
    commands.push_back(command->get_name());
    arms += Arms(command->get_name(), *command, offers);
  }
  // Bash runs the first arm that matches, so a positional declared on the tool itself would have
  // its own :#0 arm win over this one.
  arms += Arm({":#0"}, Offer{Offer::Kind::kNames, commands});
  return "# bash completion for tarsel, made by tarsel --bash-completion\n"
         "# The offer for COMMAND:OPTION or COMMAND:#N, the command's Nth positional\n"
         "# (the tool's #0 is the command): none, input (@FILE), path or names:WORDS.\n"
         "# Fails for a flag and for what the command does not declare.\n"
         "_tarsel_offer() {\n"
         "  case $1 in\n" +
         arms +
         "    *) return 1 ;;\n"
         "  esac\n"
         "}\n" +
         kFunctions;
}

}  // namespace tarsel::cli
