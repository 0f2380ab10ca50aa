// The applications file of the data directory: each application's name,
// the families it may use, its optional rate and expiry, and its one or two
// tokens, held as hashes. Read at each start and reload, written by the
// `app` commands.
#ifndef TARSEL_SERVER_APPLICATION_LIST_H
#define TARSEL_SERVER_APPLICATION_LIST_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/result.h"
#include "operation_families.h"
#include "rate_bucket.h"

namespace tarsel::server {

inline constexpr char kApplicationsFile[] = "applications.json";
// The application init makes, and the one a directory without the file
// serves, with the token of app-token.
inline constexpr char kDefaultApplication[] = "default";
// Two while a token is being rotated.
inline constexpr std::size_t kMostTokens = 2;

// SHA-256 of the token's text. The server makes every token from 32 random
// bytes, so a plain hash is the standard form: there is nothing to guess
// that salt or stretching would slow down.
using TokenDigest = std::array<unsigned char, 32>;

struct ApplicationToken {
  // The app-token file's token, read at each load, in place of a digest the
  // list holds: callers of a directory made by init read it there.
  bool inTokenFile = false;
  // In the list, only when not inTokenFile; as served, always.
  TokenDigest digest{};

  // The same token of an application: the app-token file's stays itself
  // when the file is rewritten, as a token did before applications.
  bool SameAs(const ApplicationToken& other) const {
    return inTokenFile ? other.inTokenFile : !other.inTokenFile && digest == other.digest;
  }
};

struct Application {
  std::string name;
  FamilySet families = 0;
  std::optional<Rate> rate;
  // Seconds since 1970 UTC after which its opens are refused.
  std::optional<std::int64_t> expires;
  // Oldest first.
  std::vector<ApplicationToken> tokens;
};

using ApplicationList = std::vector<Application>;

// 1 to 64 letters, digits, '.', '_' and '-', starting with a letter or digit.
bool IsApplicationName(std::string_view name);
// "sign,verify" or "all"; a failure lists the families there are.
CryptoResult<FamilySet> ParseFamilies(std::string_view text);
// "all" or the names in the table's order, separated by commas.
std::string FamilyNames(FamilySet families);
// "N" or "N/BURST": N requests a second (a decimal, 0.001 to 1000000),
// BURST a whole number from 1, by default N rounded up.
CryptoResult<Rate> ParseRate(std::string_view text);
std::string RateText(const Rate& rate);
// YYYY-MM-DD (its midnight) or YYYY-MM-DDTHH:MM:SSZ, in UTC.
CryptoResult<std::int64_t> ParseUtcTime(std::string_view text);
std::string UtcTimeText(std::int64_t seconds);

TokenDigest DigestOf(std::string_view token);
// A new token: 32 random bytes as 64 upper-case hex digits.
TextResult NewToken();

// The list in `text`; a failure names `path` and the line or the field.
CryptoResult<ApplicationList> ParseApplicationList(std::string_view text, const std::string& path);
std::string FormatApplicationList(const ApplicationList& list);

// The data directory's list; without the file, the one application a
// directory made before it serves: `default`, every family, app-token's token.
CryptoResult<ApplicationList> ReadApplicationList(const std::string& dir);
// Replaces the file whole (mode 0600) through a temporary file beside it, so
// a reload reads the old list or the new, never a part.
Status WriteApplicationList(const std::string& dir, const ApplicationList& list);

}  // namespace tarsel::server

#endif
