// What the part versions offer beyond their class: the version an object version sees, and the
// change-log constraints of a version's build status (at the end of a request, a stored
// "success" or "out_of_date" must be what the version's up-to-date test answers).
#ifndef KY_QZCVERSN_H_
#define KY_QZCVERSN_H_

#include <cstddef>

class ADObject;
class KYCollectorClass;
class KYPart;
class QZBuildEvent;
class QZCOVersion;
class QZCVersion;

// The reason buffer that upToDate(char*) fills, and that the constraint check gives it.
constexpr size_t kUpToDateReasonSize = 256;

// 1 when the build status of the part's version that the current context sees contradicts the
// up-to-date test (logged as constraint 1611), else 0. Only "buildStatus" is checked.
short Verify_Version_Update(ADObject* pObj, const char* attribute);
// The same check for a new version.
short Verify_Version_Create(ADObject* pObj);

// The part version that the object version sees (null: the current one), or null.
QZCVersion* seenVersion(const KYCollectorClass* part, QZCOVersion* version);

// The build event that generates the part, read from version, the part's version that the
// current object version sees, which the caller holds: what KYPart::answerGeneratedByBuildEvent
// answers, without looking the version up again. Null when none does.
QZBuildEvent* generatingEventIn(const KYPart* part, QZCVersion* version);

#endif  // KY_QZCVERSN_H_
