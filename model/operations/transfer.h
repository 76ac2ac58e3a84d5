// The rules that every request and reply record follows: a reply starts as zero bytes, texts
// never pass their fields, a request text is read within its field, related identifiers are
// taken over by rule A (always) or rule B (only when given), and a record that would reach
// nothing or make the wrong thing is refused before anything changes.
//
// Records come from clients: none of these helpers trusts a text to be terminated or an
// identifier to name anything.
#ifndef KY_TRANSFER_H_
#define KY_TRANSFER_H_

#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "draxin/oid_structure.h"
#include "trace_values.h"
#include "transfer_records.h"
#include "ulvane/trace.h"

class ADViewRoot;

// The entry and exit traces of a record writer, with the record's address: the writer's name
// is its class and member, "QZCRelease::copyToStruct".
#define KY_WRITER_ENTRY(writer, record) \
  KY_TRACE(writer "(0x%08" PRIxPTR ")", ky_trace::address(record))
#define KY_WRITER_EXIT(writer, record) \
  KY_TRACE(writer "(0x%08" PRIxPTR ") exit", ky_trace::address(record))

namespace ky_transfer {

// A reply record begins as zero bytes over its whole size, padding included.
template <class Record>
void clear(Record* record) {
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
}

// The object's identifier; all zero for no object. Also how a request record gets its own
// identifier written back: putId(record->id, this).
void putId(OIDstructure& field, const ADViewRoot* object);

// A text and its NUL, cut to width - 1 bytes when the stored text is longer, and then before a
// multibyte character that would not fit whole; nothing is written for no text, so the field
// stays as the writer's clear left it.
void putText(char* field, size_t width, const char* text);

template <size_t N>
void putText(char (&field)[N], const char* text) {
  putText(field, N, text);
}

// A request text as a terminated copy: the field up to its first NUL, or its whole width when
// it holds none. An empty field reads as no value (null).
template <size_t N>
class FieldText {
 public:
  explicit FieldText(const char (&field)[N]) {
    const size_t length = strnlen(field, N);
    std::memcpy(text_, field, length);
    text_[length] = '\0';
  }
  FieldText(const FieldText&) = delete;
  FieldText& operator=(const FieldText&) = delete;

  const char* value() const { return text_[0] != '\0' ? text_ : nullptr; }
  bool empty() const { return text_[0] == '\0'; }

 private:
  char text_[N + 1];
};

// Hands a request text to the member's setter: an empty field sets no value.
template <class Owner, size_t N>
void setText(Owner* owner, void (Owner::*setter)(const char*), const char (&field)[N]) {
  FieldText<N> text(field);
  (owner->*setter)(text.value());
}

// Equal in all four fields.
bool sameId(const OIDstructure& a, const OIDstructure& b);
// Both numbers zero: the identifier gives no object.
inline bool isNone(const OIDstructure& id) {
  return id.oid1 == 0 && id.oid2 == 0;
}

// How a request's related identifier is taken over. Rule A: the relationship follows the
// identifier, so an identifier that finds nothing, and the all-zero one, clear it. Rule B: as
// rule A when the identifier is given (oid1 or oid2 non-zero), otherwise the relationship
// stays. Under both, an identifier equal in all four fields to the related object's touches
// nothing, so the inverse collections are not rewritten.
enum class Rule { kA, kB };

template <class Related>
Related* findById(const OIDstructure& id) {
  return isNone(id) ? nullptr : Related::getById(&id);
}

template <class Owner, class Related>
void relink(Rule rule, Owner* owner, Related* (Owner::*getter)() const,
            void (Owner::*setter)(Related*), const OIDstructure& id) {
  if (rule == Rule::kB && isNone(id)) return;
  Related* current = (owner->*getter)();
  if (current != nullptr && sameId(*current->_get_id(), id)) return;
  (owner->*setter)(findById<Related>(id));
}

// Refuses a record: the general kind of the object database, with a report that names the
// record and the field, "Release.name: ...".
[[noreturn]] void refuse(const char* record, const char* field, const char* reason);

// A record constructor's own steps after its base and collections (reading the record, the
// generated initialisation, what the class adds), in order. When a step fails, undo takes
// back the links the reading made, so that no other object points at the half-built one;
// the exception goes on to the caller, whose transaction decides, and the language destroys
// the collections and the base in reverse order.
template <class Steps, class Undo>
void constructFromRecord(Steps&& steps, Undo&& undo) {
  try {
    std::forward<Steps>(steps)();
  } catch (...) {
    std::forward<Undo>(undo)();
    throw;
  }
}

// The name of an object that may be absent, for the display texts of views.
template <class Named>
const char* nameOf(const Named* object) {
  return object != nullptr ? object->_get_name() : nullptr;
}

// The login, name and area of a user, in a view that names them userLogin, userName, userArea.
template <class View, class User>
void putUser(View* view, const User* user) {
  if (user == nullptr) return;
  putText(view->userLogin, user->_get_login());
  putText(view->userName, user->_get_name());
  putText(view->userArea, user->_get_area());
}

// Whether a view has a field of that name, for the helpers that fill what a view carries.
#define KY_VIEW_FIELD_TEST(field)          \
  template <class View, class = void>      \
  struct has_##field : std::false_type {}; \
  template <class View>                    \
  struct has_##field<View, std::void_t<decltype(&View::field)>> : std::true_type {};
KY_VIEW_FIELD_TEST(defectReference)
KY_VIEW_FIELD_TEST(defectAbstract)
KY_VIEW_FIELD_TEST(defectType)
#undef KY_VIEW_FIELD_TEST

// The prefix and name of a defect, and those of its reference, abstract and type that the view
// carries (defectReference, defectAbstract, defectType).
template <class View, class Defect>
void putDefect(View* view, const Defect* defect) {
  if (defect == nullptr) return;
  putText(view->defectPrefix, defect->_get_prefix());
  putText(view->defectName, defect->_get_name());
  if constexpr (has_defectReference<View>::value) {
    putText(view->defectReference, defect->_get_reference());
  }
  if constexpr (has_defectAbstract<View>::value) {
    putText(view->defectAbstract, defect->_get_abstract());
  }
  if constexpr (has_defectType<View>::value) putText(view->defectType, defect->_get_type());
}

}  // namespace ky_transfer

#endif  // KY_TRANSFER_H_
