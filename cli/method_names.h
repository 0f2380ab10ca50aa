// The methods the reference server knows, as the tool's help names them and
// its completion offers them; a server may accept fewer (its key decides).
#ifndef TARSEL_CLI_METHOD_NAMES_H
#define TARSEL_CLI_METHOD_NAMES_H

#include <string>
#include <vector>

namespace tarsel::cli {

inline const std::vector<std::string> kSignMethods = {"SHA256withRSA", "SHA256withECDSA",
                                                      "SM3withSM2"};
inline const std::vector<std::string> kEncryptMethods = {"SM4-CBC", "AES-128-CBC", "AES-256-CBC",
                                                         "AES-256-GCM"};

// "A, B or C".
inline std::string EitherOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

}  // namespace tarsel::cli

#endif
