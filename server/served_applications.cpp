/*
 * Builds the set of applications the server answers for and looks it up by token or by name.
 * ServeApplications copies the list entry by entry, fills in digests from the token file and
 * attaches the rate buckets. Both lookups return pointers into the set's vector, so a result must
 * not outlive the set or a change to it.
 */
#include "served_applications.h"

#include <openssl/crypto.h>

#include <set>

#include "data_directory.h"

namespace tarsel::server {

bool ServedApplication::Holds(const ApplicationToken& token) const {
  for (const ApplicationToken& own : tokens) {
    if (own.SameAs(token)) return true;
  }
  return false;
}

const ServedApplication* ApplicationOfToken(const ServedApplications& applications,
                                            std::string_view offered, ApplicationToken* matched) {
  // Comparing digests instead of texts gives the comparison below one length, however long the
  // offered text is.
  const TokenDigest digest = DigestOf(offered);
  const ServedApplication* opened = nullptr;
  for (const ServedApplication& application : applications) {
    for (const ApplicationToken& token : application.tokens) {
      // No early exit: the loop runs over every token whatever matched.
      if (CRYPTO_memcmp(token.digest.data(), digest.data(), digest.size()) != 0) continue;
      // If two entries hold the same digest, the later one in the list wins. With no match,
      // `matched` keeps what the caller put there.
      opened = &application;
      *matched = token;
    }
  }
  return opened;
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
    // A copy, because the list is const and the digest may be filled in below.
    for (ApplicationToken token : application.tokens) {
      if (token.inTokenFile && fileToken.empty()) {
        return Fail("the application " + application.name + "'s token is in " + kTokenFile +
                    ", which holds none");
      }
      if (token.inTokenFile) token.digest = DigestOf(fileToken);
      entry.tokens.push_back(token);
    }
    if (application.rate) {
      entry.bucket = buckets.For(application.name, *application.rate);
      rated.insert(application.name);
    }
    served.push_back(std::move(entry));
  }
  // Reached only once the whole list has been taken, so a refused list prunes no buckets.
  buckets.KeepOnly(rated);
  return Ok(std::move(served));
}

}  // namespace tarsel::server
