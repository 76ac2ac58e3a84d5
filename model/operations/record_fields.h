// The field lists of the simple records: one list per class names each field of its record
// with the member it carries, in the order a request is read, and the same list serves the
// request reader, the reply writer and the undo of a failed record constructor.
//
// A list is a struct with one template member, visit<Record>(fields), that calls on fields:
//   self(&Record::id)                          the own identifier, written back on reading
//   text(&Record::f, getter, setter)           a text read within its field
//   number(&Record::f, getter, setter)         a number taken as it stands
//   shown(&Record::f, getter)                  a number written but never read
//   link(rule, &Record::f, getter, setter)     a related object by rule A or rule B
//   link(rule, &Record::f, getter, setter, find)  the same, found by find(identifier)
// Views name the fields they share with their record the same way, so the writer runs the
// record's list over a view too.
#ifndef KY_RECORD_FIELDS_H_
#define KY_RECORD_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "transfer.h"

namespace ky_transfer {

template <class Object, class Record>
class FieldReader {
 public:
  FieldReader(Object* object, Record* record) : object_(object), record_(record) {}

  template <class R>
  void self(OIDstructure R::*field) {
    putId(record_->*field, object_);
  }
  template <class R, size_t N, class Getter>
  void text(char (R::*field)[N], Getter, void (Object::*setter)(const char*)) {
    setText(object_, setter, record_->*field);
  }
  template <class R, class Getter>
  void number(int32_t R::*field, Getter, void (Object::*setter)(int32_t)) {
    (object_->*setter)(record_->*field);
  }
  template <class R, class Getter>
  void shown(int32_t R::*, Getter) {}
  template <class R, class Related>
  void link(Rule rule, OIDstructure R::*field, Related* (Object::*getter)() const,
            void (Object::*setter)(Related*)) {
    relink(rule, object_, getter, setter, record_->*field);
  }
  // As link, the related object found by find(identifier) instead of its class's getById.
  template <class R, class Related, class Finder>
  void link(Rule rule, OIDstructure R::*field, Related* (Object::*getter)() const,
            void (Object::*setter)(Related*), Finder find) {
    const OIDstructure& id = record_->*field;
    if (rule == Rule::kB && isNone(id)) return;
    Related* current = (object_->*getter)();
    if (current != nullptr && sameId(*current->_get_id(), id)) return;
    (object_->*setter)(isNone(id) ? nullptr : find(id));
  }

 private:
  Object* object_;
  Record* record_;
};

template <class Object, class Record>
class FieldWriter {
 public:
  FieldWriter(const Object* object, Record* record) : object_(object), record_(record) {}

  template <class R>
  void self(OIDstructure R::*field) {
    putId(record_->*field, object_);
  }
  template <class R, size_t N, class Setter>
  void text(char (R::*field)[N], char* (Object::*getter)() const, Setter) {
    putText(record_->*field, (object_->*getter)());
  }
  template <class R, class Setter>
  void number(int32_t R::*field, int32_t (Object::*getter)() const, Setter) {
    record_->*field = (object_->*getter)();
  }
  template <class R>
  void shown(int32_t R::*field, int32_t (Object::*getter)() const) {
    record_->*field = (object_->*getter)();
  }
  template <class R, class Related, class Setter>
  void link(Rule, OIDstructure R::*field, Related* (Object::*getter)() const, Setter) {
    putId(record_->*field, (object_->*getter)());
  }
  template <class R, class Related, class Setter, class Finder>
  void link(Rule rule, OIDstructure R::*field, Related* (Object::*getter)() const, Setter setter,
            Finder) {
    link(rule, field, getter, setter);
  }

 private:
  const Object* object_;
  Record* record_;
};

// Takes back the links that reading a record made, so that no related object keeps pointing
// at an object whose construction failed.
template <class Object>
class FieldUnlinker {
 public:
  explicit FieldUnlinker(Object* object) : object_(object) {}

  template <class R>
  void self(OIDstructure R::*) {}
  template <class R, size_t N, class Getter, class Setter>
  void text(char (R::*)[N], Getter, Setter) {}
  template <class R, class Getter, class Setter>
  void number(int32_t R::*, Getter, Setter) {}
  template <class R, class Getter>
  void shown(int32_t R::*, Getter) {}
  template <class R, class Related>
  void link(Rule, OIDstructure R::*, Related* (Object::*)() const,
            void (Object::*setter)(Related*)) {
    (object_->*setter)(nullptr);
  }
  template <class R, class Related, class Finder>
  void link(Rule rule, OIDstructure R::*field, Related* (Object::*getter)() const,
            void (Object::*setter)(Related*), Finder) {
    link(rule, field, getter, setter);
  }

 private:
  Object* object_;
};

template <class Fields, class Object, class Record>
void readFields(Object* object, Record* record) {
  FieldReader<Object, Record> reader(object, record);
  Fields::template visit<Record>(reader);
}

// Writes the fields of the list over a reply record that the caller has cleared.
template <class Fields, class Record, class Object>
void writeFields(const Object* object, Record* record) {
  FieldWriter<Object, Record> writer(object, record);
  Fields::template visit<Record>(writer);
}

template <class Fields, class Record, class Object>
void unlinkFields(Object* object) {
  FieldUnlinker<Object> unlinker(object);
  Fields::template visit<Record>(unlinker);
}

// A record constructor's steps (reading the record, the class's own initialisation) with the
// links of the class's list taken back when a step fails.
template <class Fields, class Record, class Object, class Steps>
void constructWithFields(Object* object, Steps&& steps) {
  constructFromRecord(std::forward<Steps>(steps), [&] { unlinkFields<Fields, Record>(object); });
}

// A reply writer: the entry trace, the record cleared, the list's fields, what the writer adds
// (display texts), the exit trace. The writer's name is its class and member.
template <class Fields, class Record, class Object, class Extra>
void writeRecord(const char* writer, const Object* object, Record* record, Extra&& extra) {
  KY_TRACE("%s(0x%08" PRIxPTR ")", writer, ky_trace::address(record));
  clear(record);
  writeFields<Fields>(object, record);
  extra();
  KY_TRACE("%s(0x%08" PRIxPTR ") exit", writer, ky_trace::address(record));
}

template <class Fields, class Record, class Object>
void writeRecord(const char* writer, const Object* object, Record* record) {
  writeRecord<Fields>(writer, object, record, [] {});
}

}  // namespace ky_transfer

#endif  // KY_RECORD_FIELDS_H_
