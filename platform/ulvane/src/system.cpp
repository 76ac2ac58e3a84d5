/*
 * Passes entries to the system log while recording their count and the latest level and text for
 * callers to read back, and converts times to UTC fields. The log record is shared by the process
 * without locking.
 */
#include "ulvane/system.h"

#include <syslog.h>

#include <string>

namespace ulvane {

namespace {

int32_t entryCount = 0;
int lastLevel = -1;
std::string lastText;

}  // namespace

void syslog(int level, const char* text) {
  const char* entry = text ? text : "";
  // The text is never a format: it may hold '%' from names.
  ::syslog(level, "%s", entry);
  ++entryCount;
  lastLevel = level;
  lastText = entry;
}

int32_t syslogCount() {
  return entryCount;
}

int lastSyslogLevel() {
  return lastLevel;
}

const char* lastSyslogText() {
  return lastText.c_str();
}

void clearSyslogRecord() {
  entryCount = 0;
  lastLevel = -1;
  lastText.clear();
}

}  // namespace ulvane

struct tm* kyGmtime(const time_t* clock) {
  // One struct per thread: a result holds until the same thread converts again.
  thread_local struct tm fields;
  if (clock == nullptr) return nullptr;
  return gmtime_r(clock, &fields);
}
