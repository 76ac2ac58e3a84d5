/*
 * Parses and rebuilds a text made of a family followed by pairs of release and work area, and
 * attaches a user data pointer to each pair. setVersions checks the whole text before it touches
 * the entries, so a refused text leaves the object as it was. The returned texts point into the
 * object's own strings and go stale when those change. When the object owns the user data it
 * releases it with free, so such data must come from malloc or its relatives.
 */
#include "ulvane/versions.h"

#include <cstdlib>
#include <cstring>

#include "ulvane/mbtext.h"

namespace {

constexpr char kSeparator = '|';

// Splits at every separator, stepping over multibyte characters so that a trail byte equal
// to the separator does not split a name.
std::vector<std::string> splitFields(const char* text) {
  std::vector<std::string> fields;
  const char* start = text;
  // Adjacent or final separators give empty fields: "f|r|" yields "f", "r" and an empty work area.
  for (const char* bar = mcstrchr(start, kSeparator); bar != nullptr;
       bar = mcstrchr(start, kSeparator)) {
    fields.emplace_back(start, static_cast<size_t>(bar - start));
    start = bar + 1;
  }
  fields.emplace_back(start);
  return fields;
}

bool isSID(const std::string& workArea) {
  return mcstrchr(workArea.c_str(), ':') != nullptr;
}

bool acceptableEntry(const std::string& release, const std::string& workArea) {
  if (release.empty() || release.size() > Versions::kMaxNameLength) return false;
  // A colon in the work area selects the SID limit. An empty work area passes, whereas an empty
  // release has been refused above.
  size_t limit = isSID(workArea) ? Versions::kMaxSIDLength : Versions::kMaxNameLength;
  return workArea.size() <= limit;
}

bool acceptableFields(const std::vector<std::string>& fields) {
  // The family, then two fields per entry, and at least one entry.
  if (fields.size() < 3 || fields.size() % 2 == 0) return false;
  if (fields[0].size() > Versions::kMaxFamilyLength) return false;
  // Seven fields, for example, are a family and (7 - 1) / 2 = 3 entries.
  if ((fields.size() - 1) / 2 > Versions::kMaxEntries) return false;
  for (size_t i = 1; i < fields.size(); i += 2) {
    if (!acceptableEntry(fields[i], fields[i + 1])) return false;
  }
  return true;
}

}  // namespace

Versions::Versions(const char* text, int ownsUserData) : ownsUserData_(ownsUserData != 0) {
  if (text != nullptr) setVersions(text);
}

Versions::~Versions() {
  dropEntries();
}

int Versions::setVersions(const char* text) {
  if (text == nullptr) return 1;
  std::vector<std::string> fields = splitFields(text);
  if (!acceptableFields(fields)) return 1;
  dropEntries();
  // An empty family field keeps the family set earlier instead of clearing it.
  if (!fields[0].empty()) setFamily(fields[0].c_str());
  for (size_t i = 1; i < fields.size(); i += 2) {
    Entry entry;
    entry.release = std::move(fields[i]);
    entry.workArea = std::move(fields[i + 1]);
    entries_.push_back(std::move(entry));
  }
  return 0;
}

char* Versions::getVersionString() {
  versionString_ = family_;
  for (const Entry& entry : entries_) {
    versionString_ += kSeparator;
    versionString_ += entry.release;
    versionString_ += kSeparator;
    versionString_ += entry.workArea;
  }
  return &versionString_[0];
}

void Versions::clear() {
  dropEntries();
}

int Versions::count() const {
  return static_cast<int>(entries_.size());
}

char* Versions::getFamily() {
  // Null means that no family was set, which differs from a family set to an empty text.
  return hasFamily_ ? &family_[0] : nullptr;
}

void Versions::setFamily(const char* family) {
  hasFamily_ = family != nullptr;
  family_ = family ? family : "";
}

bool Versions::hasEntry(int i) const {
  return i >= 0 && static_cast<size_t>(i) < entries_.size();
}

char* Versions::getRelease(int i) {
  return hasEntry(i) ? &entries_[i].release[0] : nullptr;
}

char* Versions::getWorkarea(int i) {
  return hasEntry(i) ? &entries_[i].workArea[0] : nullptr;
}

void* Versions::getUserData(int i) {
  return hasEntry(i) ? entries_[i].userData : nullptr;
}

void Versions::setUserData(int i, void* data) {
  if (!hasEntry(i)) return;
  Entry& entry = entries_[i];
  // Setting the same pointer again must not free it, or the entry would be left holding released
  // memory.
  if (entry.userData != data) releaseUserData(entry);
  entry.userData = data;
}

void Versions::releaseUserData(Entry& entry) {
  if (ownsUserData_) free(entry.userData);
  entry.userData = nullptr;
}

void Versions::dropEntries() {
  for (Entry& entry : entries_) releaseUserData(entry);
  entries_.clear();
}
