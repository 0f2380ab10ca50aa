/*
 * Reads, checks and writes the applications file of a data directory, and converts the values in
 * it to and from text. Reading runs from ReadApplicationList through ParseApplicationList to
 * ReadApplication, and the first fault found ends it with a reason that names the place. The
 * command-line options and the file share the family and time parsers and the limits on rates.
 * Writing formats the whole list and swaps it in by a rename, so a reader sees the old file or the
 * new one.
 */
#include "application_list.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "crypto/pkcs_text.h"
#include "data_directory.h"
#include "operator_files.h"
#include "write_all.h"

namespace tarsel::server {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kLeastRate = 0.001;
constexpr double kMostRate = 1000000;

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::optional<double> Number(std::string_view text) {
  const std::string copy(text);
  // Leaves strtod nothing but digits and dots, as it would also take signs, exponents, hex, inf
  // and nan.
  if (copy.empty() || copy.find_first_not_of("0123456789.") != std::string::npos) return {};
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // "1.2.3" stops strtod after 1.2 and a lone dot stops it at once; a very long run of digits can
  // overflow to infinity.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return {};
  return value;
}

CryptoResult<Rate> CheckedRate(double perSecond, double burst) {
  // Written as a negated range so that a NaN fails as well.
  if (!(perSecond >= kLeastRate && perSecond <= kMostRate)) {
    return Fail("a rate is 0.001 to 1000000 requests a second");
  }
  if (!(burst >= 1 && burst <= kMostRate) || burst != std::floor(burst)) {
    return Fail("a burst is a whole number of requests from 1 to 1000000");
  }
  return Ok(Rate{perSecond, burst});
}

std::optional<TokenDigest> DigestFromHex(const std::string& hex) {
  TokenDigest digest{};
  if (hex.size() != digest.size() * 2) return {};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    unsigned value = 0;
    // sscanf alone would take a space or a sign as the first character, so both have to be hex
    // digits. "A1" gives 161.
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1]))) {
      return {};
    }
    digest[i] = static_cast<unsigned char>(value);
  }
  return digest;
}

std::string DigestHex(const TokenDigest& digest) {
  return HexUpper(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Reads one application; `where` is its place in the file, for refusals.
CryptoResult<Application> ReadApplication(const Json& item, const std::string& where) {
  if (!item.is_object()) return Fail(where + ": not an object");
  // An unknown field is refused, so a misspelt "expire" is an error and not an application that
  // has no expiry.
  for (const auto& [key, value] : item.items()) {
    if (key != "name" && key != "allow" && key != "tokens" && key != "rate" && key != "expires") {
      return Fail(where + "." + key + ": not a field of an application");
    }
  }
  Application application;
  const auto name = item.find("name");
  if (name == item.end() || !name->is_string() || !IsApplicationName(name->get<std::string>())) {
    return Fail(where + ".name: 1 to 64 letters, digits, '.', '_' or '-'");
  }
  application.name = name->get<std::string>();
  const auto allow = item.find("allow");
  if (allow == item.end() || !allow->is_array() || allow->empty()) {
    return Fail(where + ".allow: a list of families");
  }
  for (std::size_t i = 0; i < allow->size(); ++i) {
    const Json& family = (*allow)[i];
    CryptoResult<FamilySet> parsed =
        family.is_string() ? ParseFamilies(family.get<std::string>()) : Fail("not a name");
    if (!parsed.ok()) return Fail(where + ".allow[" + std::to_string(i) + "]: " + parsed.reason);
    application.families |= parsed.value;
  }
  const auto tokens = item.find("tokens");
  if (tokens == item.end() || !tokens->is_array() || tokens->empty() ||
      tokens->size() > kMostTokens) {
    return Fail(where + ".tokens: one or two tokens");
  }
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const Json& token = (*tokens)[i];
    const std::string at = where + ".tokens[" + std::to_string(i) + "]";
    ApplicationToken read;
    // The size test refuses extra fields, and contains comes before the lookup because operator[]
    // on a const object needs the key to exist.
    if (token.is_object() && token.size() == 1 && token.contains("sha256") &&
        token["sha256"].is_string()) {
      std::optional<TokenDigest> digest = DigestFromHex(token["sha256"].get<std::string>());
      if (!digest) return Fail(at + ".sha256: 64 hex digits");
      read.digest = *digest;
    } else if (token == Json{{"file", kTokenFile}}) {
      // The comparison is of the whole value, so another file name or an extra field ends in the
      // refusal below. No digest is stored.
      read.inTokenFile = true;
    } else {
      return Fail(at + ": {\"sha256\": HEX} or {\"file\": \"" + kTokenFile + "\"}");
    }
    // File order is kept, as retire-token drops the first.
    application.tokens.push_back(read);
  }
  if (const auto rate = item.find("rate"); rate != item.end()) {
    const bool shaped = rate->is_object() && rate->size() == 2 && rate->contains("per-second") &&
                        rate->contains("burst") && (*rate)["per-second"].is_number() &&
                        (*rate)["burst"].is_number();
    CryptoResult<Rate> checked =
        shaped ? CheckedRate((*rate)["per-second"].get<double>(), (*rate)["burst"].get<double>())
               : Fail("{\"per-second\": N, \"burst\": N}");
    if (!checked.ok()) return Fail(where + ".rate: " + checked.reason);
    application.rate = checked.value;
  }
  if (const auto expires = item.find("expires"); expires != item.end()) {
    CryptoResult<std::int64_t> time =
        expires->is_string() ? ParseUtcTime(expires->get<std::string>()) : Fail("not a time");
    if (!time.ok()) return Fail(where + ".expires: " + time.reason);
    // A time already past is accepted here, unlike with --expires, so the list still loads after
    // an application has expired.
    application.expires = time.value;
  }
  return Ok(std::move(application));
}

}  // namespace

bool IsApplicationName(std::string_view name) {
  // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
  if (name.empty() || name.size() > 64 || !std::isalnum(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

CryptoResult<FamilySet> ParseFamilies(std::string_view text) {
  FamilySet families = 0;
  std::size_t start = 0;
  // The bound includes the end, so an empty text, or the empty name after a trailing comma, is
  // looked up too and not passed over.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view name = text.substr(start, comma - start);
    if (name == kAllFamilies) {
      families |= kEveryFamily;
    } else if (const std::optional<Family> family = ValueNamed(kFamilies, name)) {
      families |= FamilyBit(*family);
    } else {
      return Fail("unknown family " + Quoted(name) + "; the families are " +
                  NameList(kFamilies, ", ") + " and " + kAllFamilies);
    }
    start = comma + 1;
  }
  return Ok(families);
}

std::string FamilyNames(FamilySet families) {
  if (families == kEveryFamily) return kAllFamilies;
  std::string names;
  for (const Named<Family>& row : kFamilies) {
    if ((families & FamilyBit(row.value)) == 0) continue;
    if (!names.empty()) names += ",";
    names += row.name;
  }
  return names;
}

CryptoResult<Rate> ParseRate(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<double> perSecond = Number(text.substr(0, slash));
  const std::optional<double> burst =
      slash == std::string_view::npos ? std::optional<double>() : Number(text.substr(slash + 1));
  // "50/" has a slash but no number after it, which differs from having no slash at all.
  if (!perSecond || (slash != std::string_view::npos && !burst)) {
    return Fail("a rate is N or N/BURST, e.g. 50 or 50/100: " + Quoted(text));
  }
  // Without a burst the rate is rounded up: 2.5 gives 3 and 0.2 gives 1.
  return CheckedRate(*perSecond, burst ? *burst : std::max(1.0, std::ceil(*perSecond)));
}

std::string RateText(const Rate& rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%g/%g", rate.perSecond, rate.burst);
  return text;
}

CryptoResult<std::int64_t> ParseUtcTime(std::string_view text) {
  std::tm parts{};
  char end = '\0';
  int read = 0;
  const std::string copy(text);
  // The length picks the form; any other length leaves read at 0 and is refused.
  const bool dateOnly = copy.size() == 10;
  if (dateOnly) {
    // The extra %c has to find nothing: a fourth item means text after the day.
    read = std::sscanf(copy.c_str(), "%4d-%2d-%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                       &end);
  } else if (copy.size() == 20) {
    read = std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                       &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &end);
  }
  // Kept as typed, because timegm rewrites parts.
  const std::tm given = parts;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = ::timegm(&parts);
  // timegm moves a day or hour out of range into the next; a real time
  // comes back as it went in.
  const bool whole = dateOnly ? read == 3 : read == 7 && end == 'Z';
  // 2023-02-30 comes back as 2 March, so the month differs. timegm also gives -1 for an error,
  // which rules out the last second of 1969.
  if (!whole || seconds == -1 || parts.tm_year + 1900 != given.tm_year ||
      parts.tm_mon + 1 != given.tm_mon || parts.tm_mday != given.tm_mday ||
      parts.tm_hour != given.tm_hour || parts.tm_min != given.tm_min ||
      parts.tm_sec != given.tm_sec) {
    return Fail("a time is YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, in UTC: " + Quoted(text));
  }
  return Ok(std::int64_t{seconds});
}

// Gives the long form: an expiry typed as 2030-01-01 reads 2030-01-01T00:00:00Z afterwards, and
// ParseUtcTime takes that back.
std::string UtcTimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

TokenDigest DigestOf(std::string_view token) {
  TokenDigest digest{};
  unsigned int length = 0;
  // The same token gives the same digest each time, so tokens can be compared by digest alone.
  EVP_Digest(token.data(), token.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

TextResult NewToken() {
  unsigned char random[32];
  if (RAND_bytes(random, sizeof random) != 1) return Fail("no random bytes for the token");
  // 32 bytes make 64 hex digits. AddToken hashes this text, not the raw bytes.
  return Ok(HexUpper(std::string_view(reinterpret_cast<char*>(random), sizeof random)));
}

CryptoResult<ApplicationList> ParseApplicationList(std::string_view text, const std::string& path) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // Its text names the line and column: "... parse error at line 3, column 5: ...";
    // what it last read may be part of a token's digest, which no log shows.
    std::string what = error.what();
    what = what.substr(0, what.find("; last read:"));
    const std::size_t at = what.find("parse error");
    return Fail(path + ": " + (at != std::string::npos ? what.substr(at) : what));
  }
  const auto items = document.is_object() ? document.find("applications") : document.end();
  // The size test refuses any other field beside the list.
  if (items == document.end() || !items->is_array() || document.size() != 1) {
    return Fail(path + ": an object with one field, \"applications\": a list");
  }
  ApplicationList list;
  for (std::size_t i = 0; i < items->size(); ++i) {
    CryptoResult<Application> application =
        ReadApplication((*items)[i], "applications[" + std::to_string(i) + "]");
    if (!application.ok()) return Fail(path + ": " + application.reason);
    // Names have to be unique, because the app commands look an application up by name and take
    // the first match.
    for (const Application& before : list) {
      if (before.name == application.value.name) {
        return Fail(path + ": applications[" + std::to_string(i) +
                    "].name: " + Quoted(before.name) + " comes twice");
      }
    }
    list.push_back(std::move(application.value));
  }
  return Ok(std::move(list));
}

std::string FormatApplicationList(const ApplicationList& list) {
  // Json is the ordered kind, so fields appear in the file in the order they are set here.
  Json items = Json::array();
  for (const Application& application : list) {
    Json item = {{"name", application.name}};
    Json allow = Json::array();
    if (application.families == kEveryFamily) {
      allow.push_back(kAllFamilies);
    } else {
      for (const Named<Family>& row : kFamilies) {
        if ((application.families & FamilyBit(row.value)) != 0) allow.push_back(row.name);
      }
    }
    item["allow"] = std::move(allow);
    Json tokens = Json::array();
    for (const ApplicationToken& token : application.tokens) {
      // A token held in the token file is written back as that reference, since no digest was
      // stored for it.
      tokens.push_back(token.inTokenFile ? Json{{"file", kTokenFile}}
                                         : Json{{"sha256", DigestHex(token.digest)}});
    }
    item["tokens"] = std::move(tokens);
    if (application.rate) {
      // A burst is whole and at most 1000000, so the cast loses nothing and the file shows 100 and
      // not 100.0.
      item["rate"] = {{"per-second", application.rate->perSecond},
                      {"burst", static_cast<std::int64_t>(application.rate->burst)}};
    }
    if (application.expires) item["expires"] = UtcTimeText(*application.expires);
    items.push_back(std::move(item));
  }
  return Json{{"applications", std::move(items)}}.dump(2) + "\n";
}

CryptoResult<ApplicationList> ReadApplicationList(const std::string& dir) {
  const std::string path = dir + "/" + kApplicationsFile;
  if (NothingAt(path)) {
    // With no list, the directory counts as having one application with every family, whose token
    // is in the token file. It exists only in memory until WriteApplicationList saves it.
    Application legacy;
    legacy.name = kDefaultApplication;
    legacy.families = kEveryFamily;
    legacy.tokens.push_back({true, {}});
    return Ok(ApplicationList{std::move(legacy)});
  }
  TextResult text = ReadRegularFile(path);
  if (!text.ok()) return PassOn(std::move(text));
  return ParseApplicationList(text.value, path);
}

Status WriteApplicationList(const std::string& dir, const ApplicationList& list) {
  const std::string path = dir + "/" + kApplicationsFile;
  // In the same directory, as a rename cannot cross file systems.
  std::string temporary = dir + "/." + kApplicationsFile + ".XXXXXX";
  // mkstemp makes it 0600 and never opens a file already there.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Fail("cannot create a file in " + dir + ": " + std::strerror(errno));
  const std::string text = FormatApplicationList(list);
  const std::size_t written = WriteAll(fd, text);
  // Root writing the list of a directory the service's user owns gives it
  // to that user, who could not read it otherwise.
  struct stat owner {};
  // Only root has to change the owner. If the directory cannot be examined, the file stays with
  // root and the write goes on.
  const bool owned = ::geteuid() != 0 || ::stat(dir.c_str(), &owner) != 0 ||
                     ::fchown(fd, owner.st_uid, owner.st_gid) == 0;
  // The contents reach the disk before the rename, so a crash cannot leave the name on a
  // half-written list.
  const bool landed = owned && written == text.size() && ::fsync(fd) == 0;
  // Saved at once, since close may change errno.
  const int failure = errno;
  ::close(fd);
  if (!landed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // Picked before unlink for the same reason: a failed rename has just set errno, an earlier
    // failure is the saved one.
    const int cause = landed ? errno : failure;
    ::unlink(temporary.c_str());
    return Fail("cannot write " + path + ": " + std::strerror(cause));
  }
  // The rename lasts a crash only once the directory is on disk too.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new list is already in place, so a failure here is not reported.
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return Ok();
}

}  // namespace tarsel::server
