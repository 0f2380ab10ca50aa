/*
 * Raises the process's soft descriptor limit towards a wanted number and, if the old limit could
 * be read, restores it on destruction.
 */
#include "support/descriptor_limit.h"

#include <algorithm>

namespace tarsel::testing {

DescriptorLimit::DescriptorLimit(rlim_t wanted) {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  saved_ok_ = true;
  rlimit raised = saved_;
  if (raised.rlim_cur >= wanted) {
    reached_ = true;
    return;
  }
  // A soft limit may not exceed the hard one: wanting 4096 under a hard 1024 sets 1024 and leaves
  // reached_ false.
  raised.rlim_cur = std::min(wanted, raised.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return;
  reached_ = raised.rlim_cur >= wanted;
}

DescriptorLimit::~DescriptorLimit() {
  if (saved_ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace tarsel::testing
