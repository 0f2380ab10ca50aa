#include "output.h"

#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "exit_status.h"
#include "failure_hint.h"
#include "inputs.h"
#include "terminal_text.h"

namespace tarsel::cli {
namespace {

using Json = nlohmann::ordered_json;

// Where an answer goes, decided once from what it is and where -o points.
enum class Route {
  kNothing,         // a check or a setting: there is no answer
  kStandardOutput,  // printed
  kOutputFile,      // written into -o FILE here
  kInPlace,         // already in -o FILE's temporary file, where the server's bytes went
};

Route RouteOf(const Answer& answer, const OutputOptions& options) {
  if (answer.kind == Answer::Kind::kNone) return Route::kNothing;
  if (options.file == nullptr) return Route::kStandardOutput;
  return answer.kind == Answer::Kind::kFile ? Route::kInPlace : Route::kOutputFile;
}

// A terminal gets a final newline; a pipe or a file gets the answer exactly.
void WritePlain(std::string_view bytes) {
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (::isatty(STDOUT_FILENO) && !bytes.empty() && bytes.back() != '\n') std::cout << '\n';
  std::cout.flush();
}

// A text that is not UTF-8 (a path in another encoding) shows U+FFFD rather
// than making the line unreadable for a JSON parser.
void WriteJson(const Json& object) {
  std::cout << object.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
}

}  // namespace

bool WriteAnswer(const std::string& command, const Answer& answer, const OutputOptions& options) {
  const Route route = RouteOf(answer, options);
  if (route == Route::kOutputFile || route == Route::kInPlace) {
    try {
      if (route == Route::kOutputFile) options.file->Write(answer.bytes);
      options.file->Commit();
    } catch (const UsageError& error) {
      WriteUsageError(command, error.what(), options.json);
      return false;
    }
  }
  // A file answer for standard output is read back from where the server's bytes went.
  const std::string bytes = route == Route::kStandardOutput && answer.kind == Answer::Kind::kFile
                                ? ReadWholeFile(answer.path, "the answer")
                                : answer.bytes;
  if (options.json) {
    Json line = {{"ok", true}, {"command", command}};
    if (route == Route::kOutputFile || route == Route::kInPlace) {
      line["output"] = options.file->finalPath();
    } else if (route == Route::kStandardOutput) {
      const bool text = answer.kind == Answer::Kind::kText;
      if (text || IsValidUtf8(bytes)) line["result"] = bytes;
      if (!text) line["result_base64"] = Base64(bytes);
    }
    WriteJson(line);
  } else if (route == Route::kNothing) {
    if (::isatty(STDOUT_FILENO)) std::cout << "ok\n" << std::flush;
  } else if (route == Route::kStandardOutput) {
    WritePlain(bytes);
  }
  return true;
}

int WriteFailure(const std::string& command, const tarsel::Error& error,
                 const OutputOptions& options) {
  const int status = ExitStatusOf(error);
  const std::string hint = HintFor(error);
  std::cerr << ForTerminal("tarsel " + command + ": " + error.Describe() +
                           (hint.empty() ? "" : "; " + hint) + "\n")
            << std::flush;
  if (!options.json) return status;
  Json line = {{"ok", false},
               {"command", command},
               {"outcome", OutcomeName(status)},
               {"code", error.code},
               {"origin", error.FromServer() ? "server" : "library"}};
  if (!error.FromServer()) {
    line["name"] = tarsel::LibraryCodeName(error.code);
    line["meaning"] = tarsel::MeaningOf(error);
  }
  line["message"] = error.Utf8Text();
  if (!hint.empty()) line["hint"] = hint;
  WriteJson(line);
  return status;
}

int WriteUsageError(const std::string& command, const std::string& message, bool json) {
  Complain(message);
  if (json) {
    Json line = {{"ok", false}};
    if (!command.empty()) line["command"] = command;
    line["outcome"] = OutcomeName(kExitUsage);
    line["message"] = message;
    WriteJson(line);
  }
  return kExitUsage;
}

}  // namespace tarsel::cli
