// What the server operations of QZBuildObjectModel share: reporting into the build error
// handler, the names of the current context, finding the parts of a request, and the few
// steps that several operations end with.
#ifndef KY_BUILD_OBJECT_MODEL_RULES_H_
#define KY_BUILD_OBJECT_MODEL_RULES_H_

#include <string>

#include "draxin/oid_structure.h"

class KYPart;
class QZBuildEvent;

namespace ky_objmodel {

// Identifiers are equal in all four fields.
inline bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return a.oid1 == b.oid1 && a.oid2 == b.oid2 && a.oid1_family == b.oid1_family &&
         a.oid2_family == b.oid2_family;
}

constexpr OIDstructure kNullId{0, 0, 0, 0};

// An identifier is given when any of its four fields is set.
inline bool isPresent(const OIDstructure& id) {
  return !sameId(id, kNullId);
}

// The parent's class as the operations read it: "KYPart" when it is missing or empty. The
// caller's text is never written to.
inline const char* parentClassOr(const char* parentClass) {
  return parentClass != nullptr && parentClass[0] != '\0' ? parentClass : "KYPart";
}

// The current release's and work area's names, copied: the context answers both in one
// buffer. Empty when the context has none.
struct ContextNames {
  std::string release;
  std::string workArea;
  bool hasWorkArea;
};
ContextNames contextNames();

// Appends the text without raising the handler (failWith, qzberror.h, raises it).
void noteWith(const char* text);

// The part of the identifier; when there is none the failure names it with message 1846, or,
// when missingOutsideWorkArea is set and the context has no work area, with message 90.
KYPart* findPart(const OIDstructure& id, const char* name, bool missingOutsideWorkArea = false);

// The word by which messages name a relation kind: "input", "dependent", "associate",
// "output", or the empty text for any other kind.
const char* relationWord(unsigned short kind);

// Outside a distributed-build process, whether the scope queued for the current work area
// reads or writes the part.
bool isInUse(KYPart* part);

// Marks everything built from the part out of date.
void updateBuildTreeOf(KYPart* part);

// Whether an event is left doing nothing: it has no primary input (hasInputs, as the caller
// counts them), makes at most the one part, and has no builder and no output parameters.
bool isEmptyEvent(QZBuildEvent* event, KYPart* part, bool hasInputs);

// Sets the outputs of an empty event to "success" and deletes the event logically.
void retireEvent(QZBuildEvent* event);

}  // namespace ky_objmodel

#endif  // KY_BUILD_OBJECT_MODEL_RULES_H_
