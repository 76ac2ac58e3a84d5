#include "brisel/id_cache.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "brisel/hooks.h"
#include "objectstore/ostore.h"

namespace {

constexpr int kCollectors = 0;
constexpr int kLastStoredKind = 2;
constexpr int kEveryKind = 3;

struct Key {
  int kind;
  uint32_t oid1;
  uint32_t oid2;
  uint16_t family;
  const QZCOVersion* version;

  bool operator==(const Key& other) const {
    return kind == other.kind && oid1 == other.oid1 && oid2 == other.oid2 &&
           family == other.family && version == other.version;
  }
};

struct KeyHash {
  size_t operator()(const Key& key) const {
    size_t hash = std::hash<uint64_t>()((uint64_t{key.oid1} << 32) | key.oid2);
    hash ^= std::hash<uint32_t>()((uint32_t{key.family} << 8) | static_cast<uint32_t>(key.kind)) +
            0x9e3779b9 + (hash << 6) + (hash >> 2);
    hash ^= std::hash<const void*>()(key.version) + 0x9e3779b9 + (hash << 6) + (hash >> 2);
    return hash;
  }
};

// Collectors are found by oid1 and family alone, whatever dependent identifier names them, and
// in no particular object version.
Key keyOf(int kind, const OIDstructure& identifier, const QZCOVersion* version) {
  if (kind == kCollectors) return Key{kind, identifier.oid1, 0, identifier.oid1_family, nullptr};
  return Key{kind, identifier.oid1, identifier.oid2, identifier.oid1_family, version};
}

class IdCache {
 public:
  // Made once and never destroyed: the database layer may report an invalidation while the
  // process is shutting down.
  static IdCache& get() {
    static IdCache* cache = new IdCache;
    return *cache;
  }

  void store(const Key& key, ADObject* object) {
    auto entry = entries_.try_emplace(key, object);
    if (!entry.second) {
      if (entry.first->second == object) return;
      forgetKey(entry.first->second, key);
      entry.first->second = object;
    }
    keysOf_[object].push_back(key);
  }

  // The cached object when it still carries the identifier it was cached under.
  ADObject* retrieve(const Key& key, const BriselHooks& hooks) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    ADObject* object = found->second;
    if (keyOf(key.kind, hooks.identifierOf(object), key.version) == key) return object;
    forgetKey(object, key);
    entries_.erase(found);
    return nullptr;
  }

  void remove(ADObject* object, int kind) {
    auto found = keysOf_.find(object);
    if (found == keysOf_.end()) return;
    std::vector<Key>& keys = found->second;
    auto dropped = std::remove_if(keys.begin(), keys.end(), [&](const Key& key) {
      if (kind != kEveryKind && key.kind != kind) return false;
      entries_.erase(key);
      return true;
    });
    keys.erase(dropped, keys.end());
    if (keys.empty()) keysOf_.erase(found);
  }

 private:
  IdCache() {
    os_transaction::add_invalidation_listener([this] {
      entries_.clear();
      keysOf_.clear();
    });
  }

  void forgetKey(ADObject* object, const Key& key) {
    auto found = keysOf_.find(object);
    std::vector<Key>& keys = found->second;
    keys.erase(std::find(keys.begin(), keys.end(), key));
    if (keys.empty()) keysOf_.erase(found);
  }

  std::unordered_map<Key, ADObject*, KeyHash> entries_;
  // Every key under which an object is cached, so that removal by object is direct.
  std::unordered_map<const ADObject*, std::vector<Key>> keysOf_;
};

bool isStoredKind(int kind) {
  return kind >= kCollectors && kind <= kLastStoredKind;
}

}  // namespace

void idCacheStore(int kind, ADObject* object, QZCOVersion* version) {
  const BriselHooks* hooks = briselHooks();
  if (object == nullptr || hooks == nullptr || !isStoredKind(kind)) return;
  IdCache::get().store(keyOf(kind, hooks->identifierOf(object), version), object);
}

ADObject* idCacheRetrieve(int kind, const OIDstructure* identifier, QZCOVersion* version) {
  const BriselHooks* hooks = briselHooks();
  if (identifier == nullptr || hooks == nullptr || !isStoredKind(kind)) return nullptr;
  return IdCache::get().retrieve(keyOf(kind, *identifier, version), *hooks);
}

void idCacheRemove(ADObject* object, int kind) {
  if (object != nullptr) IdCache::get().remove(object, kind);
}
