// Keyword expansion of text contents (the syntax is described in gorvik/bulk.h).
#ifndef GORVIK_SRC_KEYWORDS_H_
#define GORVIK_SRC_KEYWORDS_H_

#include <cstddef>
#include <string>
#include <vector>

struct QZV_KWV;

namespace gorvik {

class KeywordExpander {
 public:
  // Takes the pairs up to the null key, however many there are; null gives none.
  explicit KeywordExpander(const QZV_KWV* pairs);

  // Whether no pair can expand anything.
  bool empty() const { return pairs_.empty(); }

  // Appends the size bytes of text, one line with its line end or the last piece of a text
  // without one, to out with its keywords expanded.
  void expandLine(const char* text, size_t size, std::string* out) const;

 private:
  struct Pair {
    std::string key;
    std::string value;
  };

  // The pair whose keyword is the text between two dollar signs, or null.
  const Pair* match(const char* inner, size_t size) const;

  std::vector<Pair> pairs_;
};

}  // namespace gorvik

#endif  // GORVIK_SRC_KEYWORDS_H_
