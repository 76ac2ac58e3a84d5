// Whole numbers that the test and benchmark programs take from their arguments and from the
// environment. A bad one is refused, never read as 0 or as its leading digits.
#ifndef KY_TESTS_SUPPORT_NUMBERS_H_
#define KY_TESTS_SUPPORT_NUMBERS_H_

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace ky_test {

// The number that text spells in decimal digits alone (no sign, blank or anything after them),
// when it lies from lowest to highest; nothing otherwise, and nothing for null.
inline std::optional<unsigned long long> wholeNumber(const char* text, unsigned long long lowest,
                                                     unsigned long long highest) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned long long value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(*at - '0');
    if (value > (ULLONG_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// The count that the environment variable gives, or fallback when it is unset. Anything but a
// whole number from 1 to INT_MAX ends the program with status 2 and a message that says so.
inline int countSetting(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::optional<unsigned long long> count = wholeNumber(text, 1, INT_MAX);
  if (!count) {
    std::fprintf(stderr, "%s must be a whole number from 1 to %d, not \"%s\"\n", name, INT_MAX,
                 text);
    std::exit(2);
  }
  return static_cast<int>(*count);
}

}  // namespace ky_test

#endif  // KY_TESTS_SUPPORT_NUMBERS_H_
