// The hand-written members of the configuration and people classes: the configurable fields
// of the classes built on QZCConfField, the configuration entry's order text and the serial
// counter's segment.
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "brisel/copies.h"
#include "brisel/database.h"
#include "objectstore/database.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/trace.h"

namespace {

using ky_trace::textOr;

// Field i is element i of the list; a list that is too short has no such field yet.
char* fieldAt(const QZCConfField& record, uint32_t index) {
  const os_list& fields = record._get_configFields();
  return index < fields.cardinality() ? static_cast<char*>(fields.retrieve(index)) : nullptr;
}

// The list holds null elements, so writing field i first pads it up to i. An equal text keeps
// the stored copy.
void storeField(QZCConfField& record, const char* text, uint32_t index) {
  os_list& fields = record._get_configFields();
  while (fields.cardinality() <= index) fields.insert(nullptr);
  char* old = static_cast<char*>(fields.retrieve(index));
  if (old != nullptr && text != nullptr && std::strcmp(old, text) == 0) return;
  // Copied before the old text goes: text may point into it.
  char* copy = text != nullptr ? dupString(text, record.valueSegment()) : nullptr;
  fields.replace_at(copy, index);
  if (old != nullptr) freeString(old, os_segment::of(old));
}

}  // namespace

#define KY_CONFIG_FIELD(n)                                    \
  char* QZCConfField::_get_configField##n() const {           \
    return fieldAt(*this, n);                                 \
  }                                                           \
  void QZCConfField::_set_configField##n(const char* value) { \
    storeField(*this, value, n);                              \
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

char* QZCConfig::_get_configOrder() const {
  return _get_name();
}

// A counter's texts always go to its class's unversioned storage, never to the storage of the
// current object version.
QZCVSegment* QZCSequence::_segmentOf(int size) {
  KY_TRACE("QZCSequence::_segmentOf(%d) for %s", size, textOr(classOf()));
  QZCVRoot* pVR = QZCVRoot::get_unversionedRoot(classOf(), 0, db);
  KY_ASSERT(pVR);
  QZCVSegment* segment = pVR != nullptr ? pVR->getSegment(size) : nullptr;
  KY_TRACE("Exiting segmentOf: segment=0x%08" PRIxPTR ")", reinterpret_cast<uintptr_t>(segment));
  return segment;
}
