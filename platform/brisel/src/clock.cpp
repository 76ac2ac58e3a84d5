#include "brisel/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields as ctime prints them, each held to its width so that the text always fits.
int within(int value, int low, int high) {
  return std::min(std::max(value, low), high);
}

}  // namespace

char* now() {
  static char text[kDateTextSize];
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    text[0] = '\0';
    return text;
  }
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d\n",
                kDays[within(local.tm_wday, 0, 6)], kMonths[within(local.tm_mon, 0, 11)],
                within(local.tm_mday, 1, 31), within(local.tm_hour, 0, 23),
                within(local.tm_min, 0, 59), within(local.tm_sec, 0, 60),
                within(local.tm_year + 1900, 0, 9999));
  return text;
}
