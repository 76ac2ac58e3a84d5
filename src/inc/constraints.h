// Constraint control: the brackets around a changing request, the change log of the objects
// the request created, updated and unlinked, the constraint passes run over that log when the
// outermost bracket closes, and the error log the constraints write their messages to.
//
// The log lives in process memory, beside the database. It names objects by database
// reference, so an entry whose object is gone resolves to null and is skipped; it never
// reaches an object through an address that may have been freed and reused.
#ifndef KY_CONSTRAINTS_H_
#define KY_CONSTRAINTS_H_

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "objectstore/reference.h"
#include "oid.h"

class ADObject;
class QZCOVersion;

// A link's delete constraint: called with the link's source and target, either null when it
// was destroyed in the same bracket.
typedef void (*ADDeleteConstraintFunction)(ADObject* source, ADObject* target);

// An object created in one object version.
class AddedObj {
 public:
  AddedObj(ADObject* object, unsigned long logCount);

  // Null once the object is gone.
  ADObject* _get_pObj() const { return pObj_.resolve(); }
  unsigned long _get_logCount() const { return logCount_; }
  const os_reference& identity() const { return pObj_; }

 private:
  os_Reference<ADObject> pObj_;
  unsigned long logCount_;
};

// An object updated in one object version, with the names of the attributes changed.
class UpdatedObj : public AddedObj {
 public:
  UpdatedObj(ADObject* object, unsigned long logCount) : AddedObj(object, logCount) {}

  // Appends the name unless it is listed already.
  void AddAttr(const char* name);
  // In order of first update.
  const std::vector<std::string>& attributes() const { return attributes_; }

 private:
  std::vector<std::string> attributes_;
};

// A deleted link, with the delete constraint to run on its two ends.
class DeletedObj {
 public:
  DeletedObj(ADObject* source, ADObject* target, unsigned long logCount, const OIDtype* sourceOID,
             const OIDtype* targetOID, ADDeleteConstraintFunction function);

  ADObject* _get_pSource() const { return pSource_.resolve(); }
  ADObject* _get_pTarget() const { return pTarget_.resolve(); }
  unsigned long _get_logCount() const { return logCount_; }
  const OIDtype& sourceOID() const { return sourceOID_; }
  const OIDtype& targetOID() const { return targetOID_; }
  ADDeleteConstraintFunction function() const { return function_; }

 private:
  os_Reference<ADObject> pSource_;
  os_Reference<ADObject> pTarget_;
  unsigned long logCount_;
  OIDtype sourceOID_;
  OIDtype targetOID_;
  ADDeleteConstraintFunction function_;
};

// The identifier of an object destroyed in one object version.
struct DeletedOID {
  OIDtype oid;
  unsigned long logCount;
};

// Entries of one kind, at most one per object, in logging order. An object is found by its
// address and recognised by its database reference: an entry left at that address by an
// object that is gone no longer matches, and makes room for the new one.
template <class Entry>
class CHLogTable {
 public:
  using Entries = std::list<Entry>;

  // The object's entry, or null.
  Entry* find(const ADObject* object);
  // The object's entry, added with that log number when missing.
  Entry* findOrAdd(ADObject* object, unsigned long logCount);
  void remove(const ADObject* object);
  // Drops the entries logged with a number from first on.
  void removeFrom(unsigned long first);
  void removeNumber(unsigned long number);
  const Entries& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  typename std::unordered_map<const ADObject*, typename Entries::iterator>::iterator lookup(
      const ADObject* object);
  template <class Predicate>
  void removeIf(Predicate drop);

  Entries entries_;
  std::unordered_map<const ADObject*, typename Entries::iterator> byAddress_;
};

// What was logged while one object version was current.
class CHLogContext {
 public:
  explicit CHLogContext(QZCOVersion* version);

  // The object version, or null when none was current or it is gone.
  QZCOVersion* version() const { return version_.resolve(); }
  bool isFor(QZCOVersion* version) const;

  CHLogTable<AddedObj> created;
  CHLogTable<UpdatedObj> updated;
  std::vector<DeletedObj> deletedLinks;
  std::vector<DeletedOID> deletedOIDs;

 private:
  os_Reference<QZCOVersion> version_;
};

class ADConstraintChangeLog {
 public:
  ADConstraintChangeLog();
  ~ADConstraintChangeLog();
  ADConstraintChangeLog(const ADConstraintChangeLog&) = delete;
  ADConstraintChangeLog& operator=(const ADConstraintChangeLog&) = delete;

  void logCreate(ADObject* object);
  // The unlog operations clear the object's entries in every object version: an object may be
  // destroyed while another version is current than the one it was logged in.
  void unLogCreate(ADObject* object);
  void logUpdate(ADObject* object, const char* attribute);
  void unLogUpdate(ADObject* object);
  void logDelete(ADObject* source, ADObject* target, const OIDtype* sourceOID,
                 const OIDtype* targetOID, ADDeleteConstraintFunction function);
  void logDeletedOID(const OIDtype* oid);

  void runConstraints();
  void runCreateConstraints();
  void runUpdateConstraints();
  void runDeleteConstraints();

  // Drops the created and updated entries of one log number (ClearLoggedObjects).
  void clearNumber(unsigned long number);
  // Drops every entry logged with a number from first on: what an abandoned bracket logged.
  void clearFrom(unsigned long first);

 private:
  // The entry of the current object version; made at the end when makeNew and missing.
  CHLogContext* currentEntry(bool makeNew);

  std::vector<CHLogContext*> contexts_;
};

// An annotation of a relationship member for its cardinality check.
class ADRelAttributeData {
 public:
  ADRelAttributeData(const char* relName, const char* minCount, const char* maxCount,
                     const char* kind);
  ~ADRelAttributeData();
  ADRelAttributeData(const ADRelAttributeData&) = delete;
  ADRelAttributeData& operator=(const ADRelAttributeData&) = delete;

  char* relName;
  char* minCount;
  char* maxCount;
  // "1-1", "N-1", or another text for a collection.
  char* kind;
};

// The cardinality check of one relationship member. The texts are kept, not copied.
class ADVerifyMinMax {
 public:
  ADVerifyMinMax(char* className, char* operation, char* role, char* memberName, char* relName,
                 char* minText, char* maxText, char* kind);

  // 1 when this checker logged a violation.
  short fire(ADObject* object);

 private:
  short performCheck(ADObject* object);

  short result = 0;
  short minCheckOn = 1;
  short maxCheckOn = 1;
  long minimum = 0;
  long maximum = 0;
  char* className;
  // Operation, role and relation member say what the check was made for; the check itself
  // needs none of them, but they keep their places in the checker's layout.
  [[maybe_unused]] char* operation;
  [[maybe_unused]] char* role;
  char* memberName;
  [[maybe_unused]] char* relName;
  char* minText;
  char* maxText;
  char* kind;
};

// The open change log; null when none is open.
extern ADConstraintChangeLog* constraintChangeLog;
// Violations counted since the error log was last cleared.
extern long constraintErrorCount;
// Every logged message, one after another, NUL-terminated; null until the first.
extern char* constraintErrorLog;
extern unsigned long constraintErrorSize;
// Bytes used, the final NUL included; 0 when empty.
extern unsigned long constraintErrorLen;
// initConstraintChecks calls so far; every entry carries the number current when made.
extern unsigned long constraintLogNumber;

// Opens a bracket.
void initConstraintChecks();
// Closes a bracket. The outermost close with a non-zero flag runs the constraints (unless
// KY_CONSTRAINTS is set), frees the log and returns 1 when violations were counted, with
// message 1610 in the server's result.
int runConstraintChecks(int flag);
// Appends catalog message number, formatted with the further arguments, to the error log.
void LogConstraint(long number, ...);
// Appends a ready text to the error log.
void LogConstraint(const char* text);
// The log's own text, valid until the log next changes, or null before the first entry; the
// caller does not free it.
const char* GetConstraintErrorLog();
void ClearConstraintErrorLog();
unsigned long GetConstraintLogNumber();
// Drops the created and updated entries of one log number; 0 drops the whole log.
void ClearLoggedObjects(unsigned long number);

#endif  // KY_CONSTRAINTS_H_
