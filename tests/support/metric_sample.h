// Reading one sample out of a Prometheus text exposition, for tests.
#ifndef TARSEL_TESTS_SUPPORT_METRIC_SAMPLE_H
#define TARSEL_TESTS_SUPPORT_METRIC_SAMPLE_H

#include <sstream>
#include <string>

namespace tarsel::testing {

// The value of the sample written exactly as `series` (name and labels in
// the server's order), 0 when absent: counters start unwritten.
inline double Sample(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return 0;
}

}  // namespace tarsel::testing

#endif
