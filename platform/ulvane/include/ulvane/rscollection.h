// An ordered list of pointers. Without a compare function two elements are the same when they
// are the same pointer; with one, when it gives 0 (as strcmp does). The order is always the
// order of insertion. Repeats are refused unless setAllowDups(1). The collection never frees
// its elements.
#ifndef ULVANE_RSCOLLECTION_H_
#define ULVANE_RSCOLLECTION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

typedef int (*RSCompareFunction)(void* a, void* b);

class RSCollection_Cursor;

class RSCollection {
 public:
  explicit RSCollection(RSCompareFunction compare = nullptr);
  RSCollection(const RSCollection& other);
  RSCollection& operator=(const RSCollection& other) = default;
  ~RSCollection() = default;

  // 1 when the element went in, 0 when it was refused as a repeat.
  char add(void* element);  // at the end
  char addAsLast(void* element);
  char addAsFirst(void* element);
  void addAllFrom(const RSCollection& other);

  // The element taken out, or null.
  void* removeFirst();
  // Takes out the cursor's element; the cursor then stands on the element that followed.
  void* removeAt(RSCollection_Cursor* cursor);
  void removeAll();

  void* firstElement() const;
  char isEmpty() const;
  uint32_t numberOfElements() const;
  void setAllowDups(char allow);

 private:
  friend class RSCollection_Cursor;

  bool contains(void* element) const;

  std::vector<void*> elements_;
  RSCompareFunction compare_;
  char allowDups_ = 0;
};

// A position in a collection, by index: removals elsewhere may make it skip an element but
// never leave it dangling.
class RSCollection_Cursor {
 public:
  explicit RSCollection_Cursor(const RSCollection& collection);

  void setToFirst();
  void setToNext();
  char isValid() const;
  void* element() const;  // null when not valid

 private:
  friend class RSCollection;

  const RSCollection& collection_;
  size_t position_ = 0;
};

#endif  // ULVANE_RSCOLLECTION_H_
