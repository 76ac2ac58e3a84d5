// Two hash tables of pointers with opposite comparison conventions, kept as their users
// expect them: RSHashTable's compare gives 0 for equal keys, KYHashTable::equalsKey gives 1.
// Both hold at most one element per key, iterate in insertion order and survive the removal
// of the element last returned during an iteration.
#ifndef ULVANE_HASHTABLES_H_
#define ULVANE_HASHTABLES_H_

#include <cstdint>
#include <memory>

namespace ulvane {
class KeyedList;
}

class RSHashTable {
 public:
  typedef uint32_t (*HashFunction)(void* key);
  typedef void* (*KeyFunction)(void* element);
  typedef int (*CompareFunction)(void* a, void* b);  // 0 when the keys are equal

  // A null hash puts every key in one bucket, a null key function makes each element its own
  // key, a null compare compares keys as pointers.
  RSHashTable(HashFunction hash, KeyFunction key, CompareFunction compare);
  RSHashTable(const RSHashTable&) = delete;
  RSHashTable& operator=(const RSHashTable&) = delete;
  ~RSHashTable();

  // 1 when added, 0 when an element with an equal key is there (nothing is added).
  int hashAdd(void* element);
  // The element whose key equals the probe's key, or null.
  void* hashFind(void* probe) const;
  // Takes out the element whose key equals the probe's key; that element, or null.
  void* hashRemove(void* probe);
  int32_t count() const;
  void* firstObj();
  void* nextObj();  // null at the end

 private:
  std::unique_ptr<ulvane::KeyedList> table_;
};

class KYHashTable {
 public:
  KYHashTable();
  KYHashTable(const KYHashTable&) = delete;
  KYHashTable& operator=(const KYHashTable&) = delete;
  // Does not dispose of the elements: the derived table's destructor calls removeAll() when
  // it owns them, since disposeOf cannot be reached from here.
  virtual ~KYHashTable();

  // The virtual operations, in this slot order. The defaults take each element as its own
  // key, compare keys as pointers and dispose of nothing.
  virtual uint32_t hashOf(void* key);
  virtual void* keyOf(void* element);
  virtual int equalsKey(void* a, void* b);  // 1 when equal
  virtual void disposeOf(void* element);

  // 1 when added, 0 when an element with an equal key is there (nothing is added).
  int add(void* element);
  void* findByKey(void* key);
  void* findByValue(void* element);  // by the element's key
  // Take out and return the element, or null; the element is not disposed of.
  void* removeByKey(void* key);
  void* removeByValue(void* element);
  void* first();
  void* next();  // null at the end
  int isEmpty() const;
  // Disposes of every element.
  void removeAll();

 private:
  std::unique_ptr<ulvane::KeyedList> table_;
};

#endif  // ULVANE_HASHTABLES_H_
