/*
 * Copies and frees texts and counted sequences, placing each copy in the given segment or, for
 * null, in the transient one. A copied byte sequence is a record with one octet array; a copied
 * text sequence is a record with an array of slots, each owning its own text. freeSequence tells
 * the two apart by the type description of the data array, so that description decides whether
 * element texts are freed too.
 */
#include "brisel/copies.h"

#include <cstring>
#include <new>

#include "objectstore/ostore.h"

namespace {

// The pointer array of a text sequence: each element one text pointer, stored as a pointer so
// that it finds its text again after a reopen.
struct TextSlot {
  char* text;
};

struct TextSlotImage {
  static void construct(void* at) { new (at) TextSlot{nullptr}; }
  static void write(const void* object, os_image_writer& out) {
    out.write_pointer(static_cast<const TextSlot*>(object)->text);
  }
  static void read(void* object, os_image_reader& in) {
    in.read_text(static_cast<TextSlot*>(object)->text);
  }
  // Nothing to release: the text is an allocation of its own, which freeSequence frees.
  static void discard(void*) {}
};

const os_typespec* textSlotTypespec() {
  static const os_typespec spec(
      "brisel.TextSlot", sizeof(TextSlot), os_fingerprint("brisel.TextSlot:text char*"),
      TextSlotImage::construct, TextSlotImage::write, TextSlotImage::read, TextSlotImage::discard);
  return &spec;
}

// read must take the fields in the order write puts them, length before data. The data pointer is
// read without naming a type, as it may lead to octets or to text slots.
struct SequenceImage {
  static void construct(void* at) { new (at) ADObject_sequence{0, nullptr}; }
  static void write(const void* object, os_image_writer& out) {
    const ADObject_sequence* sequence = static_cast<const ADObject_sequence*>(object);
    out.write_i32(sequence->length);
    out.write_pointer(sequence->data);
  }
  static void read(void* object, os_image_reader& in) {
    ADObject_sequence* sequence = static_cast<ADObject_sequence*>(object);
    sequence->length = in.read_i32();
    sequence->data = in.read_pointer();
  }
  static void discard(void*) {}
};

// Databases holding sequences open only once these are registered: register them at load.
const os_typespec* const registeredSequence = ADObject_sequence::get_os_typespec();
const os_typespec* const registeredTextSlot = textSlotTypespec();

os_segment* orTransient(os_segment* segment) {
  return segment ? segment : os_segment::get_transient_segment();
}

// A record whose length does not match what it holds would make the copy read past its data.
uint32_t checkedLength(const ADObject_sequence* sequence) {
  // Without this check the cast below would turn a length of -1 into 4294967295.
  if (sequence->length < 0) throw err_objectstore("a sequence cannot have a negative length");
  if (sequence->length > 0 && sequence->data == nullptr) {
    throw err_objectstore("a sequence with a length but no data");
  }
  return static_cast<uint32_t>(sequence->length);
}

// The record takes over data as it is; the callers have already copied it into the same segment.
ADObject_sequence* newRecord(int32_t length, void* data, os_segment* segment) {
  return new (segment, ADObject_sequence::get_os_typespec()) ADObject_sequence{length, data};
}

}  // namespace

const os_typespec* ADObject_sequence::get_os_typespec() {
  static const os_typespec spec("ADObject_sequence", sizeof(ADObject_sequence),
                                os_fingerprint("ADObject_sequence:length long;data pointer"),
                                SequenceImage::construct, SequenceImage::write, SequenceImage::read,
                                SequenceImage::discard);
  return &spec;
}

char* dupString(const char* text, os_segment* segment) {
  if (text == nullptr) return nullptr;
  // The terminator is counted: "abc" takes 4 characters, and an empty text takes 1 and so stays
  // distinct from null.
  const uint32_t size = static_cast<uint32_t>(std::strlen(text) + 1);
  char* copy = new (orTransient(segment), os_typespec::get_char(), size) char[size];
  std::memcpy(copy, text, size);
  return copy;
}

ADObject_sequence* dupSequence(const ADObject_sequence* sequence, os_segment* segment) {
  if (sequence == nullptr) return nullptr;
  const uint32_t length = checkedLength(sequence);
  os_segment* target = orTransient(segment);
  unsigned char* bytes = nullptr;
  // A length of 0 allocates no array, and the new record gets null data even if the source had a
  // pointer.
  if (length > 0) {
    bytes = new (target, os_typespec::get_octet(), length) unsigned char[length];
    std::memcpy(bytes, sequence->data, length);
  }
  return newRecord(sequence->length, bytes, target);
}

// Deep copy: a list of two non-null texts gives a two-slot array, two texts and one record, each a
// separate allocation that freeSequence has to release.
ADObject_sequence* dupStrSequence(const ADObject_sequence* list, os_segment* segment) {
  if (list == nullptr) return nullptr;
  const uint32_t length = checkedLength(list);
  os_segment* target = orTransient(segment);
  TextSlot* slots = nullptr;
  if (length > 0) {
    slots = new (target, textSlotTypespec(), length) TextSlot[length];
    const char* const* texts = static_cast<const char* const*>(list->data);
    // Null elements stay null, because dupString answers null for null.
    for (uint32_t i = 0; i < length; ++i) slots[i].text = dupString(texts[i], target);
  }
  return newRecord(list->length, slots, target);
}

char* freeString(char* text, os_segment*) {
  os_free(text);
  return nullptr;
}

ADObject_sequence* freeSequence(ADObject_sequence* sequence, os_segment*) {
  if (sequence == nullptr) return nullptr;
  // Arrays of another type are freed without looking at their elements.
  if (sequence->data != nullptr && os_typespec_of(sequence->data) == textSlotTypespec()) {
    TextSlot* slots = static_cast<TextSlot*>(sequence->data);
    for (int32_t i = 0; i < sequence->length; ++i) os_free(slots[i].text);
  }
  // The order matters: the texts went first because their pointers are read from this array, and
  // the record goes last because it holds the array's pointer.
  os_free(sequence->data);
  os_free(sequence);
  return nullptr;
}
