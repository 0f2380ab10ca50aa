/*
 * Registers the settings table's flags with CLI11 and, after parsing, passes the given ones to
 * ApplySetting as text. flags_, values_ and options_ run in parallel, so index i is the same
 * setting in all three. values_ gets its full size before registration because CLI11 keeps
 * references to its elements.
 */
#include "setting_options.h"

namespace tarsel::server {

SettingOptions::SettingOptions(CLI::App* command) : flags_(SettingFlags()), values_(flags_.size()) {
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const SettingFlag& flag = flags_[i];
    const std::string name = std::string("--") + flag.name;
    switch (flag.form) {
      case FlagForm::kValue:
        options_.push_back(command->add_option(name, values_[i].emplace_back(), flag.help));
        break;
      case FlagForm::kRepeatable:
        options_.push_back(command->add_option(name, values_[i], flag.help));
        break;
      case FlagForm::kNegated:
        // The flag takes no argument, so the text is fixed here: --no-request-log applies
        // request-log with "false", and only when Apply finds it given.
        values_[i] = {"false"};
        options_.push_back(command->add_flag(std::string("--no-") + flag.name, flag.help));
        break;
      case FlagForm::kSwitch:
        values_[i] = {"true"};
        options_.push_back(command->add_flag(name, flag.help));
        break;
    }
  }
}

Status SettingOptions::Apply(Settings* settings, std::map<std::string, bool>* given) const {
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const bool present = options_[i]->count() > 0;
    (*given)[flags_[i].name] = present;
    if (!present) continue;
    for (const std::string& value : values_[i]) {
      if (Status applied = ApplySetting(flags_[i].name, value, settings); !applied.ok()) {
        return applied;
      }
    }
  }
  return Ok();
}

}  // namespace tarsel::server
