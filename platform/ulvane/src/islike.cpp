#include "ulvane/islike.h"

#include <cstring>
#include <vector>

#include "ulvane/mbtext.h"

// The pattern is cut at its stars into segments of literal characters and single-character
// wildcards. The first segment must match at the start of the text and the last at its end;
// each segment between them is taken at its leftmost place after the previous one. Leftmost
// is always right for the middle segments (a later place leaves less text for the rest), so
// no earlier choice is ever undone.

namespace {

struct Character {
  const char* start;
  size_t length;
  bool matches(const Character& other) const {
    return length == other.length && memcmp(start, other.start, length) == 0;
  }
};

struct Token {
  bool anyOne;
  Character literal;
};

using Segment = std::vector<Token>;

size_t characterLength(const char* p) {
  if (singleByteCP) return 1;
  return static_cast<size_t>(mclen(p));
}

std::vector<Character> charactersOf(const char* text) {
  std::vector<Character> characters;
  for (const char* p = text; *p; p += characterLength(p)) {
    characters.push_back({p, characterLength(p)});
  }
  return characters;
}

// One segment more than the pattern has stars.
std::vector<Segment> segmentsOf(const char* pattern, char many, char one, char escape) {
  std::vector<Segment> segments(1);
  for (const char* p = pattern; *p;) {
    size_t length = characterLength(p);
    bool single = length == 1;
    if (single && escape != '\0' && *p == escape && p[1] != '\0') {
      p += 1;
      length = characterLength(p);
      segments.back().push_back({false, {p, length}});
    } else if (single && *p == many) {
      segments.emplace_back();
    } else if (single && *p == one) {
      segments.back().push_back({true, {p, length}});
    } else {
      segments.back().push_back({false, {p, length}});
    }
    p += length;
  }
  return segments;
}

bool matchesAt(const Segment& segment, const std::vector<Character>& text, size_t at) {
  if (at + segment.size() > text.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (!segment[i].anyOne && !segment[i].literal.matches(text[at + i])) return false;
  }
  return true;
}

// The leftmost place in [from, end) that holds the whole segment, or end when none does.
size_t findBetween(const Segment& segment, const std::vector<Character>& text, size_t from,
                   size_t end) {
  for (size_t at = from; at + segment.size() <= end; ++at) {
    if (matchesAt(segment, text, at)) return at;
  }
  return end;
}

}  // namespace

int isLike(const char* text, const char* pattern, char many, char one, char escape) {
  if (text == nullptr || pattern == nullptr) return 0;
  const std::vector<Character> characters = charactersOf(text);
  const std::vector<Segment> segments = segmentsOf(pattern, many, one, escape);

  if (segments.size() == 1) {
    return segments[0].size() == characters.size() && matchesAt(segments[0], characters, 0);
  }
  const Segment& head = segments.front();
  const Segment& tail = segments.back();
  if (head.size() + tail.size() > characters.size()) return 0;
  if (!matchesAt(head, characters, 0)) return 0;
  const size_t tailStart = characters.size() - tail.size();
  if (!matchesAt(tail, characters, tailStart)) return 0;

  size_t position = head.size();
  for (size_t i = 1; i + 1 < segments.size(); ++i) {
    const Segment& middle = segments[i];
    size_t found = findBetween(middle, characters, position, tailStart);
    if (found + middle.size() > tailStart) return 0;
    position = found + middle.size();
  }
  return 1;
}
