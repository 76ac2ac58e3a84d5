#include "brisel/clock.h"

#include <algorithm>
#include <ctime>

namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields as ctime prints them, each held to its width so that the text always fits.
int within(int value, int low, int high) {
  return std::min(std::max(value, low), high);
}

// Writes value, which has at most width digits, right-aligned in width characters, filled on
// the left with fill; returns the character after them.
char* putDigits(char* at, int value, int width, char fill) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = value > 0 || i == width - 1 ? static_cast<char>('0' + value % 10) : fill;
    value /= 10;
  }
  return at + width;
}

char* putWord(char* at, const char* word) {
  for (; *word != '\0'; ++word) *at++ = *word;
  return at;
}

}  // namespace

// Written field by field: formatting the text for every record made costs more than the
// clock.
char* now() {
  static char text[kDateTextSize];
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    text[0] = '\0';
    return text;
  }
  char* at = putWord(text, kDays[within(local.tm_wday, 0, 6)]);
  *at++ = ' ';
  at = putWord(at, kMonths[within(local.tm_mon, 0, 11)]);
  *at++ = ' ';
  at = putDigits(at, within(local.tm_mday, 1, 31), 2, ' ');
  *at++ = ' ';
  at = putDigits(at, within(local.tm_hour, 0, 23), 2, '0');
  *at++ = ':';
  at = putDigits(at, within(local.tm_min, 0, 59), 2, '0');
  *at++ = ':';
  at = putDigits(at, within(local.tm_sec, 0, 60), 2, '0');
  *at++ = ' ';
  at = putDigits(at, within(local.tm_year + 1900, 0, 9999), 4, '0');
  *at++ = '\n';
  *at = '\0';
  return text;
}
