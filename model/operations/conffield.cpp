// Configurable fields: free texts kept in one list of the record, element i for field i, and
// their fixed block in the transfer records.
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "brisel/copies.h"
#include "objectstore/database.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/trace.h"

namespace {

// The block: 20 slots of 172 bytes, slot k for field k; field 20 has no slot.
constexpr int kSlots = 20;
constexpr size_t kSlotSize = 172;

char* slotAt(char* block, int k) {
  return block + kSlotSize * static_cast<size_t>(k);
}

}  // namespace

char* QZCConfField::getCfgField(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= configFields.cardinality()) return nullptr;
  return static_cast<char*>(configFields.retrieve(static_cast<uint32_t>(index)));
}

// The list holds null elements, so writing field i first pads it up to i. An equal text keeps
// the stored copy.
void QZCConfField::setCfgField(const char* text, int index) {
  if (index < 0) return;
  const uint32_t position = static_cast<uint32_t>(index);
  while (configFields.cardinality() <= position) configFields.insert(nullptr);
  char* old = static_cast<char*>(configFields.retrieve(position));
  if (old != nullptr && text != nullptr && strcmp(old, text) == 0) return;
  // Copied before the old text goes: text may point into it.
  char* copy = text != nullptr ? dupString(text, valueSegment()) : nullptr;
  configFields.replace_at(copy, position);
  if (old != nullptr) freeString(old, os_segment::of(old));
}

// A field longer than a slot leaves it cut to the slot, terminator included.
void QZCConfField::copyToConfigStruct(char* block) {
  KY_TRACE("QZCConfField::copyToConfigStruct(0x%08" PRIxPTR ")", ky_trace::address(block));
  block[0] = '\0';
  for (int k = 0; k < kSlots; ++k) {
    const char* field = getCfgField(k);
    const size_t length = field != nullptr ? strnlen(field, kSlotSize - 1) : 0;
    char* slot = slotAt(block, k);
    if (length > 0) memcpy(slot, field, length);
    slot[length] = '\0';
  }
  KY_TRACE("QZCConfField::copyToConfigStruct(0x%08" PRIxPTR ") exit",
           ky_trace::address(slotAt(block, kSlots)));
}

// A slot without a terminator is read to its width, never past it. An empty slot leaves its
// field as it is.
void QZCConfField::copyFromConfigStruct(char* block) {
  for (int k = 0; k < kSlots; ++k) {
    const char* slot = slotAt(block, k);
    if (slot[0] == '\0') continue;
    const std::string text(slot, strnlen(slot, kSlotSize));
    setCfgField(text.c_str(), k);
  }
}

#define KY_CONFIG_FIELD(n)                                    \
  char* QZCConfField::_get_configField##n() const {           \
    return getCfgField(n);                                    \
  }                                                           \
  void QZCConfField::_set_configField##n(const char* value) { \
    setCfgField(value, n);                                    \
  }

KY_CONFIG_FIELD(0)
KY_CONFIG_FIELD(1)
KY_CONFIG_FIELD(2)
KY_CONFIG_FIELD(3)
KY_CONFIG_FIELD(4)
KY_CONFIG_FIELD(5)
KY_CONFIG_FIELD(6)
KY_CONFIG_FIELD(7)
KY_CONFIG_FIELD(8)
KY_CONFIG_FIELD(9)
KY_CONFIG_FIELD(10)
KY_CONFIG_FIELD(11)
KY_CONFIG_FIELD(12)
KY_CONFIG_FIELD(13)
KY_CONFIG_FIELD(14)
KY_CONFIG_FIELD(15)
KY_CONFIG_FIELD(16)
KY_CONFIG_FIELD(17)
KY_CONFIG_FIELD(18)
KY_CONFIG_FIELD(19)
KY_CONFIG_FIELD(20)

#undef KY_CONFIG_FIELD
