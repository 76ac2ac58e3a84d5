#include "keywords.h"

#include <cstring>

#include "gorvik/bulk.h"

namespace gorvik {

namespace {

bool endsLine(char c) {
  return c == '\n' || c == '\r';
}

// A key ends in ";", which parts it from the value after it, and stands on one line between
// two dollar signs.
bool usableKey(const char* key) {
  const size_t length = std::strlen(key);
  if (length == 0 || key[length - 1] != ';') return false;
  for (const char* c = key; *c != '\0'; ++c) {
    if (*c == '$' || endsLine(*c)) return false;
  }
  return true;
}

// The value as it is written: without the characters that would end the keyword or its line.
std::string writableValue(const char* value) {
  std::string kept;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c != '$' && !endsLine(*c)) kept += *c;
  }
  return kept;
}

}  // namespace

KeywordExpander::KeywordExpander(const QZV_KWV* pairs) {
  for (const QZV_KWV* pair = pairs; pair != nullptr && pair->key != nullptr; ++pair) {
    if (pair->value == nullptr || !usableKey(pair->key)) continue;
    const std::string key(pair->key);
    bool known = false;
    for (const Pair& earlier : pairs_) known = known || earlier.key == key;
    if (known) continue;
    pairs_.push_back(Pair{key, writableValue(pair->value)});
  }
}

const KeywordExpander::Pair* KeywordExpander::match(const char* inner, size_t size) const {
  const Pair* best = nullptr;
  for (const Pair& pair : pairs_) {
    const size_t length = pair.key.size();
    if (length > size || std::memcmp(inner, pair.key.data(), length) != 0) continue;
    if (best == nullptr || length > best->key.size()) best = &pair;
  }
  return best;
}

void KeywordExpander::expandLine(const char* text, size_t size, std::string* out) const {
  const char* end = text + size;
  const char* next = text;
  while (next < end) {
    const char* open = static_cast<const char*>(std::memchr(next, '$', end - next));
    if (open == nullptr) break;
    const char* close = open + 1;
    while (close < end && *close != '$' && !endsLine(*close)) ++close;
    if (close == end) break;
    if (*close != '$') {
      out->append(next, close);
      next = close;
      continue;
    }
    const Pair* pair = match(open + 1, close - open - 1);
    if (pair == nullptr) {
      // The closing sign may open the next keyword.
      out->append(next, close);
      next = close;
      continue;
    }
    out->append(next, open);
    *out += '$';
    *out += pair->key;
    *out += pair->value;
    *out += '$';
    next = close + 1;
  }
  out->append(next, end);
}

}  // namespace gorvik
