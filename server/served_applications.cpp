#include "served_applications.h"

#include <openssl/crypto.h>

#include <set>

#include "data_directory.h"

namespace tarsel::server {

bool ServedApplication::Holds(const TokenDigest& token) const {
  for (const TokenDigest& own : tokens) {
    if (own == token) return true;
  }
  return false;
}

const ServedApplication* ApplicationOfToken(const ServedApplications& applications,
                                            std::string_view offered, TokenDigest* digest) {
  *digest = DigestOf(offered);
  const ServedApplication* matched = nullptr;
  for (const ServedApplication& application : applications) {
    for (const TokenDigest& token : application.tokens) {
      // No early exit: the loop runs over every token whatever matched.
      const bool same = CRYPTO_memcmp(token.data(), digest->data(), token.size()) == 0;
      if (same) matched = &application;
    }
  }
  return matched;
}

const ServedApplication* ApplicationNamed(const ServedApplications& applications,
                                          std::string_view name) {
  for (const ServedApplication& application : applications) {
    if (application.name == name) return &application;
  }
  return nullptr;
}

CryptoResult<ServedApplications> ServeApplications(const ApplicationList& list,
                                                   std::string_view fileToken,
                                                   RateBuckets& buckets) {
  ServedApplications served;
  std::set<std::string> rated;
  for (const Application& application : list) {
    ServedApplication entry;
    entry.name = application.name;
    entry.families = application.families;
    entry.expires = application.expires;
    for (const ApplicationToken& token : application.tokens) {
      if (!token.inTokenFile) {
        entry.tokens.push_back(token.digest);
      } else if (fileToken.empty()) {
        return Fail("the application " + application.name + "'s token is in " + kTokenFile +
                    ", which holds none");
      } else {
        entry.tokens.push_back(DigestOf(fileToken));
      }
    }
    if (application.rate) {
      entry.bucket = buckets.For(application.name, *application.rate);
      rated.insert(application.name);
    }
    served.push_back(std::move(entry));
  }
  buckets.KeepOnly(rated);
  return Ok(std::move(served));
}

}  // namespace tarsel::server
