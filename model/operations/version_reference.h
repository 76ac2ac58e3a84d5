// How a file, a check-out record and a change record hold a part version: through a database
// reference object of their own, allocated in their own segment, which is replaced whenever
// the version changes. A reference resolves to nothing once its version is gone, so a holder
// never follows a deleted version.
#ifndef KY_VERSION_REFERENCE_H_
#define KY_VERSION_REFERENCE_H_

#include <cstdint>
#include <new>

#include "adobject.h"
#include "framework_records.h"
#include "objectstore/database.h"
#include "objectstore/reference.h"

namespace ky_version_reference {

inline void* resolved(const os_reference* reference) {
  return reference != nullptr ? reference->resolve() : nullptr;
}

// The old reference object goes; a version gets a new one in the holder's segment.
inline void replace(ADObject* holder, os_reference*& slot, const void* version) {
  os_reference* old = slot;
  os_touch(holder);
  slot = nullptr;
  delete old;
  if (version == nullptr) return;
  void* memory =
      holder->valueSegment()->allocate(sizeof(os_reference), os_reference::get_os_typespec());
  if (memory != nullptr) slot = new (memory) os_reference(version);
}

// Whether the holder already designates version: a reference whose version is gone designates
// nothing, but still has to go.
inline bool designates(const os_reference* slot, const void* version) {
  return resolved(slot) == version && (version != nullptr || slot == nullptr);
}

// Holders keep a version's number beside its reference and records carry it; 0 stands for no
// version.
inline int32_t numberOf(const KYVersionClass* version) {
  return version != nullptr ? version->getId() : 0;
}

}  // namespace ky_version_reference

#endif  // KY_VERSION_REFERENCE_H_
