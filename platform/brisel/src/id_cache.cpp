#include "brisel/id_cache.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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
    if (key.kind == kCollectors) {
      missed_.reset();
      absent_.erase(key);
    }
    auto entry = entries_.try_emplace(key, object);
    if (!entry.second) {
      if (entry.first->second == object) return;
      forgetKey(entry.first->second, key);
      entry.first->second = object;
    }
    keysOf_[object].push_back(key);
  }

  // The cached object when it still carries the identifier it was cached under; *known tells
  // whether the cache answered.
  ADObject* retrieve(const Key& key, const BriselHooks& hooks, bool* known) {
    ADObject* object = cachedObject(key, hooks);
    *known = object != nullptr || (key.kind == kCollectors && absent_.count(key) != 0);
    if (key.kind == kCollectors) missed_ = *known ? std::nullopt : std::optional<Key>(key);
    return object;
  }

  // The absence belongs to the lookup that missed last; any later store of kind 0 took it.
  void storeAbsence() {
    if (!missed_.has_value()) return;
    absent_.insert(*missed_);
    missed_.reset();
  }

  void forgetAbsence(const Key& key) {
    absent_.erase(key);
    if (missed_ == key) missed_.reset();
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
      absent_.clear();
      missed_.reset();
    });
  }

  ADObject* cachedObject(const Key& key, const BriselHooks& hooks) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    ADObject* object = found->second;
    if (keyOf(key.kind, hooks.identifierOf(object), key.version) == key) return object;
    forgetKey(object, key);
    entries_.erase(found);
    return nullptr;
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
  // Collector identifiers known to name no collector, and the one that the last retrieve of
  // kind 0 missed, waiting for its lookup's answer.
  std::unordered_set<Key, KeyHash> absent_;
  std::optional<Key> missed_;
};

bool isStoredKind(int kind) {
  return kind >= kCollectors && kind <= kLastStoredKind;
}

}  // namespace

void idCacheStore(int kind, ADObject* object, QZCOVersion* version) {
  const BriselHooks* hooks = briselHooks();
  if (hooks == nullptr || !isStoredKind(kind)) return;
  if (object != nullptr) {
    IdCache::get().store(keyOf(kind, hooks->identifierOf(object), version), object);
  } else if (kind == kCollectors) {
    IdCache::get().storeAbsence();
  }
}

ADObject* idCacheRetrieve(int kind, const OIDstructure* identifier, QZCOVersion* version,
                          int* known) {
  if (known != nullptr) *known = 0;
  const BriselHooks* hooks = briselHooks();
  if (identifier == nullptr || hooks == nullptr || !isStoredKind(kind)) return nullptr;
  bool answered = false;
  ADObject* object = IdCache::get().retrieve(keyOf(kind, *identifier, version), *hooks, &answered);
  if (known != nullptr) *known = answered ? 1 : 0;
  return object;
}

void idCacheForgetAbsence(const OIDstructure* identifier) {
  if (identifier != nullptr) IdCache::get().forgetAbsence(keyOf(kCollectors, *identifier, nullptr));
}

void idCacheRemove(ADObject* object, int kind) {
  if (object != nullptr) IdCache::get().remove(object, kind);
}
