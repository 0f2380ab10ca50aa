// The applications a served set answers: what the open's token is checked
// against, and what each later request of its connection is.
#ifndef TARSEL_SERVER_SERVED_APPLICATIONS_H
#define TARSEL_SERVER_SERVED_APPLICATIONS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application_list.h"
#include "crypto/result.h"
#include "operation_families.h"
#include "rate_bucket.h"

namespace tarsel::server {

struct ServedApplication {
  std::string name;
  FamilySet families = 0;
  std::optional<std::int64_t> expires;
  // Each with its digest.
  std::vector<ApplicationToken> tokens;
  // Null when the application has no rate.
  std::shared_ptr<TokenBucket> bucket;

  bool Holds(const ApplicationToken& token) const;
  bool Allows(Family family) const { return (families & FamilyBit(family)) != 0; }
  bool ExpiredAt(std::int64_t unixSeconds) const { return expires && unixSeconds > *expires; }
};

using ServedApplications = std::vector<ServedApplication>;

// The application `offered` opens, the token it matched in `matched`; null
// when it matches none. Every token of every application is compared, in constant
// time, so that timing tells neither which nor how much matched.
const ServedApplication* ApplicationOfToken(const ServedApplications& applications,
                                            std::string_view offered, ApplicationToken* matched);
// Null when no application has that name.
const ServedApplication* ApplicationNamed(const ServedApplications& applications,
                                          std::string_view name);

// The list as served: `fileToken`, the app-token file's, for the tokens kept
// there; each rate's bucket from `buckets`, which forgets those of
// applications gone. A failure when the list names app-token and
// `fileToken` is empty.
CryptoResult<ServedApplications> ServeApplications(const ApplicationList& list,
                                                   std::string_view fileToken,
                                                   RateBuckets& buckets);

}  // namespace tarsel::server

#endif
