// Copying parts between contexts. A copy context names a source object version, read from,
// and a target object version, written to. The merge walks a part along the view named after
// its class and brings every object it reaches into the target, then deletes from the target
// what the source no longer has; the deep copy merges a part and the build event that
// generates it and fixes up the target version's change type, check-out record and remarks;
// the batch copy does that for a set of parts, a batch of them per named transaction.
#include "deep_copy.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "brisel/context.h"
#include "brisel/copy_context.h"
#include "brisel/database.h"
#include "constraints.h"
#include "draxin/server_state.h"
#include "failure_handlers.h"
#include "moltrey/ky_exception.h"
#include "objectstore/exceptions.h"
#include "objectstore/transaction.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzcversn.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/rscollection.h"
#include "ulvane/trace.h"
#include "version_switch.h"
#include "view_walk.h"

namespace {

using ky_trace::textOr;

// Error reports and the batch transactions' names call this unit "qzbldobj".
constexpr const char* kSourceName = "qzbldobj";
constexpr const char* kBatchTransaction = "qzbldobj:3771:top";
constexpr const char* kBatchTag = "top";
constexpr int kHandlerLine = 3808;

// What the walk hands to mergeObject. The repository-server objects and the collection are
// kept for the shape of the record; nothing reads them, and no repository-server objects
// exist in this system, so those two words stay null. The links copied by the walk are placed
// in their ordered lists after it, all of a list at once.
struct MergeWalkData {
  RSCollection* collection;
  void* sourceServer;
  void* targetServer;
  void* unused1;
  void* unused2;
  QZCContextData* context;
  std::vector<ADLink*>* copiedLinks;
};

int handlerState() {
  return pErrorHandler != nullptr ? pErrorHandler->getErrorState() : 0;
}

using Identity = std::tuple<uint32_t, uint32_t, uint16_t, uint16_t>;

Identity identityOf(const ADObject* object) {
  const OIDtype* oid = object->_get_OID();
  return Identity{oid->_get_oid1(), oid->_get_oid2(), oid->_get_oid1_family(),
                  oid->_get_oid2_family()};
}

// A link's end that a collector holds stands for the collector's version that the source sees.
ADObject* endAsSourceSees(ADObject* end, QZCOVersion* sourceOVer) {
  if (end != nullptr && end->isA("KYCollectorClass")) {
    return static_cast<KYCollectorClass*>(end)->latestVersion(sourceOVer);
  }
  return end;
}

// Whether both ends of the link exist in the target. The ends are read as the source sees
// them, since the link is the source's.
bool endsInTarget(ADLink* link, QZCOVersion* sourceOVer, QZCOVersion* targetOVer) {
  ADObject* source = endAsSourceSees(link->_get_adSource(sourceOVer), sourceOVer);
  ADObject* target = endAsSourceSees(link->_get_adTarget(sourceOVer), sourceOVer);
  return source != nullptr && target != nullptr && source->resolve(targetOVer) != nullptr &&
         target->resolve(targetOVer) != nullptr;
}

// The end's list that holds the link, as the current (target) context sees it and as the
// source sees it; false when that member of the end is no ordered list.
bool orderedListsOf(ADLink* link, const char* end, QZCOVersion* sourceOVer,
                    os_collection** targetList, os_collection** sourceList) {
  const ADObject_memberData* row = link->attrMetaData(end);
  auto* holder = static_cast<ADObject*>(link->get(end));
  if (row == nullptr || holder == nullptr) return false;
  const char* member = row->inverseName;
  if ((holder->attrMask(member) & ky_mask::ORDERED) == 0) return false;
  ADObject* holderInSource = holder->isA("KYPart")
                                 ? static_cast<KYPart*>(holder)->latestVersion(sourceOVer)
                                 : holder->resolve(sourceOVer);
  *targetList = holder->getAsCollection(member);
  *sourceList = holderInSource != nullptr ? holderInSource->getAsCollection(member) : nullptr;
  return *targetList != nullptr && *sourceList != nullptr;
}

// The copied links take the places in their ends' ordered lists that the source's links have.
// Each list is put in order once, with all the links copied into it: placing them one by one
// would scan the list once per link.
void placeCopiedLinks(const std::vector<ADLink*>& copies, QZCOVersion* sourceOVer) {
  struct Placing {
    os_collection* sourceList;
    std::vector<ADObject*> objects;
  };
  std::map<os_collection*, Placing> byList;
  std::vector<os_collection*> listsInOrder;
  for (ADLink* copy : copies) {
    for (const char* end : {"adSource", "adTarget"}) {
      os_collection* targetList = nullptr;
      os_collection* sourceList = nullptr;
      if (!orderedListsOf(copy, end, sourceOVer, &targetList, &sourceList)) continue;
      auto inserted = byList.emplace(targetList, Placing{sourceList, {}});
      if (inserted.second) listsInOrder.push_back(targetList);
      inserted.first->second.objects.push_back(copy);
      break;
    }
  }
  for (os_collection* targetList : listsInOrder) {
    const Placing& placing = byList[targetList];
    placeInList(placing.objects, static_cast<os_list*>(targetList),
                static_cast<os_list*>(placing.sourceList));
  }
}

// A link that the target already sees is put back into both ends' members that hold it.
void reattachLink(ADLink* link) {
  for (const char* end : {"adSource", "adTarget"}) {
    const ADObject_memberData* row = link->attrMetaData(end);
    auto* holder = static_cast<ADObject*>(link->get(end));
    if (row == nullptr || holder == nullptr) continue;
    const char* member = row->inverseName;
    const uint32_t mask = holder->attrMask(member);
    if ((mask & (ky_mask::ONE_TO_ONE | ky_mask::MANY_TO_ONE)) != 0) {
      if (holder->get(member) == nullptr) holder->set(member, link);
    } else if (os_collection* links = holder->getAsCollection(member)) {
      if (!links->contains(link)) links->insert(link);
    }
  }
}

// The version that the current context sees of a collector, when it is a part's version.
QZCVersion* partVersionOf(ADObject* collector) {
  if (collector == nullptr || !collector->isA("KYCollectorClass")) return nullptr;
  KYVersionClass* version = static_cast<KYCollectorClass*>(collector)->latestVersion(nullptr);
  return version != nullptr && version->isA("QZCVersion") ? static_cast<QZCVersion*>(version)
                                                          : nullptr;
}

// A merged link can change the build status of the build event or part it ties: the event of
// the information object at a part's end of an input or output link, the event at the source
// of an event's link, the including part of a depends-on link.
void recalcAcrossLink(ADLink* link, QZCOVersion* targetOVer) {
  ADObject* concerned = nullptr;
  if (link->isA("TransByInfo2Input") || link->isA("GenInfo2Output")) {
    ADObject* info = link->_get_adSource(nullptr);
    info = info != nullptr ? info->resolve(targetOVer) : nullptr;
    auto* fromEvent = info != nullptr ? static_cast<ADLink*>(info->getAsObject("pBE")) : nullptr;
    concerned = fromEvent != nullptr ? fromEvent->_get_adSource(nullptr) : nullptr;
  } else if (link->isA("BuildEvent2TransByInfo") || link->isA("BuildEvent2GenInfo") ||
             link->isA("ADLinkKYPartDependsOnKYPart")) {
    concerned = link->_get_adSource(nullptr);
  }
  if (QZCVersion* version = partVersionOf(concerned)) version->recalcBuildStatus();
}

// A part's version copied into the target works its build status out there, and a version
// that the source holds deleted leaves the part deleted in the target.
void settleCopiedVersion(KYVersionClass* copy, KYVersionClass* source) {
  KYCollectorClass* collector = copy->getCollector();
  if (collector == nullptr || !collector->isA("KYPart") || !copy->isA("QZCVersion")) return;
  static_cast<QZCVersion*>(copy)->recalcBuildStatus();
  if (static_cast<QZCVersion*>(source)->_get_logicallyDeletedFlag() != 0) {
    static_cast<KYPart*>(collector)->setLogicallyDeletedFlag(1);
  }
}

void traceMergeEntry(ADObject* object, ViewWalkerInfo* info, QZCOVersion* sourceOVer,
                     QZCOVersion* targetOVer) {
  KY_TRACE("Entering: KYPart::mergeObject(%s-%s)", textOr(object->classOf()),
           object->_get_OID()->asString());
  KY_TRACE("Merging object %s%s", object->_get_OID()->asString(),
           info->listHasElements ? "" : " - but it has no attribs");
  KY_TRACE("Merging from'%s' to '%s'", textOr(sourceOVer ? sourceOVer->_get_SID() : nullptr),
           textOr(targetOVer ? targetOVer->_get_SID() : nullptr));
  if (object->isA("KYPart")) {
    KY_TRACE("Part's name='%s'", textOr(static_cast<const char*>(object->get("adName"))));
  }
}

// Deletes from the target's version of the part every dependent object that the source does
// not see. The stale objects are found first and deleted after, each only while the version
// still holds it: deleting one may take others with it. When either side sees no version of
// the part there is nothing to compare, and nothing is deleted.
void deleteStaleObjects(KYPart* part, QZCOVersion* sourceOVer, QZCOVersion* targetOVer) {
  if (part->resolve(targetOVer) == nullptr || part->resolve(sourceOVer) == nullptr) {
    KY_TRACE("KYPart::merge: a side sees no version of the part; nothing to clean up");
    return;
  }
  const VersionSwitch inTarget(targetOVer);
  std::vector<ADObject*> stale;
  for (void* element : part->latestVersion(targetOVer)->_get_plasma().elements()) {
    auto* object = static_cast<ADObject*>(element);
    if (object->resolve(sourceOVer) == nullptr) stale.push_back(object);
  }
  for (ADObject* object : stale) {
    KYVersionClass* version = part->latestVersion(targetOVer);
    if (version == nullptr || !version->_get_plasma().contains(object)) continue;
    delete object->materialize(nullptr, 0);
  }
}

// Copies the source version's files-out record into the target version within one work
// area, and marks the target's record modified.
void moveFilesOut(QZCVersion* source, QZCVersion* target) {
  if (source->_get_osrelFilesOutId() != nullptr && target->_get_osrelFilesOutId() == nullptr) {
    KY_TRACE("Moving the filesOut relationship");
    target->_set_osrelFilesOutId(source->_get_osrelFilesOutId());
  }
  QZCFilesOut* filesOut = target->_get_osrelFilesOutId();
  if (filesOut != nullptr && !filesOut->isModified()) {
    KY_TRACE("Setting the filesout for this version (%d) to modified.", target->_get_versionId());
    filesOut->_set_versionModified("yes");
  }
}

// The target version only is written, and only when it is the target object version's own:
// a version that an earlier object version owns is never changed.
void fixUpTargetVersion(QZCVersion* source, QZCVersion* target, QZCContextData* data) {
  if (target->getCurrentOVer() != data->getTargetOVer()) {
    KY_TRACE("deepCopyInternals: the target version is not the target's own; left as it is");
    return;
  }
  if (data->sameRelease()) {
    target->_set_changeType(source->_get_changeType());
  } else {
    target->addBulkChangeType();
    target->addAttrChangeType();
  }
  QZCWorkArea* workArea = source->_get_osrelWorkAreaId();
  if (workArea != nullptr && workArea == target->_get_osrelWorkAreaId()) {
    moveFilesOut(source, target);
  }
  QZCOVersion* sourceOVer = data->getSourceOVer();
  if (sourceOVer != nullptr && !sourceOVer->isReleaseVersion()) {
    target->_set_remarks(source->_get_remarks());
  }
}

// The build event that generates the part, copied along with it.
KYPart* generatingEvent(KYPart* part) {
  return part->answerGeneratedByBuildEvent();
}

// A build event copied into another release needs its file there first.
void fileEventInTarget(KYPart* event, QZCContextData* data) {
  KY_TRACE("deepCopySingle: Including build event %s", textOr(event->safeGetName()));
  if (event->getFile(data->getTargetRelease()) != nullptr) return;
  KY_TRACE("Creating new file for the BuildEvent in release %s.", data->getTargetReleaseName());
  QZCFile* sourceFile = event->getFile(data->getSourceRelease());
  data->dbSetContextWriteTarget();
  if (sourceFile == nullptr) return;
  os_segment* segment = QZCFile::segmentOf(static_cast<int>(sizeof(QZCFile)))->getSegment();
  new (segment, QZCFile::get_os_typespec()) QZCFile(sourceFile);
}

// A part copied into a release version takes its file's dates and path from the source.
void fileFromSource(KYPart* part, QZCContextData* data) {
  QZCVersion* source = seenVersion(part, data->getSourceOVer());
  QZCVersion* target = seenVersion(part, data->getTargetOVer());
  QZCFile* file = target != nullptr ? target->_get_osrelFileId() : nullptr;
  if (source == nullptr || file == nullptr) return;
  file->_set_addDate(source->_get_nuAddDate());
  file->_set_dropDate(source->_get_nuDropDate());
  file->_set_osrelPathId(source->_get_osrelNuPathId());
}

// One batch of the copy: up to batchSize parts from *next on. An identifier that names no
// part has nothing to copy and is passed over.
int copyBatch(const std::vector<void*>& identifiers, size_t* next, size_t batchSize,
              QZCContextData* data) {
  int result = 0;
  data->dbSetContextReadSource();
  for (size_t copied = 0;
       copied < batchSize && *next < identifiers.size() && result == 0 && handlerState() == 0;
       ++copied) {
    auto* identifier = static_cast<const OIDtype*>(identifiers[(*next)++]);
    KYPart* part = identifier != nullptr ? KYPart::getById(identifier) : nullptr;
    if (part == nullptr) {
      KY_TRACE("deepCopy: no part has the identifier %s; skipped",
               identifier != nullptr ? identifier->asString() : "(null)");
      continue;
    }
    result = part->deepCopySingle(data);
    QZCOVersion* target = data->getTargetOVer();
    if (result == 0 && target != nullptr && target->isReleaseVersion()) fileFromSource(part, data);
  }
  data->dbSetContextWriteTarget();
  return result;
}

// The batch under the handlers of the database's failures (failure_handlers.h): any failure
// that does not leave ends the copy with 1.
int guardedBatch(const std::vector<void*>& identifiers, size_t* next, size_t batchSize,
                 QZCContextData* data) {
  int result = 0;
  const bool failed = ky_failures::failedUnderHandlers(
      ky_failures::FailureSite(kSourceName, kHandlerLine, ky_failures::ReportTo::kServer,
                               ky_failures::PassOn::kWithReason),
      [&] { result = copyBatch(identifiers, next, batchSize, data); });
  return failed ? 1 : result;
}

// Points the server's message pointer at the caller's buffer for the copy, and back after.
class MessageBuffer {
 public:
  explicit MessageBuffer(char* buffer) : saved_(_g_msg) {
    if (buffer != nullptr) _g_msg = buffer;
  }
  ~MessageBuffer() { _g_msg = saved_; }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

 private:
  char* saved_;
};

}  // namespace

// One pass over each list: the placed objects are matched to the source list through a map of
// their identifiers, the elements that stay through a map of theirs, and the target list is
// written again in its new order.
void placeInList(const std::vector<ADObject*>& objects, os_list* targetList, os_list* sourceList) {
  std::map<Identity, ADObject*> placing;
  for (ADObject* object : objects) {
    targetList->remove(object);
    placing.emplace(identityOf(object), object);
  }
  const std::vector<void*> staying = targetList->elements();
  std::map<Identity, void*> inTarget;
  for (void* element : staying)
    inTarget.emplace(identityOf(static_cast<ADObject*>(element)), element);
  // The objects that go first, and those that go right after each staying element, in order.
  std::vector<void*> leading;
  std::map<void*, std::vector<void*>> following;
  std::vector<void*>* group = &leading;
  std::set<ADObject*> placed;
  for (void* element : sourceList->elements()) {
    const Identity identity = identityOf(static_cast<ADObject*>(element));
    auto object = placing.find(identity);
    if (object != placing.end()) {
      if (placed.insert(object->second).second) group->push_back(object->second);
      continue;
    }
    auto anchor = inTarget.find(identity);
    if (anchor != inTarget.end()) group = &following[anchor->second];
  }
  // An object that the source list does not hold goes first, the last one placed foremost.
  std::vector<void*> order;
  for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
    if (placed.count(*object) == 0) order.push_back(*object);
  }
  order.insert(order.end(), leading.begin(), leading.end());
  for (void* element : staying) {
    order.push_back(element);
    auto after = following.find(element);
    if (after != following.end())
      order.insert(order.end(), after->second.begin(), after->second.end());
  }
  targetList->clear();
  for (void* element : order) targetList->insert(element);
}

void positionInList(ADObject* object, os_list* targetList, os_list* sourceList) {
  placeInList({object}, targetList, sourceList);
}

KYException* KYPart::merge(char* viewName, QZCContextData* data) {
  KY_TRACE("Entering: KYPart::merge");
  KY_TRACE("Calling the view walker on %s (%s)", textOr(classOf()), _get_OID()->asString());
  RSCollection collection;
  std::vector<ADLink*> copiedLinks;
  MergeWalkData record{&collection, nullptr, nullptr, nullptr, nullptr, data, &copiedLinks};
  KYException* result = ViewWalker(viewName, mergeObject, nullptr, &record);
  if (!copiedLinks.empty()) {
    data->dbSetContextWriteTarget();
    placeCopiedLinks(copiedLinks, data->getSourceOVer());
    data->dbSetContextReadSource();
  }
  deleteStaleObjects(this, data->getSourceOVer(), data->getTargetOVer());
  KY_TRACE("Exiting: KYPart::merge");
  return result;
}

int KYPart::mergeObject(ADObject* object, ViewWalkerInfo* info) {
  auto* walk = static_cast<MergeWalkData*>(info->userData);
  QZCContextData* data = walk->context;
  QZCOVersion* sourceOVer = data->getSourceOVer();
  QZCOVersion* targetOVer = data->getTargetOVer();
  traceMergeEntry(object, info, sourceOVer, targetOVer);
  if (!info->listHasElements) {
    KY_TRACE("Exiting: mergeObject - No attributes, so I'm outta here");
    return 1;
  }
  const bool isCollector = object->isA("KYCollectorClass") != 0;
  ADObject* merged =
      isCollector ? static_cast<KYCollectorClass*>(object)->latestVersion(sourceOVer) : object;
  data->dbSetContextWriteTarget();
  const bool isLink = merged != nullptr && merged->isA("ADLink") != 0;
  bool skipped = merged == nullptr;
  if (isLink && !endsInTarget(static_cast<ADLink*>(merged), sourceOVer, targetOVer)) {
    KY_TRACE("Skipping replicate: source or target of link not in target context.");
    skipped = true;
  }
  ADObject* copy = nullptr;
  if (!skipped && (isCollector || merged->resolve(targetOVer) != merged)) {
    KY_TRACE("Calling replicate...");
    copy = merged->replicate(nullptr);
    if (isLink && copy != nullptr) walk->copiedLinks->push_back(static_cast<ADLink*>(copy));
  } else if (!skipped) {
    KY_TRACE("Didn't call replicate - just reassigned the pointer");
    if (isLink) reattachLink(static_cast<ADLink*>(merged));
  }
  if (isLink && !skipped) {
    recalcAcrossLink(static_cast<ADLink*>(copy != nullptr ? copy : merged), targetOVer);
  }
  if (copy != nullptr && copy->isA("KYVersionClass")) {
    settleCopiedVersion(static_cast<KYVersionClass*>(copy), static_cast<KYVersionClass*>(merged));
  }
  data->dbSetContextReadSource();
  KY_TRACE("Exiting: KYPart::mergeObject");
  return 1;
}

// A merge that fails, or that the build error handler's state keeps from running, gives a
// non-zero result: the message number of the failure, or the state.
int KYPart::deepCopyInternals(QZCContextData* data) {
  data->dbSetContextReadSource();
  int result = handlerState();
  if (result == 0) {
    if (KYException* failure = merge(const_cast<char*>(classOf()), data)) {
      result = failure->getMsgNum();
      delete failure;
    }
  }
  if (result == 0) {
    data->dbSetContextWriteTarget();
    QZCVersion* source = seenVersion(this, data->getSourceOVer());
    QZCVersion* target = seenVersion(this, data->getTargetOVer());
    if (source != nullptr && target != nullptr && source != target) {
      fixUpTargetVersion(source, target, data);
    }
  }
  KY_TRACE("Exiting: deepCopyInternals with rc=%d", result);
  return result;
}

// Answers the first failure of the two copies, so that a copy that did not happen is never
// taken for one that did.
int KYPart::deepCopySingle(QZCContextData* data) {
  data->dbSetContextReadSource();
  createErrorHandler();
  KYPart* event = generatingEvent(this);
  if (event != nullptr) fileEventInTarget(event, data);
  data->dbSetContextReadSource();
  int result = deepCopyInternals(data);
  if (event != nullptr) {
    const int eventResult = event->deepCopyInternals(data);
    if (result == 0) result = eventResult;
  }
  data->dbSetContextWriteTarget();
  return result;
}

// Every batch is a complete unit of constraint checks: its constraints run before it commits,
// so that no batch is committed unchecked. The identifiers are taken from the set once, so
// that a batch that runs again starts at its own first part.
int KYPart::deepCopy(os_set* parts, QZCContextData* data, char* msgBuf) {
  const std::vector<void*> identifiers =
      parts != nullptr ? parts->elements() : std::vector<void*>{};
  KY_TRACE("Entering: deepCopy(%d,*)", static_cast<int>(identifiers.size()));
  const int configured = currentContext != nullptr ? currentContext->getNumBatchTxns() : 1;
  const size_t batchSize = static_cast<size_t>(std::max(1, configured));
  createErrorHandler();
  const MessageBuffer messages(msgBuf);
  int result = 0;
  size_t next = 0;
  while (next < identifiers.size() && result == 0 && handlerState() == 0) {
    _g_ret = 0;
    _g_rc = 0;
    _g_abort_trans = 0;
    dbReopenUpdate();
    const size_t batchStart = next;
    bool moreWork = false;
    os_run_transaction(kBatchTransaction, os_transaction::update, [&] {
      KY_TRACE("Begin Transaction (%s)", kBatchTag);
      next = batchStart;
      _g_ret = 0;
      _g_abort_trans = 0;
      initConstraintChecks();
      qzgPrintTransInfo();
      result = guardedBatch(identifiers, &next, batchSize, data);
      moreWork = next < identifiers.size() && result == 0 && handlerState() == 0;
      runConstraintChecks(1);
      if (_g_abort_trans != 0) {
        KY_TRACE("About to abort transaction:_g_abort_trans=%d", _g_abort_trans);
        os_transaction::get_current()->abort();
      }
      qzgPrintTransInfo();
      KY_TRACE("End Transaction (%s)", kBatchTag);
    });
    if (_g_ret != 0) {
      result = _g_rc;
      break;
    }
    if (moreWork) {
      dbDecache();
    } else {
      dbDecacheSetConditional();
    }
  }
  // Parts left uncopied because the build error handler's state stopped the copy make it fail.
  if (result == 0 && next < identifiers.size()) result = handlerState();
  KY_TRACE("Exiting: deepCopy with rc=%d", result);
  return result;
}
