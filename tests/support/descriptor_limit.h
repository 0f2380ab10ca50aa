// Tests that need more descriptors than the default soft limit allows.
#ifndef TARSEL_TESTS_SUPPORT_DESCRIPTOR_LIMIT_H
#define TARSEL_TESTS_SUPPORT_DESCRIPTOR_LIMIT_H

#include <sys/resource.h>

namespace tarsel::testing {

// Raises the soft descriptor limit for the holder's life, as far as the hard
// limit lets it, and puts the old one back at the end.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t wanted);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  // False when the limit stays below what was wanted: the test skips.
  bool reached() const { return reached_; }

 private:
  rlimit saved_{};
  bool saved_ok_ = false;
  bool reached_ = false;
};

}  // namespace tarsel::testing

#endif  // TARSEL_TESTS_SUPPORT_DESCRIPTOR_LIMIT_H
