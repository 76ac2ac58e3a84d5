// Assertions. A failed assertion is reported on the standard error stream as
// "Assertion failed: <expression>, file <file>, line <line>" and the program goes on; reports
// are counted so that tests can see them. Assertions are tested unless the environment sets
// ULVANE_ASSERTS to "0".
#ifndef ULVANE_ASSERTS_H_
#define ULVANE_ASSERTS_H_

#include <cstdint>

// Non-zero when assertions are tested.
int doAsserts();
void setDoAsserts(int on);

void assertReport(const char* expression, const char* file, int line);

// What was reported since the last clearAssertReports().
int32_t assertReportCount();
const char* lastAssertReport();  // "" when none
void clearAssertReports();

#define KY_ASSERT(expression)                                                        \
  do {                                                                               \
    if (doAsserts() && !(expression)) assertReport(#expression, __FILE__, __LINE__); \
  } while (0)

#endif  // ULVANE_ASSERTS_H_
