// Named persistent counters, held by one object under the family database's root
// "brisel.counters".
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "brisel/database.h"
#include "objectstore/ostore.h"

namespace {

const char kCountersRoot[] = "brisel.counters";
constexpr int32_t kNoValue = -1;

class Counters {
 public:
  static const os_typespec* get_os_typespec();

  // The counter's next value, or kNoValue when it would leave 1..INT32_MAX. The counter is
  // looked up once, by the name as given: every new object draws its number here.
  int32_t draw(const char* name, int32_t increment) {
    auto found = values_.find(name);
    const int64_t next = int64_t{found == values_.end() ? 0 : found->second} + increment;
    if (next < 1 || next > INT32_MAX) return kNoValue;
    os_touch(this);
    if (found == values_.end()) {
      values_.emplace(name, static_cast<int32_t>(next));
    } else {
      found->second = static_cast<int32_t>(next);
    }
    return static_cast<int32_t>(next);
  }

 private:
  friend struct CountersImage;
  std::map<std::string, int32_t, std::less<>> values_;
};

struct CountersImage {
  static void construct(void* at) { new (at) Counters(); }
  static void write(const void* object, os_image_writer& out) {
    const Counters* counters = static_cast<const Counters*>(object);
    out.write_varint(counters->values_.size());
    for (const auto& entry : counters->values_) {
      out.write_string(entry.first);
      out.write_i32(entry.second);
    }
  }
  // Also restores a before-image into a live object, so what was there goes first.
  static void read(void* object, os_image_reader& in) {
    Counters* counters = static_cast<Counters*>(object);
    counters->values_.clear();
    for (uint64_t n = in.read_varint(); n > 0; --n) {
      std::string name = in.read_string();
      counters->values_[name] = in.read_i32();
    }
  }
  static void discard(void* object) { static_cast<Counters*>(object)->~Counters(); }
};

const os_typespec* Counters::get_os_typespec() {
  static const os_typespec spec(
      "brisel.Counters", sizeof(Counters), os_fingerprint("brisel.Counters:values map<text,long>"),
      CountersImage::construct, CountersImage::write, CountersImage::read, CountersImage::discard);
  return &spec;
}

// A database holding counters can only be opened once their description is registered, so it
// is registered when the library loads, before anyone opens anything.
const os_typespec* const registeredCounters = Counters::get_os_typespec();

// The counters of the family database, made on first use.
Counters* familyCounters() {
  os_database_root* root = db->find_root(kCountersRoot);
  if (root != nullptr) {
    return static_cast<Counters*>(root->get_value(Counters::get_os_typespec()));
  }
  void* memory = db->get_default_segment()->allocate(sizeof(Counters), Counters::get_os_typespec());
  if (memory == nullptr) return nullptr;
  Counters* counters = new (memory) Counters();
  db->create_root(kCountersRoot)->set_value(counters, Counters::get_os_typespec());
  return counters;
}

bool inUpdateTransaction() {
  os_transaction* current = os_transaction::get_current();
  return current != nullptr && current->get_type() == os_transaction::update;
}

}  // namespace

int32_t getNextId(const char* name, int32_t increment) {
  if (db == nullptr || name == nullptr || *name == '\0' || !inUpdateTransaction()) {
    return kNoValue;
  }
  Counters* counters = familyCounters();
  return counters ? counters->draw(name, increment) : kNoValue;
}
