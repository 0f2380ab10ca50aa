// A bash completion script made from the commands and options the tool
// itself declares, so that it cannot drift from them.
#ifndef TARSEL_CLI_COMPLETION_H
#define TARSEL_CLI_COMPLETION_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace tarsel::cli {

// What the shell offers for the value of an option or a positional argument.
struct Offer {
  enum class Kind {
    kNothing,  // a free value: a number, an address, a text
    kInput,    // a text that may be @FILE: the path after @
    kPath,     // a path
    kNames,    // one of `names`
  };
  Kind kind = Kind::kNothing;
  std::vector<std::string> names;
};

// Options and positionals absent here offer nothing.
using Offers = std::map<const CLI::Option*, Offer>;

std::string BashCompletion(const CLI::App& app, const Offers& offers);

}  // namespace tarsel::cli

#endif
