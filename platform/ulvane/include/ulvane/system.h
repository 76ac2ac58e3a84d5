// The system log and the calendar.
#ifndef ULVANE_SYSTEM_H_
#define ULVANE_SYSTEM_H_

#include <cstdint>
#include <ctime>

// In a namespace, so as not to clash with the C library's syslog().
namespace ulvane {

// One entry of the system log, at the level given (3 is an error).
void syslog(int level, const char* text);

// The entries written since the last clearSyslogRecord(), for tests.
int32_t syslogCount();
int lastSyslogLevel();         // -1 when none
const char* lastSyslogText();  // "" when none
void clearSyslogRecord();

}  // namespace ulvane

// UTC calendar fields of a clock value as gmtime gives them, in storage of the calling
// thread that the next call overwrites; null when the value cannot be converted.
struct tm* kyGmtime(const time_t* clock);

#endif  // ULVANE_SYSTEM_H_
