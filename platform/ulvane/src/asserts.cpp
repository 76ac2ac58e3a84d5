/*
 * Keeps the assertion switch, the report count and the latest report's text as globals shared by
 * the whole process. The environment is read once, during static initialisation; after that only
 * setDoAsserts changes the switch.
 */
#include "ulvane/asserts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool assertsFromEnvironment() {
  const char* value = getenv("ULVANE_ASSERTS");
  return value == nullptr || strcmp(value, "0") != 0;
}

int assertsOn = assertsFromEnvironment() ? 1 : 0;
int32_t reportCount = 0;
std::string lastReport;

}  // namespace

int doAsserts() {
  return assertsOn;
}

void setDoAsserts(int on) {
  assertsOn = on ? 1 : 0;
}

void assertReport(const char* expression, const char* file, int line) {
  char report[1024];
  // A report longer than 1023 bytes is cut here, so the stream and lastReport carry the same
  // shortened text.
  snprintf(report, sizeof report, "Assertion failed: %s, file %s, line %d",
           expression ? expression : "", file ? file : "", line);
  fprintf(stderr, "%s\n", report);
  fflush(stderr);
  lastReport = report;
  ++reportCount;
}

int32_t assertReportCount() {
  return reportCount;
}

const char* lastAssertReport() {
  return lastReport.c_str();
}

void clearAssertReports() {
  reportCount = 0;
  lastReport.clear();
}
