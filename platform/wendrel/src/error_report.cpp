#include "wendrel/error_report.h"

#include <cstdio>

namespace {

// Held in a function so that a report made while other libraries are still being loaded
// finds it constructed.
std::vector<std::string>& report() {
  static std::vector<std::string> texts;
  return texts;
}

}  // namespace

namespace wendrel {

void error(const char* text) {
  const std::string entry = text != nullptr ? text : "";
  report().push_back(entry);
  const bool ended = !entry.empty() && entry.back() == '\n';
  std::fprintf(stderr, "%s%s", entry.c_str(), ended ? "" : "\n");
}

}  // namespace wendrel

const std::vector<std::string>& wendrelErrorReport() {
  return report();
}

void wendrelClearErrorReport() {
  report().clear();
}
