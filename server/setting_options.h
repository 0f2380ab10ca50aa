// The settings table's flags on a subcommand: serve and check take the
// same ones, read by the same parser as the config file.
#ifndef TARSEL_SERVER_SETTING_OPTIONS_H
#define TARSEL_SERVER_SETTING_OPTIONS_H

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "settings.h"

namespace tarsel::server {

class SettingOptions {
 public:
  explicit SettingOptions(CLI::App* command);
  // CLI11 holds references into the values.
  SettingOptions(const SettingOptions&) = delete;
  SettingOptions& operator=(const SettingOptions&) = delete;

  // After parsing: the flags given, into `settings`; `given` says for each
  // setting whether a flag set it, so that the config file leaves it alone.
  Status Apply(Settings* settings, std::map<std::string, bool>* given) const;

 private:
  const std::vector<SettingFlag> flags_;
  // Strings here, checked by ApplySetting, so that flags and the config
  // file share one parser.
  std::vector<std::vector<std::string>> values_;
  std::vector<CLI::Option*> options_;
};

}  // namespace tarsel::server

#endif
