/*
 * Searches and edits multibyte text in place, moving from character to character so that a byte
 * inside a longer character is not taken for one of its own. The walks advance by step(), which
 * counts one byte per character while singleByteCP is set and asks mclen() otherwise. Results
 * point into the caller's text, so nothing here has to be freed.
 */
#include "ulvane/mbtext.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

int singleByteCP = MB_CUR_MAX == 1 ? 1 : 0;

namespace {

// Bytes from p to the next character; never 0 inside a text, so walks always advance.
size_t step(const char* p) {
  return singleByteCP ? 1 : static_cast<size_t>(mclen(p));
}

bool isSpace(const char* p) {
  return step(p) == 1 && isspace(static_cast<unsigned char>(*p));
}

bool sameIgnoringCase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

int mclen(const char* p) {
  if (p == nullptr || *p == '\0') return 0;
  mbstate_t state{};
  // The bound from strnlen keeps mbrlen from reading past the terminator, and the fresh state
  // makes each call independent of the one before.
  size_t length = mbrlen(p, strnlen(p, MB_LEN_MAX), &state);
  // An invalid or cut-off sequence counts as one byte, so that a walk gets past it.
  if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0)
    return 1;
  return static_cast<int>(length);
}

char* mcstrchr(const char* text, int character) {
  if (text == nullptr) return nullptr;
  const char wanted = static_cast<char>(character);
  const char* p = text;
  for (; *p; p += step(p)) {
    if (*p == wanted && step(p) == 1) return const_cast<char*>(p);
  }
  // A search for the terminator itself gives the end of the text, as strchr does.
  return wanted == '\0' ? const_cast<char*>(p) : nullptr;
}

char* mcstristr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const size_t patternLength = strlen(pattern);
  const size_t textLength = strlen(text);
  // An empty pattern matches at once, even in an empty text, since 0 + 0 <= 0.
  for (size_t at = 0; at + patternLength <= textLength; at += step(text + at)) {
    if (sameIgnoringCase(text + at, pattern, patternLength)) return const_cast<char*>(text + at);
  }
  return nullptr;
}

char* mcStripSpaces(char* text, int mode) {
  if (text == nullptr) return nullptr;
  char* start = text;
  if (mode & kStripLeading) {
    while (*start && isSpace(start)) ++start;
  }
  size_t keep = strlen(start);
  if (mode & kStripTrailing) {
    keep = 0;
    // The walk goes forwards because character boundaries cannot be told reliably from the end.
    // For "a b " keep becomes 1, stays 1 at the blank, then becomes 3 and stays there.
    for (size_t at = 0; start[at]; at += step(start + at)) {
      if (!isSpace(start + at)) keep = at + step(start + at);
    }
  }
  memmove(text, start, keep);
  text[keep] = '\0';
  return text;
}

char* allUpper(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; p += step(p)) {
    if (step(p) == 1) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  }
  return text;
}

// Null when the path holds no separator, so callers need their own fallback; a path ending in one
// gives an empty text.
char* basePathPtr(const char* path) {
  if (path == nullptr) return nullptr;
  const char* base = nullptr;
  for (const char* p = path; *p; p += step(p)) {
    if ((*p == '/' || *p == '\\') && step(p) == 1) base = p + 1;
  }
  return const_cast<char*>(base);
}
