// The root of every persistent class: the object's identifier, its class metadata, attribute
// access by name, the marks of an object being destroyed, and the reports to the constraint
// change log.
//
// The object database of this system restores objects by their classes' type descriptions,
// so the root needs no base of the database's own for its virtual operations.
#ifndef KY_ADOBJECT_H_
#define KY_ADOBJECT_H_

#include <cstddef>
#include <cstdint>

#include "metadata.h"
#include "objectstore/collection.h"
#include "oid.h"
#include "ulvane/versions.h"

class ADLink;
class ADLinkADAnnotObj2AnnotTxt;
class ADRelAttributeData;
class ADViewRoot;
class DSCDF;
class KYException;
class QZCOVersion;
class ViewList;
struct ViewWalkerInfo;
class QZCVSegment;
class os_database;
class os_segment;
struct ADObject_sequence;

class ADObject {
 protected:
  // The raw store by name, used when objects are copied; for the root the same as set.
  virtual void assign(const char* name, void* value);

 public:
  ADObject();
  // Selects the object database's load constructor: the class's image reader fills the
  // members, and nothing is reported.
  struct LoadTag {};

  // The four field setters run through the class's overrides (the generated layer re-files
  // an object in its class extent when oid1 changes), and only when the identifier differs.
  virtual void _set_OID(const char* text);
  // A null identifier changes nothing.
  virtual void _set_OID(const OIDtype* oid);
  virtual void _set_OID(const OIDtype& oid);
  virtual void _set_oid1(uint32_t value);
  virtual void _set_oid2(uint32_t value);
  virtual void _set_oid1_family(uint16_t value);
  virtual void _set_oid2_family(uint16_t value);
  virtual uint32_t _get_oid1() const;
  virtual uint32_t _get_oid2() const;
  virtual uint16_t _get_oid1_family() const;
  virtual uint16_t _get_oid2_family() const;

  // 1 when the object may not change in version (null: the current object version): its
  // controller is a bare view root, or its collector's version there is frozen or still
  // shares the object with its previous version.
  virtual int isFrozen(QZCOVersion* version);
  // The collector whose oid1 and family are oid's or the object's own; computed from the
  // relationships for an object without identifier. Ordinary view roots control nothing.
  virtual ADViewRoot* findController(const OIDtype* oid) const;
  // The object as version sees it; itself without a version.
  virtual ADObject* resolve(QZCOVersion* version);
  // A copy of the object that version may change: a frozen object is copied on write.
  virtual ADObject* materialize(QZCOVersion* version, int flag);

  virtual ~ADObject();

  // 1 for "ADObject" only; each class accepts its own name, then asks its base.
  virtual int isA(const char* name) const;
  // The class name of classMetaData(); null when there is no record.
  virtual const char* classOf() const;
  // The segment for size more bytes of this object, booked: the controller's, else one of the
  // storage root named after the class; null when the class has no root.
  virtual QZCVSegment* _segmentOf(int size);
  // Where the object keeps the values it owns (texts, blocks, reference objects): the database
  // segment of _segmentOf(0), or the object's own segment when that names none.
  os_segment* valueSegment();
  // "oid" gives the address of the identifier, "oid1" and "oid2" the number in the pointer;
  // any other name null.
  virtual void* get(const char* name) const;
  // "oid" sets the identifier from the OIDtype * in value; other names are ignored.
  virtual void set(const char* name, void* value);
  // Logs 2348 for an object without identifier (not counted).
  virtual void adRunCreateConstraints();
  virtual void adRunUpdateConstraints(char* name);
  // A class without annotation texts refuses the link: logged as a counted violation 2346.
  virtual void _setrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link);
  virtual void _delrel_pAnnotationText(ADLinkADAnnotObj2AnnotTxt* const link);
  virtual ADObject_metaData* classMetaData() const;

  // Persistent objects are allocated and released through the object database. The forms are
  // declared here in pairs, so that the storage of a constructor that throws goes back; the
  // form taking an address places an object in storage the caller already holds.
  static void* operator new(size_t size, os_segment* segment, const os_typespec* type);
  static void* operator new(size_t, void* at) noexcept { return at; }
  static void operator delete(void* address);
  static void operator delete(void* address, os_segment* segment, const os_typespec* type);

  // Runs the destructors of an object that the database discards (an allocation of an
  // aborted transaction) with the change log, the delete callback and the identifier cache
  // out of the way: the object never existed, so its end is no deletion.
  static void discard(ADObject* object);
  // True while discard runs: destructors then release only the object's own storage.
  static bool isDiscarding();

  static void setDeleteCallback(void (*callback)(ADObject*));
  static void (*getDeleteCallback())(ADObject*);
  // Marks the object destructed, calling the delete callback the first time only.
  void setDestructed();
  int isDestructed() const;
  // Marks the object being destroyed; overwrites a destructed mark.
  void setDestroyFlag();
  int getDestroyFlag() const;

  // The inverse-pointer slot that the database's indexes keep for the object.
  os_backptr* _get_backptr() { return &backptr_; }

  OIDtype* _get_OID() { return &OID; }
  const OIDtype* _get_OID() const { return &OID; }

  // The object size of classMetaData().
  int32_t classSize() const;
  // The row of member in the object's class or its bases; null when none.
  const ADObject_memberData* attrMetaData(const char* member) const;
  uint32_t attrMask(const char* member) const;

  // get(name), taken as each type without conversion.
  ADObject* getAsObject(const char* name) const;
  // The object's own text; the caller does not free it.
  char* getAsString(const char* name) const;
  char getAsChar(const char* name) const;
  int getAsInt(const char* name) const;
  // The object's own collection; the caller does not delete it.
  os_collection* getAsCollection(const char* name) const;
  // The value at the address get(name) gives; 0 when it gives none.
  float getAsFloat(const char* name) const;
  double getAsDouble(const char* name) const;

  // No class of these libraries supplies relationship attribute data.
  static ADRelAttributeData* getRelAttributeData(char* name);

  // Storage placement. The context's current segment for size bytes; the name is not used.
  static QZCVSegment* segmentOf(const char* name, int size);
  // A segment of the storage root named name, made when missing, with size bytes booked.
  static QZCVSegment* collectorSegmentOf(const char* name, int size);
  // A new object of the named class, placed with its controller when one is given; with flag 0
  // it also joins the controller's dependent objects under oid or a number of the controller.
  // Null for a class without record, size or create function.
  static ADObject* create(const char* name, ADViewRoot* controller, int flag, OIDtype* oid);
  // A new version of the collector after previous (null for its first), made by the version
  // create function of the collector's record in the context's current segment; null when the
  // record has none or nothing could be made.
  static ADObject* createVersion(KYCollectorClass* collector, KYVersionClass* previous);
  // The object with that identifier as the current object version sees it: the dependent
  // object of the collector that has its oid1 and family, or the collector itself for a
  // managed identifier; null when no collector has it.
  static ADObject* findByOID(OIDtype* oid);
  // The extent of the storage root named name; the shared empty set when there is no root.
  static os_set* get_unversionedClassExtent(const char* name, int keep, int mode);
  // For mode '?' or '>' the context's extent of the current object version; otherwise the
  // extent of the class registered under exactly that name (the unversioned one when none
  // is), kept by the context when keep is non-zero.
  static os_set* get_versionedClassExtent(const char* name, int keep, int mode);

  // Storage accounting: the bytes of the object's own texts, terminators included.
  int32_t ptrStorage();
  // Release a text or sequence member and leave it null.
  void deleteString(const char* name, char** field);
  void deleteSequence(const char* name, ADObject_sequence** field);
  void deleteStrField(const char* name, void** field, int fieldType);
  // Re-points the later versions that shared value to this object's current value.
  void propagateStrField(const char* name, const void* value);

  // Controllers and copies between object versions.
  ADViewRoot* calcController() const;
  ADViewRoot* getCollector() const;
  int isVisible() const;
  int onlyInOnePlasma();
  // The object's copy in version, made when missing, which the database owns, or null.
  ADObject* replicate(QZCOVersion* version);
  // The copy that the current object version may change: materialised for a versioned
  // object, the object itself for one without controller.
  ADObject* writable();
  void copyObject(const ADObject* target, QZCOVersion* version);

  // The flag of a member row whose relationship is held through link objects.
  static constexpr uint32_t RELOBJ = ky_mask::RELOBJ;

  // Link bookkeeping: the links held by the link members.
  void deleteLinks();
  int _rebuild_inverse(ADLink* link, const ADObject_memberData* row, int result);
  int _verifyOppositeRels();

  // 0 when KY_CONSTRAINT_CHECKING_FLAG is exactly "0", else 1.
  static int getConstraintCheckingFlag();

  // Library opening. adInit opens the family database that KY_FAMILY names, unless one is
  // open, and counts the opens; adExit closes it when the count returns to 0 and always
  // forgets the handle.
  static void adInit();
  static void adExit();
  static os_database* adGetDB();
  // Why the last adInit left no family database open: the message catalog it could not open,
  // no KY_FAMILY, or the database layer's report (dbInitReason). Empty after an adInit that
  // opened the family or found it open, and before the first.
  static const char* adInitReason();

  // The version context: a list of (release, work area or SID) entries in the text form of
  // the version list, each resolved to its object version, the first one current. Codes: 0
  // set; -1 no database; -2 an entry's work area is held; -3 the text was refused; -4 inside
  // a transaction; -5 an entry was refused or gave no object version.
  static int setVersionContext(char* context, int force, char* remarks);
  static void resetVersionContext();
  // A new text "first|second|third" (null texts as ""); the caller deletes it with delete[].
  static char* buildContextString(char* first, char* second, char* third);
  // The list's text, valid until the list next changes; the caller does not free it.
  static char* getVersionContext();
  // The process's one list (versions); the caller does not delete it.
  static Versions* getVersions();
  // The list's family text, or else the context's family name; the caller frees neither.
  static char* getFamily();
  static int getForceOption();
  // Never null: an empty text when no remarks are stored.
  static char* getRemarks();
  // The object version of entry i, or null when it has none.
  static QZCOVersion* getOVersion(int i);

  // The family and the context entries; each entry's user data is a block of its own holding
  // a database reference to its object version, released with the entry.
  static Versions versions;
  static int32_t forceOption;
  static char* remarks;

  // The class metadata registry: the most recently registered record, null before the first.
  static void* anchor;
  static void* getanchor();
  static void setanchor(void* anchor);
  static ADObject_metaData* classMetaData(const char* name);
  static const ADObject_memberData* attrMetaData(const ADObject_metaData* record,
                                                 const char* member);
  static const ADObject_memberData* attrMetaData(const char* name, const char* member);
  static const char* classOf(const char* name);
  static int32_t classSize(const char* name);
  static int isA(const char* name, const char* baseName);

  // The identifier texts.
  // Each answers a static buffer (as ky_oid's functions of oid.h say), valid until the next
  // call; the caller does not free it.
  static char* OIDasString(OIDtype* oid);
  static char* OIDasString(uint32_t oid1, uint32_t oid2, uint16_t oid1_family,
                           uint16_t oid2_family);
  static char* OIDasString(uint32_t oid1, uint32_t oid2);
  // A new identifier that the caller deletes.
  static OIDtype* stringAsOID(const char* text);
  static OIDtype& tempOIDType;
  static char (&tempOIDString)[kOIDTextSize];

  // Views (view_walk.cpp): the walk along a named view, the objects it collects and the
  // retrieve record stream written from them.
  KYException* ViewWalker(char* viewName, int (*objectCallback)(ADObject*, ViewWalkerInfo*),
                          int (*attributeCallback)(ADObject*, ADObject_memberData*,
                                                   ViewWalkerInfo*),
                          void* userData);
  // Each walk answers null, or a new exception that the caller deletes. CalcViewList sets *list
  // to a new list that the caller deletes, or null when the view reached no object.
  KYException* ViewWalker1(ViewWalkerInfo* info);
  KYException* CalcViewList(char* viewName, ViewList** list);
  // BuildCDF and BuildCDFUpdateKeys append to stream, or make a new one when it is null, which
  // the caller deletes; BuildCDFKeys needs a stream. Each answers the stream written.
  DSCDF* BuildCDF(char* viewName, DSCDF* stream, int mode);
  DSCDF* BuildCDFKeys(DSCDF* stream, int keyMode, int flag);
  DSCDF* BuildCDFUpdateKeys(DSCDF* stream, char* versionText, char* tempKey, int flag);
  // Both answer a text member's own text or a static buffer, valid until the next conversion;
  // the caller does not free it.
  char* GetAttributeAsStr(char* name, unsigned long* length);
  static char* ValueToString(void* value, char* typeName, unsigned long* length);

  // Called for every object marked destructed; null at load.
  static void (*deleteCallback)(ADObject*);

 protected:
  explicit ADObject(LoadTag) {}

 private:
  friend class ADLink;
  bool copiedByMaterialize(ADObject* result, QZCOVersion* version);
  int successorMark(const ADObject* target, QZCOVersion* version) const;
  void copyRow(const ADObject_memberData* row, ADObject* target, QZCOVersion* version,
               int successor, bool versionCopy) const;
  ADObject* textOwner();
  ADObject* copyIn(ADObject* owner, ADObject* versionObject, QZCOVersion* seenIn);
  ADObject* plasmaCopy(ADObject* versionObject, QZCOVersion* seenIn);
  static void freeField(void* value, int fieldType);
  void clearField(const char* name, void** field);

  os_backptr backptr_;
  OIDtype OID{0, 0, 0, 0};
};

// The annotation link steps that the link classes call: the object's own operations. Parts of
// the versioned parts answer through their latest version once those classes exist.
void _setrel_ADObject_pAnnotationText(ADObject* object, ADLinkADAnnotObj2AnnotTxt* link);
void _delrel_ADObject_pAnnotationText(ADObject* object, ADLinkADAnnotObj2AnnotTxt* link);

#endif  // KY_ADOBJECT_H_
