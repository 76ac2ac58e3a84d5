/*
 * Registers each type description by name in one process-wide map as it is constructed, and finds
 * it again by that name. Entries are never removed, so a description must outlive every lookup
 * that could return it.
 */
#include "irvane/typespec.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// Descriptions are statics of the libraries that define the classes; the registry is built
// on first use so that the order of static initialisation across libraries does not matter.
std::map<std::string, const os_typespec*>& registry() {
  static std::map<std::string, const os_typespec*> by_name;
  return by_name;
}

void enter(const os_typespec* spec) {
  auto inserted = registry().emplace(spec->get_name(), spec);
  // emplace keeps an existing entry, so a different description under a taken name throws, while
  // entering the same object again passes.
  if (!inserted.second && inserted.first->second != spec) {
    throw std::logic_error(std::string("two type descriptions named ") + spec->get_name());
  }
}

}  // namespace

os_typespec::os_typespec(const char* name, size_t size, uint64_t fingerprint,
                         construct_fn construct, write_fn write, read_fn read, discard_fn discard,
                         backptr_fn backptr, base_fn base)
    : name_(name),
      size_(size),
      fingerprint_(fingerprint),
      construct_(construct),
      write_(write),
      read_(read),
      discard_(discard),
      backptr_(backptr),
      base_(base) {
  enter(this);
}

// The null construct_ is what makes is_raw true.
os_typespec::os_typespec(raw_tag, const char* name)
    : name_(name),
      size_(1),
      fingerprint_(os_fingerprint(name)),
      construct_(nullptr),
      write_(nullptr),
      read_(nullptr),
      discard_(nullptr),
      backptr_(nullptr),
      base_(nullptr) {
  enter(this);
}

const os_typespec* os_typespec::find(const char* name) {
  if (name == nullptr) return nullptr;
  // The raw descriptions register only when their getter first runs, so going through the getter
  // finds them even if nothing has used them yet.
  if (std::strcmp(name, "char") == 0) return get_char();
  if (std::strcmp(name, "octet") == 0) return get_octet();
  auto found = registry().find(name);
  return found == registry().end() ? nullptr : found->second;
}

const os_typespec* os_typespec::get_char() {
  static const os_typespec spec(raw_tag{}, "char");
  return &spec;
}

const os_typespec* os_typespec::get_octet() {
  static const os_typespec spec(raw_tag{}, "octet");
  return &spec;
}
