// The version list of a request: a family and entries of (release, work area, user data).
//
// Its text form, read by setVersions and written by getVersionString:
//
//   text    = family "|" entry { "|" entry }
//   entry   = release "|" workArea
//
// - family: at most kMaxFamilyLength bytes; an empty family field keeps the list's family.
// - release: 1 to kMaxNameLength bytes.
// - workArea: empty (the release itself), a work-area name of at most kMaxNameLength bytes,
//   or an object version's SID, told by its ':', of at most kMaxSIDLength bytes.
// - at most kMaxEntries entries; no field holds '|'.
//
// A text that breaks any of these is refused as a whole and leaves the list as it was.
#ifndef ULVANE_VERSIONS_H_
#define ULVANE_VERSIONS_H_

#include <string>
#include <vector>

class Versions {
 public:
  static constexpr size_t kMaxFamilyLength = 255;
  static constexpr size_t kMaxNameLength = 31;
  static constexpr size_t kMaxSIDLength = 47;
  static constexpr size_t kMaxEntries = 64;

  // `text` may be null; a refused text leaves the list empty. When `ownsUserData` is
  // non-zero the list releases each entry's user data with free() when the entry goes away
  // or gets other user data, so user data must then come from malloc.
  Versions(const char* text, int ownsUserData);
  Versions(const Versions&) = delete;
  Versions& operator=(const Versions&) = delete;
  ~Versions();

  // 0 when accepted; non-zero (the list unchanged) when refused.
  int setVersions(const char* text);
  // Valid until the list next changes.
  char* getVersionString();
  // Empties the entries; the family stays.
  void clear();
  int count() const;

  // The list's own text, valid until the family next changes; the caller does not free it.
  char* getFamily();  // null when none was set
  void setFamily(const char* family);

  // Null unless 0 <= i < count(). The texts are the list's own, valid until the list next
  // changes; the caller does not free them.
  char* getRelease(int i);
  char* getWorkarea(int i);
  void* getUserData(int i);
  // Ignored unless 0 <= i < count().
  void setUserData(int i, void* data);

 private:
  struct Entry {
    std::string release;
    std::string workArea;
    void* userData = nullptr;
  };

  bool hasEntry(int i) const;
  void releaseUserData(Entry& entry);
  void dropEntries();

  bool ownsUserData_;
  bool hasFamily_ = false;
  std::string family_;
  std::vector<Entry> entries_;
  std::string versionString_;
};

#endif  // ULVANE_VERSIONS_H_
