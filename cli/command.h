// One subcommand: its inputs as the user gives them, and what it asks of
// the server once they are read.
#ifndef TARSEL_CLI_COMMAND_H
#define TARSEL_CLI_COMMAND_H

#include <CLI/CLI.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "completion.h"
#include "inputs.h"
#include "output.h"
#include "tarsel/client.hpp"

namespace tarsel::cli {

using NamedValues = std::map<std::string, int>;

// A command's inputs once read: texts in full, paths ready to open.
class Arguments {
 public:
  const std::string& Text(std::size_t index) const { return texts_.at(index); }
  const std::string& Path(std::size_t index) const { return paths_.at(index); }
  int Integer(std::size_t index) const { return integers_.at(index); }
  // -o FILE, made before anything is sent; null for standard output.
  OutputFile* Output() const { return output_.get(); }

 private:
  friend class Command;
  std::vector<std::string> texts_;
  std::vector<std::string> paths_;
  std::vector<int> integers_;
  // Where a file operation writes its answer: -o FILE, or a file in memory,
  // written in place, that is then copied to standard output.
  tarsel::AnswerFile* answerFile_ = nullptr;
  std::string outputPath_;
  std::unique_ptr<MemoryFile> temporaryOutput_;
  std::unique_ptr<tarsel::AnswerFile> spool_;
  std::unique_ptr<OutputFile> output_;
};

using Action = std::function<tarsel::Result<Answer>(tarsel::Client&, const Arguments&)>;

// What a method's result says, before the command's row says where a file
// answer is.
tarsel::Result<Answer> Answered(tarsel::Result<std::string> result);
tarsel::Result<Answer> Answered(tarsel::Result<tarsel::Bytes> result);
tarsel::Result<Answer> Answered(const tarsel::Status& status);

class Command {
 public:
  // A command that calls `method` (the Client method, given the client and
  // the arguments). A method that also takes an output path writes the
  // server's answer straight into that file; one that answers with a bare
  // Status is a check with nothing to write; every other takes -o FILE.
  template <typename Method>
  Command(CLI::App& parent, const std::string& name, const std::string& description, Method method)
      : Command(parent, name, description, ShapeOf<Method>(), ActionOf(std::move(method))) {}

  // A text input: positional when `flag` is empty, else a required option.
  Command& Text(const std::string& name, const std::string& help, const std::string& flag = "");
  // A PKCS#7 object, time-stamp request or response, or certificate: base64
  // DER, PEM or the DER itself.
  Command& Object(const std::string& name, const std::string& help, const std::string& flag = "");
  // A secret option: @FILE, -, env:NAME, or the environment variable `envName`
  // when the option is not given.
  Command& Secret(const std::string& name, const std::string& help, const std::string& flag,
                  const std::string& envName);
  // A file to send (or - for standard input).
  Command& Path(const std::string& name, const std::string& help);
  // A number, or one of `names`; optional when it has a default.
  Command& Integer(const std::string& name, const std::string& help, const NamedValues& names = {},
                   const std::string& flag = "", std::optional<int> fallback = std::nullopt);
  // Only numbers from `low` to `high` for the last Integer.
  Command& Within(int low, int high);
  // The last argument added is one of `names`, which completion offers.
  Command& OneOf(const std::vector<std::string>& names);
  // The answer is an encoded object: --der writes the DER instead of base64,
  // and not to a terminal unless --force.
  Command& DerAnswer();
  // A bytes answer that is text (base64), shown as text under --json.
  Command& TextAnswer();

  const std::string& name() const { return name_; }
  bool Chosen() const { return app_->parsed(); }
  bool WritesFile() const { return shape_ == Shape::kFile; }
  const std::string& OutputSpec() const { return output_; }
  // What completion offers for each option and positional.
  const Offers& offers() const { return offers_; }
  // Reads every input; UsageError when one cannot be had.
  Arguments Prepare(InputReader& reader) const;
  tarsel::Result<Answer> Run(tarsel::Client& client, const Arguments& arguments) const;

 private:
  enum class Shape { kAnswer, kCheck, kFile };

  template <typename Method>
  static constexpr bool kWritesFile =
      std::is_invocable_v<Method, tarsel::Client&, const Arguments&, tarsel::AnswerFile&>;

  template <typename Method>
  static constexpr Shape ShapeOf() {
    if constexpr (kWritesFile<Method>) {
      return Shape::kFile;
    } else if constexpr (std::is_same_v<
                             std::invoke_result_t<Method, tarsel::Client&, const Arguments&>,
                             tarsel::Status>) {
      return Shape::kCheck;
    } else {
      return Shape::kAnswer;
    }
  }

  template <typename Method>
  static Action ActionOf(Method method) {
    return [method = std::move(method)](tarsel::Client& client, const Arguments& arguments) {
      if constexpr (kWritesFile<Method>) {
        return Answered(method(client, arguments, *arguments.answerFile_));
      } else {
        return Answered(method(client, arguments));
      }
    };
  }

  Command(CLI::App& parent, const std::string& name, const std::string& description, Shape shape,
          Action action);

  struct Slot {
    enum class Kind { kText, kObject, kSecret, kPath, kInteger } kind;
    std::string label;
    std::string spec;
    int integer = 0;
  };

  Slot& AddText(Slot::Kind kind, const std::string& name, const std::string& help,
                const std::string& flag);

  CLI::App* app_;
  CLI::Option* lastInteger_ = nullptr;
  CLI::Option* lastAdded_ = nullptr;
  bool der_ = false;
  bool force_ = false;
  bool textAnswer_ = false;
  Shape shape_;
  std::string name_;
  std::deque<Slot> slots_;  // a deque: CLI11 keeps pointers into the slots
  std::string output_;
  Action action_;
  Offers offers_;
};

// Every subcommand of the tool, added to `app`.
std::vector<std::unique_ptr<Command>> AddCommands(CLI::App& app);

}  // namespace tarsel::cli

#endif
