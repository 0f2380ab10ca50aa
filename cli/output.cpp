#include "output.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "inputs.h"

namespace tarsel::cli {
namespace {

// Where an answer goes, decided once from what it is and where -o points.
enum class Route {
  kNothing,         // a check or a setting: there is no answer
  kStandardOutput,  // printed
  kOutputFile,      // written into -o FILE here
  kInPlace,         // already in -o FILE, where the server's bytes went
};

Route RouteOf(const Answer& answer, const OutputOptions& options) {
  if (answer.kind == Answer::Kind::kNone) return Route::kNothing;
  if (options.outputPath.empty() || options.outputPath == "-") return Route::kStandardOutput;
  return answer.kind == Answer::Kind::kFile ? Route::kInPlace : Route::kOutputFile;
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) std::cerr << "tarsel: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

// A terminal gets a final newline; a pipe or a file gets the answer exactly.
void WritePlain(std::string_view bytes) {
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (::isatty(STDOUT_FILENO) && !bytes.empty() && bytes.back() != '\n') std::cout << '\n';
  std::cout.flush();
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[value >> 18];
    out += kAlphabet[(value >> 12) & 63];
    out += kAlphabet[(value >> 6) & 63];
    out += kAlphabet[value & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[value >> 18];
    out += kAlphabet[(value >> 12) & 63];
    out += rest == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool WriteAnswer(const std::string& command, const Answer& answer, const OutputOptions& options) {
  const Route route = RouteOf(answer, options);
  if (route == Route::kOutputFile && !WriteFile(options.outputPath, answer.bytes)) return false;
  // A file answer for standard output is read back from where the server's bytes went.
  const std::string bytes = route == Route::kStandardOutput && answer.kind == Answer::Kind::kFile
                                ? ReadWholeFile(answer.path, "the answer")
                                : answer.bytes;
  if (options.json) {
    std::string line = "{\"ok\":true,\"command\":" + JsonString(command);
    if (route == Route::kOutputFile || route == Route::kInPlace) {
      line += ",\"output\":" + JsonString(options.outputPath);
    } else if (route == Route::kStandardOutput) {
      const bool utf8 = IsValidUtf8(bytes);
      if (utf8) line += ",\"result\":" + JsonString(bytes);
      if (!utf8 || answer.kind != Answer::Kind::kText) {
        line += ",\"result_base64\":" + JsonString(Base64(bytes));
      }
    }
    std::cout << line << "}\n" << std::flush;
  } else if (route == Route::kNothing) {
    if (::isatty(STDOUT_FILENO)) std::cout << "ok\n" << std::flush;
  } else if (route == Route::kStandardOutput) {
    WritePlain(bytes);
  }
  return true;
}

void WriteFailure(const std::string& command, const tarsel::Error& error,
                  const OutputOptions& options) {
  std::cerr << "tarsel " << command << ": " << error.Describe() << "\n";
  if (!options.json) return;
  std::string line = "{\"ok\":false,\"command\":" + JsonString(command) +
                     ",\"code\":" + std::to_string(error.code) +
                     ",\"origin\":" + JsonString(error.FromServer() ? "server" : "library");
  if (!error.FromServer()) line += ",\"name\":" + JsonString(tarsel::LibraryCodeName(error.code));
  if (!error.FromServer()) {
    line += ",\"meaning\":" + JsonString(tarsel::LibraryCodeMeaning(error.code));
  }
  line += ",\"message\":" + JsonString(error.Utf8Text()) + "}";
  std::cout << line << "\n" << std::flush;
}

}  // namespace tarsel::cli
