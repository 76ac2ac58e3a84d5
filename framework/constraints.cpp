// Constraint control and the change log.
#include "constraints.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "adobject.h"
#include "brisel/context.h"
#include "draxin/server_state.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "objectstore/transaction.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

// Records changes to persistent objects between an opening and a closing bracket and checks them
// when the outermost bracket closes. initConstraintChecks() opens a bracket and makes the shared
// log if there is none; the log methods then file each change under the object version current at
// that moment. runConstraintChecks() runs the create, update and delete passes at the outermost
// close, destroys the log and turns counted violations into an abort code. The violation text and
// count are globals that outlive the log and are reset when the next one is made. A rollback
// listener drops brackets whose transaction has ended, with their entries.
ADConstraintChangeLog* constraintChangeLog = nullptr;
// Added to by the objects' own constraint methods. LogConstraint() only stores text, so a
// violation that is logged but not counted does not make the closing bracket fail.
long constraintErrorCount = 0;
char* constraintErrorLog = nullptr;
unsigned long constraintErrorSize = 0;
// Counts the terminating NUL as well, so 0 means that nothing is stored and a stored "abcd" gives
// 5.
unsigned long constraintErrorLen = 0;
// Number of the bracket opened last. Closing a bracket does not lower it, so a later bracket gets
// a fresh number.
unsigned long constraintLogNumber = 0;

namespace {

constexpr size_t kFormatSize = 1024;
constexpr unsigned long kErrorLogStep = 1024;
constexpr int32_t kViolationsMessage = 1610;

using ky_trace::address;

// Transient memory has no database identity; it is logged as no object.
const void* persistentOrNull(const void* object) {
  // The null test must come first, as the segment lookup needs an object.
  if (object == nullptr || os_segment::of(object)->is_transient_segment()) return nullptr;
  return object;
}

// Null and transient objects give the same empty reference, so they compare as equal identities.
template <class T>
os_Reference<T> identityOf(const T* object) {
  return os_Reference<T>(static_cast<const T*>(persistentOrNull(object)));
}

// A logically deleted part or part version has no constraints left to meet.
bool isLogicallyDeleted(ADObject* object) {
  if (!object->isA("KYPart") && !object->isA("QZCVersion")) return false;
  // get() hands the flag back in a pointer, and only its low 16 bits are tested: 0x0001 means
  // deleted, while 0x10000 masks to 0 and does not.
  return (reinterpret_cast<uintptr_t>(object->get("logicallyDeletedFlag")) & 0xFFFF) != 0;
}

// One open bracket: the transaction it was opened in (0 for none) and its log number.
struct BracketLevel {
  uint64_t transaction;
  unsigned long number;
};

// The open brackets, innermost last. Made once and never destroyed, since the database may
// report an invalidation while the process shuts down.
struct Brackets {
  std::vector<BracketLevel> levels;
  // -1 undecided, 1 run the constraints, 0 do not.
  int runDecision = -1;
  bool listening = false;
};

Brackets& brackets() {
  static Brackets* state = new Brackets;
  return *state;
}

// The serials are compared by size in abandonEndedBrackets(), which relies on later transactions
// having larger ones. With 0 for no transaction, a bracket opened outside any transaction is not
// abandoned.
uint64_t currentTransaction() {
  os_transaction* txn = os_transaction::get_current();
  return txn ? txn->serial() : 0;
}

// After a rollback the transactions begun after the current one are over, and the brackets
// opened in them can never be closed: the attempt that opened them is abandoned, and so is
// what they logged.
void abandonEndedBrackets() {
  Brackets& state = brackets();
  const uint64_t current = currentTransaction();
  unsigned long firstAbandoned = 0;
  // Levels are popped innermost first, so the last number taken is the smallest. With levels (5,
  // no. 10), (7, no. 11), (8, no. 12) and current serial 5, numbers 12 and 11 go and clearFrom(11)
  // drops what both logged.
  while (!state.levels.empty() && state.levels.back().transaction > current) {
    firstAbandoned = state.levels.back().number;
    state.levels.pop_back();
  }
  // Bracket numbers start at 1, so 0 can stand for "nothing popped".
  if (firstAbandoned == 0) return;
  KY_TRACE("initConstraintChecks: bracket %lu abandoned by a rollback", firstAbandoned);
  if (constraintChangeLog) constraintChangeLog->clearFrom(firstAbandoned);
}

// Can be called for each bracket opened; the flag keeps the listener from being registered twice.
void listenForRollbacks() {
  Brackets& state = brackets();
  if (state.listening) return;
  state.listening = true;
  os_transaction::add_invalidation_listener(abandonEndedBrackets);
}

// The variable's presence alone switches the constraints off, whatever its value, so
// KY_CONSTRAINTS=1 does too. The answer is kept for the rest of the process, and later changes to
// the environment have no effect.
bool decideRun() {
  Brackets& state = brackets();
  if (state.runDecision < 0) state.runDecision = std::getenv("KY_CONSTRAINTS") ? 0 : 1;
  return state.runDecision == 1;
}

// Makes each context's object version current for its entries and restores the version that
// was current before, however the pass ends.
class VersionSwitch {
 public:
  VersionSwitch() : remembered_(currentVersion()) {}
  ~VersionSwitch() {
    if (currentContext) currentContext->setContextVersion(remembered_);
  }
  // A copy would restore the remembered version a second time, at its own end of life.
  VersionSwitch(const VersionSwitch&) = delete;
  VersionSwitch& operator=(const VersionSwitch&) = delete;

  void enter(const CHLogContext& context) {
    // A null version leaves the current one in place. currentContext is not tested here, so a pass
    // must check it before entering.
    if (QZCOVersion* version = context.version()) currentContext->setContextVersion(version);
  }

 private:
  QZCOVersion* remembered_;
};

// What a pass is about to run, taken before it runs: constraints may log more.
template <class Entry>
std::vector<Entry> snapshot(const CHLogTable<Entry>& table) {
  return std::vector<Entry>(table.entries().begin(), table.entries().end());
}

bool isDeleted(const CHLogContext& context, const OIDtype& oid) {
  for (const DeletedOID& deleted : context.deletedOIDs) {
    if (deleted.oid == oid) return true;
  }
  return false;
}

}  // namespace

AddedObj::AddedObj(ADObject* object, unsigned long logCount)
    : pObj_(identityOf(object)), logCount_(logCount) {}

// Keeps each name once, in order of first update: label, name, label becomes label, name, and the
// label constraint runs once. The name must not be null; logUpdate() filters that out.
void UpdatedObj::AddAttr(const char* name) {
  for (const std::string& listed : attributes_) {
    if (listed == name) return;
  }
  attributes_.emplace_back(name);
}

// The OIDs are kept beside the references so that runDeleteConstraints() can tell that an end was
// deleted without resolving its reference.
DeletedObj::DeletedObj(ADObject* source, ADObject* target, unsigned long logCount,
                       const OIDtype* sourceOID, const OIDtype* targetOID,
                       ADDeleteConstraintFunction function)
    : pSource_(identityOf(source)),
      pTarget_(identityOf(target)),
      logCount_(logCount),
      sourceOID_(sourceOID ? *sourceOID : OIDtype(0, 0, 0, 0)),
      targetOID_(targetOID ? *targetOID : OIDtype(0, 0, 0, 0)),
      function_(function) {}

// The map is keyed by address, and an address can be used again for a different object. A hit
// therefore counts only if the stored identity still matches; otherwise the stale entry is removed
// and the object is reported as not found.
template <class Entry>
typename std::unordered_map<const ADObject*,
                            typename CHLogTable<Entry>::Entries::iterator>::iterator
CHLogTable<Entry>::lookup(const ADObject* object) {
  auto found = byAddress_.find(object);
  if (found == byAddress_.end()) return found;
  if (found->second->identity() == identityOf(object)) return found;
  // The list entry goes first, because its iterator is read from the map element that the next
  // line destroys.
  entries_.erase(found->second);
  byAddress_.erase(found);
  return byAddress_.end();
}

// Not a pure query: through lookup() it can drop a stale entry. The pointer is valid until the
// entry is removed.
template <class Entry>
Entry* CHLogTable<Entry>::find(const ADObject* object) {
  auto found = lookup(object);
  return found == byAddress_.end() ? nullptr : &*found->second;
}

// An object already in the table keeps its entry and its first log number; logCount is used only
// for a new entry.
template <class Entry>
Entry* CHLogTable<Entry>::findOrAdd(ADObject* object, unsigned long logCount) {
  if (Entry* entry = find(object)) return entry;
  entries_.emplace_back(object, logCount);
  auto added = std::prev(entries_.end());
  // The map holds iterators into entries_, so that container must keep them valid while other
  // entries come and go.
  byAddress_[object] = added;
  return &*added;
}

template <class Entry>
void CHLogTable<Entry>::remove(const ADObject* object) {
  auto found = lookup(object);
  if (found == byAddress_.end()) return;
  entries_.erase(found->second);
  byAddress_.erase(found);
}

// Walks the map and not the entries, which reaches everything because findOrAdd() and the removals
// keep the two in step.
template <class Entry>
template <class Predicate>
void CHLogTable<Entry>::removeIf(Predicate drop) {
  for (auto it = byAddress_.begin(); it != byAddress_.end();) {
    if (drop(*it->second)) {
      entries_.erase(it->second);
      it = byAddress_.erase(it);
    } else {
      ++it;
    }
  }
}

// The bound is inclusive: first itself is dropped too.
template <class Entry>
void CHLogTable<Entry>::removeFrom(unsigned long first) {
  removeIf([first](const Entry& entry) { return entry._get_logCount() >= first; });
}

template <class Entry>
void CHLogTable<Entry>::removeNumber(unsigned long number) {
  removeIf([number](const Entry& entry) { return entry._get_logCount() == number; });
}

// The member templates are defined in this source file, so a table for another entry type needs
// its own instantiation here.
template class CHLogTable<AddedObj>;
template class CHLogTable<UpdatedObj>;

CHLogContext::CHLogContext(QZCOVersion* version) : version_(identityOf(version)) {}

// Through identityOf(), having no version and having a transient version count as the same
// context.
bool CHLogContext::isFor(QZCOVersion* version) const {
  return version_ == identityOf(version);
}

// Clearing here makes each new log start with no violations, while the results of the previous one
// stay readable until then.
ADConstraintChangeLog::ADConstraintChangeLog() {
  KY_TRACE("ADConstraintChangeLog constructor");
  ClearConstraintErrorLog();
  KY_TRACE("leaving ADConstraintChangeLog constructor");
}

ADConstraintChangeLog::~ADConstraintChangeLog() {
  KY_TRACE("ADConstraintChangeLog destructor");
  for (CHLogContext* context : contexts_) delete context;
  KY_TRACE("leaving ADConstraintChangeLog destructor");
}

// Finds the context by the version current now, so changes to one object under two versions are
// filed separately. With makeNew false the result can be null.
CHLogContext* ADConstraintChangeLog::currentEntry(bool makeNew) {
  QZCOVersion* version = currentVersion();
  for (CHLogContext* context : contexts_) {
    if (context->isFor(version)) return context;
  }
  if (!makeNew) return nullptr;
  contexts_.push_back(new CHLogContext(version));
  return contexts_.back();
}

void ADConstraintChangeLog::logCreate(ADObject* object) {
  KY_TRACE("ADConstraintChangeLog::logCreate(0x%08" PRIxPTR ")", address(object));
  if (currentContext && persistentOrNull(object)) {
    currentEntry(true)->created.findOrAdd(object, constraintLogNumber);
  }
  KY_TRACE("leaving logCreate()");
}

// Searches every context, since the object may have been logged while another version was current.
void ADConstraintChangeLog::unLogCreate(ADObject* object) {
  KY_TRACE("ADConstraintChangeLog::unLogCreate(0x%08" PRIxPTR ")", address(object));
  for (CHLogContext* context : contexts_) context->created.remove(object);
  KY_TRACE("leaving unLogCreate()");
}

void ADConstraintChangeLog::logUpdate(ADObject* object, const char* attribute) {
  KY_TRACE("ADConstraintChangeLog::logUpdate(0x%08" PRIxPTR ", %s)", address(object),
           attribute ? attribute : "*NULL*");
  if (currentContext && persistentOrNull(object) && attribute) {
    CHLogContext* context = currentEntry(true);
    // A new object's create constraints cover its updates.
    if (context->created.find(object) == nullptr) {
      // An object first logged under number 3 keeps 3 when a second attribute is added under 5, so
      // clearing number 5 leaves both attributes.
      context->updated.findOrAdd(object, constraintLogNumber)->AddAttr(attribute);
    }
  }
  KY_TRACE("leaving logUpdate()");
}

void ADConstraintChangeLog::unLogUpdate(ADObject* object) {
  KY_TRACE("ADConstraintChangeLog::unLogUpdate(0x%08" PRIxPTR ")", address(object));
  for (CHLogContext* context : contexts_) context->updated.remove(object);
  KY_TRACE("leaving unLogUpdate()");
}

void ADConstraintChangeLog::logDelete(ADObject* source, ADObject* target, const OIDtype* sourceOID,
                                      const OIDtype* targetOID,
                                      ADDeleteConstraintFunction function) {
  if (TRACEFLAG && QZGCRIT()) {
    char sourceText[kOIDTextSize];
    // Copied out before the second asString() call, so the trace line stays right even if both
    // calls share a buffer.
    snprintf(sourceText, sizeof sourceText, "%s", sourceOID ? sourceOID->asString() : "*NULL*");
    KY_TRACE("ADConstraintChangeLog::logDelete(0x%08" PRIxPTR ", 0x%08" PRIxPTR ", %s, %s)",
             address(source), address(target), sourceText,
             targetOID ? targetOID->asString() : "*NULL*");
  }
  if (currentContext) {
    // Unlike creates and updates, links are neither filtered for transient ends nor merged: each
    // call adds an entry.
    currentEntry(true)->deletedLinks.emplace_back(source, target, constraintLogNumber, sourceOID,
                                                  targetOID, function);
  }
  KY_TRACE("leaving logDelete()");
}

void ADConstraintChangeLog::logDeletedOID(const OIDtype* oid) {
  KY_TRACE("ADConstraintChangeLog::logDeletedOID(%s)", oid ? oid->asString() : "*NULL*");
  if (currentContext && oid) {
    currentEntry(true)->deletedOIDs.push_back(DeletedOID{*oid, constraintLogNumber});
  }
  KY_TRACE("leaving logDeletedOID()");
}

// The order matters: updates that create constraints make to existing objects are logged in time
// for the update pass, and deletes logged by either are seen by the last pass.
void ADConstraintChangeLog::runConstraints() {
  KY_TRACE("ADConstraintChangeLog::runConstraints()");
  runCreateConstraints();
  runUpdateConstraints();
  runDeleteConstraints();
  KY_TRACE("leaving runConstraints()");
}

void ADConstraintChangeLog::runCreateConstraints() {
  KY_TRACE("ADConstraintChangeLog::runCreateConstraints()");
  if (!contexts_.empty() && currentContext) {
    VersionSwitch versions;
    // An index is used because a constraint may log under a new version and so extend contexts_
    // during the loop. Such an added context is still visited by this pass.
    for (size_t i = 0; i < contexts_.size(); ++i) {
      if (contexts_[i]->created.empty()) continue;
      versions.enter(*contexts_[i]);
      for (const AddedObj& entry : snapshot(contexts_[i]->created)) {
        // Resolved only now, as a constraint run earlier in the pass may have removed the object.
        ADObject* object = entry._get_pObj();
        if (object == nullptr) {
          KY_TRACE("runCreateConstraints: skipping an object that no longer exists");
        } else if (!isLogicallyDeleted(object)) {
          object->adRunCreateConstraints();
        }
      }
    }
  }
  KY_TRACE("leaving runCreateConstraints()");
}

void ADConstraintChangeLog::runUpdateConstraints() {
  KY_TRACE("ADConstraintChangeLog::runUpdateConstraints()");
  if (!contexts_.empty() && currentContext) {
    VersionSwitch versions;
    for (size_t i = 0; i < contexts_.size(); ++i) {
      if (contexts_[i]->updated.empty()) continue;
      versions.enter(*contexts_[i]);
      for (const UpdatedObj& entry : snapshot(contexts_[i]->updated)) {
        for (const std::string& attribute : entry.attributes()) {
          // Fetched again for each attribute, because the constraint of the previous one may have
          // deleted the object.
          ADObject* object = entry._get_pObj();
          if (object == nullptr) {
            KY_TRACE("runUpdateConstraints: skipping an object that no longer exists");
            break;
          }
          if (isLogicallyDeleted(object)) break;
          // The constraint method takes a writable char*, so it gets a private copy and cannot
          // alter the logged name.
          std::string name = attribute;
          object->adRunUpdateConstraints(&name[0]);
        }
      }
    }
  }
  KY_TRACE("leaving runUpdateConstraints()");
}

void ADConstraintChangeLog::runDeleteConstraints() {
  KY_TRACE("ADConstraintChangeLog::runDeleteConstraints()");
  if (!contexts_.empty() && currentContext) {
    VersionSwitch versions;
    for (size_t i = 0; i < contexts_.size(); ++i) {
      if (contexts_[i]->deletedLinks.empty()) continue;
      versions.enter(*contexts_[i]);
      // Copied because a constraint may log further links, which could move the elements being
      // walked.
      const std::vector<DeletedObj> links = contexts_[i]->deletedLinks;
      for (const DeletedObj& link : links) {
        if (link.function() == nullptr) continue;
        // An end whose OID was logged as deleted is passed as null, without touching its
        // reference, so the function must accept null for either end.
        ADObject* source =
            isDeleted(*contexts_[i], link.sourceOID()) ? nullptr : link._get_pSource();
        ADObject* target =
            isDeleted(*contexts_[i], link.targetOID()) ? nullptr : link._get_pTarget();
        // Nothing is counted here: a violation makes the closing bracket fail only if the function
        // adds to constraintErrorCount itself.
        link.function()(source, target);
      }
    }
  }
  KY_TRACE("leaving runDeleteConstraints()");
}

// Matches exactly one number and touches only creates and updates; links and OIDs of deleted
// objects stay, unlike in clearFrom().
void ADConstraintChangeLog::clearNumber(unsigned long number) {
  for (CHLogContext* context : contexts_) {
    context->created.removeNumber(number);
    context->updated.removeNumber(number);
  }
}

void ADConstraintChangeLog::clearFrom(unsigned long first) {
  for (CHLogContext* context : contexts_) {
    context->created.removeFrom(first);
    context->updated.removeFrom(first);
    auto& links = context->deletedLinks;
    for (auto it = links.begin(); it != links.end();) {
      // erase() returns the element after the removed one, so the iterator advances either way.
      it = it->_get_logCount() >= first ? links.erase(it) : it + 1;
    }
    auto& oids = context->deletedOIDs;
    for (auto it = oids.begin(); it != oids.end();) {
      it = it->logCount >= first ? oids.erase(it) : it + 1;
    }
  }
}

// Takes its own copies, which the destructor releases with free() to match strdup(). A null text
// stays null.
ADRelAttributeData::ADRelAttributeData(const char* relName, const char* minCount,
                                       const char* maxCount, const char* kind)
    : relName(relName ? strdup(relName) : nullptr),
      minCount(minCount ? strdup(minCount) : nullptr),
      maxCount(maxCount ? strdup(maxCount) : nullptr),
      kind(kind ? strdup(kind) : nullptr) {}

ADRelAttributeData::~ADRelAttributeData() {
  free(relName);
  free(minCount);
  free(maxCount);
  free(kind);
}

// Stores the pointers without copying, so the texts must outlive this object.
ADVerifyMinMax::ADVerifyMinMax(char* className, char* operation, char* role, char* memberName,
                               char* relName, char* minText, char* maxText, char* kind)
    : className(className),
      operation(operation),
      role(role),
      memberName(memberName),
      relName(relName),
      minText(minText),
      maxText(maxText),
      kind(kind) {}

namespace {

// Accepts unsigned decimal text only: "12" passes, while null, "" and "-1" do not.
bool allDigits(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

// Turns the text bounds into numbers, then counts. With minText "1" and maxText "n", minimum
// becomes 1 and only the lower check runs. result is not reset here, so firing again after a
// violation still returns 1.
short ADVerifyMinMax::fire(ADObject* object) {
  if (object == nullptr || !object->isA(className)) return result;
  // No count can fall below 0, so the lower check is dropped.
  if (minText && strcmp(minText, "0") == 0) {
    minCheckOn = 0;
  } else if (minCheckOn) {
    if (allDigits(minText)) {
      minimum = atoi(minText);
    } else {
      minCheckOn = 0;
    }
  }
  if (maxText && strcmp(maxText, "n") == 0) {
    maxCheckOn = 0;
  } else if (allDigits(maxText)) {
    maximum = atoi(maxText);
  } else {
    maxCheckOn = 0;
  }
  if (minCheckOn || maxCheckOn) performCheck(object);
  return result;
}

short ADVerifyMinMax::performCheck(ADObject* object) {
  const bool single = kind && (strcmp(kind, "1-1") == 0 || strcmp(kind, "N-1") == 0);
  void* value = object->get(memberName);
  // For a 1-1 or N-1 relation the member is the related object itself, so the count is 0 or 1.
  // Other kinds hold a collection, and its cardinality replaces this value.
  long count = value ? 1 : 0;
  if (!single) {
    // A missing collection leaves nothing to count.
    if (value == nullptr) return result;
    count = static_cast<long>(static_cast<os_collection*>(value)->cardinality());
  }
  if (minCheckOn && count < minimum) {
    result = 1;
    LogConstraint(2363, memberName, className, static_cast<int>(minimum));
  }
  // After fire(), this check is on only when maxText is all digits, so the text passed to the
  // message is not null.
  if (maxCheckOn && count > maximum) {
    result = 1;
    LogConstraint(2346, memberName, className, maxText);
  }
  return result;
}

void initConstraintChecks() {
  listenForRollbacks();
  if (constraintChangeLog == nullptr) constraintChangeLog = new ADConstraintChangeLog;
  // Each bracket needs its matching runConstraintChecks() call. Entries logged from here on carry
  // the new number.
  brackets().levels.push_back(BracketLevel{currentTransaction(), ++constraintLogNumber});
}

int runConstraintChecks(int flag) {
  const bool run = decideRun();
  Brackets& state = brackets();
  // A close without an open bracket leaves the depth at 0.
  if (state.levels.empty()) return 0;
  state.levels.pop_back();
  // An inner close leaves the log for the outer bracket. With flag 0 even the outermost close runs
  // nothing and keeps the log, so its entries wait for a later bracket's close.
  if (flag == 0 || !state.levels.empty() || constraintChangeLog == nullptr) return 0;
  // The depth is already 0 here, so a constraint must not open a bracket and close it with a
  // nonzero flag: that close would count as outermost and delete this log during the pass.
  if (run) constraintChangeLog->runConstraints();
  delete constraintChangeLog;
  constraintChangeLog = nullptr;
  if (!run || constraintErrorCount == 0) return 0;
  msgLoad(_g_msg, kGMsgSize, kViolationsMessage, constraintErrorLog ? constraintErrorLog : "");
  _g_rc = kViolationsMessage;
  // The message number serves as return code: 1610 is at least 12, so the abort flag and _g_ret
  // both become 1.
  _g_abort_trans = _g_rc >= 12 ? 1 : 0;
  _g_ret = _g_abort_trans;
  return 1;
}

// The arguments must match the format text stored for the number. The buffer is allocated once and
// shared by all calls.
void LogConstraint(long number, ...) {
  static char* formatted = new char[kFormatSize];
  va_list arguments;
  va_start(arguments, number);
  os2vsprintf(formatted, kFormatSize, msgFormat(static_cast<int32_t>(number)), arguments);
  va_end(arguments);
  LogConstraint(formatted);
}

void LogConstraint(const char* text) {
  const unsigned long length = strlen(text) + 1;
  // Grows by 1024 bytes, or by the text's length if that is more. An empty log given "abcd" needs
  // 5 bytes and gets 1024.
  if (constraintErrorLen + length >= constraintErrorSize) {
    const unsigned long grown =
        constraintErrorSize + (length > kErrorLogStep ? length : kErrorLogStep);
    char* log = static_cast<char*>(realloc(constraintErrorLog, grown));
    // The old block is still valid when realloc fails, so the earlier texts are kept and only this
    // one is lost.
    if (log == nullptr) return;
    constraintErrorLog = log;
    constraintErrorSize = grown;
  }
  if (constraintErrorLen == 0) {
    constraintErrorLog[0] = '\0';
  } else {
    // Steps back over the old NUL so that the texts join without a separator: after "abcd" the
    // length is 5, and adding "xyz" writes at offset 4 and leaves 8.
    constraintErrorLen -= 1;
  }
  memcpy(constraintErrorLog + constraintErrorLen, text, length);
  constraintErrorLen += length;
}

// Null until a first text has been stored. The buffer stays owned here, and the next
// LogConstraint() may move it.
const char* GetConstraintErrorLog() {
  return constraintErrorLog;
}

// Keeps the allocated buffer and its size for reuse.
void ClearConstraintErrorLog() {
  if (constraintErrorLog) constraintErrorLog[0] = '\0';
  constraintErrorLen = 0;
  constraintErrorCount = 0;
}

unsigned long GetConstraintLogNumber() {
  return constraintLogNumber;
}

void ClearLoggedObjects(unsigned long number) {
  if (constraintChangeLog == nullptr) return;
  // Bracket numbers start at 1, which leaves 0 free to mean everything. Open brackets stay open,
  // but nothing is logged until initConstraintChecks() makes a new log, and an outermost close
  // before that returns 0.
  if (number == 0) {
    delete constraintChangeLog;
    constraintChangeLog = nullptr;
    return;
  }
  constraintChangeLog->clearNumber(number);
}
