/*
 * Turns a subcommand's options into a request and the result into an answer. The methods that
 * declare inputs each append a slot and register a CLI11 option that writes into it; after
 * parsing, Prepare reads the slots into Arguments, and Run hands those to the action and shapes
 * what comes back. An action finds its inputs by position, so the order of the declarations is
 * part of each command's contract. Prepare has to come before Run, since it sets up the file that
 * a file operation writes to.
 */
#include "command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base64.h"

namespace tarsel::cli {
namespace {

// The map is ordered by name; putting the number first in each pair makes the plain sort go by
// number, and by name where two names share one.
std::vector<std::pair<int, std::string>> ByNumber(const NamedValues& names) {
  std::vector<std::pair<int, std::string>> byNumber;
  for (const auto& [name, number] : names) byNumber.emplace_back(number, name);
  std::sort(byNumber.begin(), byNumber.end());
  return byNumber;
}

// The names a number may be given by, in the order of their numbers.
std::string NameTable(const std::string& what, const NamedValues& names) {
  const auto byNumber = ByNumber(names);
  std::string table = what + " (a name or its number):\n";
  constexpr std::size_t kPerLine = 3;
  for (std::size_t i = 0; i < byNumber.size(); ++i) {
    char cell[40];
    // A cell takes 2 + 3 + 1 + 22 = 28 characters. A longer name widens its cell until the buffer
    // cuts it at 39 characters.
    std::snprintf(cell, sizeof cell, "  %3d %-22s", byNumber[i].first, byNumber[i].second.c_str());
    table += cell;
    // Ends a row after its third cell or at the last name: with 7 names, after i = 2, 5 and 6.
    if (i % kPerLine == kPerLine - 1 || i + 1 == byNumber.size()) {
      while (!table.empty() && table.back() == ' ') table.pop_back();
      table += '\n';
    }
  }
  return table;
}

}  // namespace

tarsel::Result<Answer> Answered(tarsel::Result<std::string> result) {
  if (!result) return result.error();
  return Answer{Answer::Kind::kText, std::move(*result), {}};
}

tarsel::Result<Answer> Answered(tarsel::Result<tarsel::Bytes> result) {
  if (!result) return result.error();
  // Copied by range, not as a C string, so zero bytes in the answer survive.
  return Answer{Answer::Kind::kBytes, std::string(result->begin(), result->end()), {}};
}

tarsel::Result<Answer> Answered(const tarsel::Status& status) {
  if (!status) return status.error();
  return Answer{};
}

Command::Command(CLI::App& parent, const std::string& name, const std::string& description,
                 Shape shape, Action action)
    : app_(parent.add_subcommand(name, description)),
      shape_(shape),
      name_(name),
      action_(std::move(action)) {
  // A check has no answer to write and gets no -o; its output_ stays empty, which Prepare takes
  // for standard output.
  if (shape_ == Shape::kCheck) return;
  CLI::Option* output = app_->add_option("-o,--output", output_,
                                         "Write the answer to FILE instead of standard output")
                            ->type_name("FILE");
  offers_[output] = Offer{Offer::Kind::kPath, {}};
}

Command::Slot& Command::AddText(Slot::Kind kind, const std::string& name, const std::string& help,
                                const std::string& flag) {
  Slot& slot = slots_.emplace_back(Slot{kind, name, {}});
  const std::string fullHelp =
      help + (kind == Slot::Kind::kSecret ? " (@FILE, - for standard input or env:NAME)"
                                          : " (a value, @FILE or - for standard input)");
  if (flag.empty()) {
    lastAdded_ = app_->add_option(name, slot.spec, fullHelp)->required()->type_name("");
  } else {
    lastAdded_ = app_->add_option(flag, slot.spec, fullHelp)->required()->type_name(name);
    // Messages about the input then use the option's name: "-c,--cert" gives "cert". Only the part
    // after the last hyphen is kept, so "--time-stamp" would give "stamp".
    slot.label = flag.substr(flag.rfind('-') + 1);
  }
  offers_[lastAdded_] = Offer{Offer::Kind::kInput, {}};
  return slot;
}

Command& Command::Text(const std::string& name, const std::string& help, const std::string& flag) {
  AddText(Slot::Kind::kText, name, help, flag);
  return *this;
}

Command& Command::Object(const std::string& name, const std::string& help,
                         const std::string& flag) {
  AddText(Slot::Kind::kObject, name, help + ": DER, base64 DER or PEM", flag);
  return *this;
}

Command& Command::Secret(const std::string& name, const std::string& help, const std::string& flag,
                         const std::string& envName) {
  AddText(Slot::Kind::kSecret, name, help + "; default $" + envName, flag);
  // The option is looked up by the part after the comma: "-k,--key" gives "--key". Without a
  // comma, npos + 1 wraps to 0 and the whole flag is used. A value from the environment also
  // satisfies required().
  app_->get_option(flag.substr(flag.find(',') + 1))->envname(envName);
  return *this;
}

Command& Command::Within(int low, int high) {
  // Applies to the latest Integer even if other inputs were added since; one must have been
  // declared, or the pointer is null.
  lastInteger_->check(CLI::Range(low, high));
  return *this;
}

Command& Command::OneOf(const std::vector<std::string>& names) {
  // Changes only what completion offers. Parsing still accepts other values, so the server has the
  // final say.
  offers_[lastAdded_] = Offer{Offer::Kind::kNames, names};
  return *this;
}

Command& Command::DerAnswer() {
  app_->add_flag("--der", der_, "Write the answer as DER instead of base64");
  app_->add_flag("--force", force_, "Write DER to standard output even when it is a terminal");
  return *this;
}

Command& Command::TextAnswer() {
  textAnswer_ = true;
  return *this;
}

Command& Command::Path(const std::string& name, const std::string& help) {
  Slot& slot = slots_.emplace_back(Slot{Slot::Kind::kPath, name, {}});
  lastAdded_ = app_->add_option(name, slot.spec, help + " (a path, or - for standard input)")
                   ->required()
                   ->type_name("");
  offers_[lastAdded_] = Offer{Offer::Kind::kPath, {}};
  return *this;
}

Command& Command::Integer(const std::string& name, const std::string& help,
                          const NamedValues& names, const std::string& flag,
                          std::optional<int> fallback) {
  Slot& slot = slots_.emplace_back(Slot{Slot::Kind::kInteger, name, {}});
  CLI::Option* option = app_->add_option(flag.empty() ? name : flag, slot.integer, help);
  lastInteger_ = option;
  lastAdded_ = option;
  if (!flag.empty()) option->type_name(name);
  if (fallback) {
    // Must be set before capture_default_str, which takes the text for the help from the
    // variable's current value.
    slot.integer = *fallback;
    option->capture_default_str();
  } else {
    option->required();
  }
  if (!names.empty()) {
    // A transform rewrites the argument before CLI11 converts it to an int. With a table {"sign",
    // 2}, "SIGN" is lowered, found and replaced by "2"; table names must therefore be lower case.
    // A number has to match an entry's decimal text exactly, so "2" passes and "02" does not. An
    // empty return means accepted, any other is the error message.
    option->transform(CLI::Validator(
        [names, name](std::string& value) -> std::string {
          const auto found = names.find(CLI::detail::to_lower(value));
          if (found != names.end()) {
            value = std::to_string(found->second);
            return {};
          }
          for (const auto& entry : names) {
            if (std::to_string(entry.second) == value) return {};
          }
          return "unknown " + name + " '" + value + "'; --help lists them";
        },
        ""));
    if (!flag.empty()) option->type_name(name);
    // A command has one footer, so a second Integer with names would replace the first one's
    // table.
    app_->footer(NameTable(name, names));
    Offer& offer = offers_[option] = Offer{Offer::Kind::kNames, {}};
    for (const auto& entry : ByNumber(names)) offer.names.push_back(entry.second);
  }
  return *this;
}

Arguments Command::Prepare(InputReader& reader) const {
  const bool toStandardOutput = output_.empty() || output_ == "-";
  if (der_ && toStandardOutput && !force_ && ::isatty(STDOUT_FILENO)) {
    throw UsageError(
        "--der writes binary DER: give -o FILE or a pipe, or --force for the terminal");
  }
  Arguments arguments;
  // Before any input is read or sent: an output that cannot be written stops the call here.
  if (!toStandardOutput) arguments.output_ = std::make_unique<OutputFile>(output_);
  // Text, Object and Secret inputs share one index sequence in declaration order, while paths and
  // integers each have their own. For a Path, an Object and a Text, the action reads Path(0),
  // Text(0) and Text(1).
  for (const Slot& slot : slots_) {
    switch (slot.kind) {
      case Slot::Kind::kText:
        arguments.texts_.push_back(reader.Text(slot.spec, slot.label));
        break;
      case Slot::Kind::kObject:
        arguments.texts_.push_back(AsServerText(reader.Text(slot.spec, slot.label)));
        break;
      case Slot::Kind::kSecret:
        arguments.texts_.push_back(reader.Secret(slot.spec, slot.label));
        break;
      case Slot::Kind::kPath:
        arguments.paths_.push_back(reader.Path(slot.spec, slot.label));
        break;
      case Slot::Kind::kInteger:
        arguments.integers_.push_back(slot.integer);
        break;
    }
  }
  if (WritesFile()) {
    if (arguments.output_) {
      arguments.answerFile_ = &arguments.output_->file();
      arguments.outputPath_ = arguments.output_->finalPath();
    } else {
      // Arguments owns the memory file and the writer opened on its path, so it must live until
      // the answer has been read from there.
      arguments.temporaryOutput_ = std::make_unique<MemoryFile>();
      arguments.outputPath_ = arguments.temporaryOutput_->path();
      arguments.spool_ = std::make_unique<tarsel::AnswerFile>(arguments.outputPath_);
      arguments.answerFile_ = arguments.spool_.get();
    }
  }
  return arguments;
}

tarsel::Result<Answer> Command::Run(tarsel::Client& client, const Arguments& arguments) const {
  tarsel::Result<Answer> answer = action_(client, arguments);
  if (!answer) return answer;
  // The file's path replaces whatever the action returned, because the content has already gone to
  // the file. This comes before the two steps below, which adjust the answer that is finally
  // given.
  if (WritesFile()) *answer = Answer{Answer::Kind::kFile, {}, arguments.outputPath_};
  if (textAnswer_) answer->kind = Answer::Kind::kText;
  // Set only through the flag that DerAnswer registers. The action returns base64 either way, and
  // the decoding happens here, after the server has answered.
  if (der_) {
    if (std::optional<std::string> der = DecodeBase64(answer->bytes)) {
      *answer = Answer{Answer::Kind::kBytes, std::move(*der), {}};
    }
  }
  return answer;
}

}  // namespace tarsel::cli
