// Persistent copies of the values that persistent objects own: texts, octet blocks and
// sequences of texts.
//
// A copy is made in the segment given (the transient segment when it is null) and released
// with os_free, so an abort brings a released value back and discards a copy made in the
// aborted transaction. The segment given to a release is not needed to find the value; it is
// taken for the callers' symmetry.
#ifndef BRISEL_COPIES_H_
#define BRISEL_COPIES_H_

#include <cstdint>

class os_segment;
class os_typespec;

// A counted sequence: of bytes (an octet block) or of text pointers (a text sequence).
// `length` counts bytes or texts. Records and their contents made here are persistent
// allocations with type descriptions of their own, so the pointers in them survive a reopen.
struct ADObject_sequence {
  int32_t length;
  void* data;

  static const os_typespec* get_os_typespec();
};

// A copy of text in segment; null for null.
char* dupString(const char* text, os_segment* segment);

// A copy of the octet block in segment: a new record and a copy of its bytes (no bytes for
// length 0); null for null. A record with a negative length, or with a length but no data, is
// refused with err_objectstore.
ADObject_sequence* dupSequence(const ADObject_sequence* sequence, os_segment* segment);

// A copy of the text sequence in segment: a new record, a new array of text pointers and a
// copy of every text (null texts stay null); null for null. Malformed records are refused as by
// dupSequence.
ADObject_sequence* dupStrSequence(const ADObject_sequence* list, os_segment* segment);

// Release a copy made here and return null.
char* freeString(char* text, os_segment* segment);
// Releases the record and its contents; for a persistent text sequence its texts too (a text
// sequence copied into the transient segment cannot be told from an octet block, and keeps
// its texts).
ADObject_sequence* freeSequence(ADObject_sequence* sequence, os_segment* segment);

#endif  // BRISEL_COPIES_H_
