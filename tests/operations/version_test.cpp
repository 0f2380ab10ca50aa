// The public header's version macros say the version of CMakeLists.txt's
// project(), the one place it is kept.
#include <gtest/gtest.h>

#include <string>

#include "TarselServer_c.h"

TEST(Version, HeaderSaysTheProjectVersion) {
  EXPECT_STREQ(TARSEL_VERSION, TARSEL_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(TARSEL_VERSION_MAJOR) + "." + std::to_string(TARSEL_VERSION_MINOR) +
                "." + std::to_string(TARSEL_VERSION_PATCH),
            TARSEL_PROJECT_VERSION);
}
