// Builders and parsers: their numbering, the copy of a builder, a builder's bulk contents (its
// build script as stored data), the good-return-code test with its operator texts, the text
// indicator of the script, and the lookups by description within a release.
//
// The texts that later become commands or their arguments (buildScript, parameters,
// processorOptions and environment of a builder; parserCommand and parserIncludes of a parser)
// are stored as given. Nothing here runs them or builds a command line from them: whoever does
// must pass them as an argument vector, or quote every word, never hand them to a shell.
//
// Bulk contents are read from and written to the file paths the callers give; callers pass
// paths the server chose, never a client's text. The bulk store opens them without following
// a link and creates a file it writes with mode 0600.
//
// Every builder owns its bulk object alone: a copy gets contents of its own, so replacing the
// script of one never touches another's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "gorvik/bulk.h"
#include "objectstore/collection.h"
#include "objectstore/database.h"
#include "objectstore/exceptions.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"
#include "version_switch.h"

namespace {

using ky_trace::textOr;

// The operator texts, indexed by the operator's value.
const char* const kOperatorTexts[] = {"==", ">", ">=", "<", "<=", "!="};
constexpr int kOperatorCount = sizeof(kOperatorTexts) / sizeof(kOperatorTexts[0]);

// The texts are tried in this order, so ">=" is taken before ">" could be.
const ComparisonOperator kParseOrder[] = {kEqual, kGreaterOrEqual, kGreater,
                                          kLess,  kLessOrEqual,    kNotEqual};

// Builders and parsers draw their numbers from one counter.
int32_t nextBuilderNumber() {
  return getNextId("builder", 1);
}

bool hasText(const char* text) {
  return text != nullptr && *text != '\0';
}

// A new empty bulk object in the builder's own storage segment, the store's allocation size
// booked there; null when the builder has no segment or no storage can be had. The object is
// allocated at its own size, which is what the database reads it back as.
QzvBulk* newBulkFor(QZCBuilder* builder) {
  QZCVSegment* record = builder->_segmentOf(0);
  os_segment* segment = record != nullptr ? record->getSegment() : nullptr;
  if (segment == nullptr) return nullptr;
  record->reserve(static_cast<int>(QzvBulk::kAllocationSize));
  void* memory = segment->allocate(sizeof(QzvBulk), QzvBulk::get_os_typespec());
  return memory != nullptr ? new (memory) QzvBulk(nullptr, nullptr) : nullptr;
}

// Copies the bytes of source into target a chunk at a time, so that contents of any size
// need no block of their size; target keeps its old bytes unless the whole copy succeeds.
int copyContents(QzvBulk* source, QzvBulk* target) {
  QzvBulkHandle in(source, "r");
  QzvBulkHandle out(target, "w");
  std::vector<unsigned char> buffer(QzvBulk::kChunkSize);
  for (;;) {
    size_t got = 0;
    int rc = in.read(buffer.data(), buffer.size(), &got);
    if (rc != QZV_OK) return rc;
    if (got == 0) break;
    rc = out.write(buffer.data(), got);
    if (rc != QZV_OK) return rc;
  }
  in.close();
  return out.close();
}

// Contents of the builder's own holding the bytes of source. A copy that cannot be made is
// refused, so that no builder silently loses the script it was copied with.
QzvBulk* copyOfBulk(QZCBuilder* builder, QzvBulk* source) {
  QzvBulk* copy = newBulkFor(builder);
  if (copy == nullptr) throw err_objectstore("QZCBuilder: no storage for a copy of the contents");
  const int rc = copyContents(source, copy);
  if (rc != QZV_OK) {
    delete copy;
    throw err_objectstore("QZCBuilder: the contents cannot be copied (bulk store result " +
                          std::to_string(rc) + ")");
  }
  return copy;
}

// The builder's contents become contents, and the ones it had go: no other builder shares them.
void replaceBulk(QZCBuilder* builder, QzvBulk* contents) {
  QzvBulk* old = builder->_get_pBulkContents();
  if (old == contents) return;
  builder->_set_pBulkContents(contents);
  QzvBulk::release(old);
}

// Reports an operator text that is none of the six on the process's build error handler,
// made first when no build request made it yet, so that the failure is never lost.
void reportUnknownOperator(const char* text) {
  if (pErrorHandler == nullptr) createErrorHandler();
  if (pErrorHandler == nullptr) return;
  pErrorHandler->fail();
  pErrorHandler->appendMsg(msgGet(2069, textOr(text)), 1);
}

// The bulk data the last call of _get_bulkData handed out: a block of the bulk store's, or
// the record itself when there was none (a non-null pointer that is no data).
ADObject_sequence bulkData = {0, &bulkData};

void releaseBulkData() {
  if (bulkData.data != &bulkData) delete[] static_cast<char*>(bulkData.data);
  bulkData.length = 0;
  bulkData.data = &bulkData;
}

// The query text of the description lookups; the release's oid1 and family are bound as
// tmp_releaseId and tmp_releaseId_fam.
const char kDescriptionPredicate[] =
    "(description && !strcmp(description,(char*)tmp_name)) &&           osrelReleaseId &&  "
    "         (osrelReleaseId->OID.OID.oid1==(unsigned long)tmp_releaseId &&            "
    "osrelReleaseId->OID.OID.oid1_family==(unsigned short)tmp_releaseId_fam)";

// What the description lookups bind: the description and the release's oid1 and family.
struct DescriptionKey {
  const char* tmp_name;
  uint32_t tmp_releaseId;
  uint16_t tmp_releaseId_fam;
};

template <class T>
bool describedInRelease(const void* element, const void* bound) {
  const T* object = static_cast<const T*>(element);
  const DescriptionKey* key = static_cast<const DescriptionKey*>(bound);
  const char* description = object->_get_description();
  const QZCRelease* release = object->_get_osrelReleaseId();
  return description != nullptr && std::strcmp(description, key->tmp_name) == 0 &&
         release != nullptr && release->_get_id()->oid1 == key->tmp_releaseId &&
         release->_get_id()->oid1_family == key->tmp_releaseId_fam;
}

// The first of the release's own builders or parsers (candidates) that the query accepts.
// The release holds every builder and parser that names it, so only those few are tested,
// never the whole class extent.
template <class T>
T* pickDescribed(const os_coll_query& query, const os_set& candidates, const char* description,
                 const QZCRelease* release) {
  const DescriptionKey key{description, release->_get_id()->oid1, release->_get_id()->oid1_family};
  std::unique_ptr<os_collection> found(candidates.query(query, &key));
  return found->empty() ? nullptr : static_cast<T*>(found->pick());
}

}  // namespace

// QZCBuilder

QZCBuilder::QZCBuilder() {
  sequenceId = nextBuilderNumber();
  QZCBuilderInit();
}

// Takes the other's number in the end; build events are not copied.
QZCBuilder::QZCBuilder(QZCBuilder* other) {
  sequenceId = nextBuilderNumber();
  CopyAllElements(other);
  QZCBuilderInit();
}

// The builder's contents are its own (a copy gets contents of its own), so they go with it.
QZCBuilder::~QZCBuilder() {
  QzvBulk* contents = isDestructed() || ADObject::isDiscarding() ? nullptr : pBulkContents;
  QZCBuilderTerm();
  QzvBulk::release(contents);
}

// The contents are copied first, so that a copy that fails changes nothing of this builder.
void QZCBuilder::CopyAllElements(QZCBuilder* other) {
  if (other == nullptr || other == this) return;
  QzvBulk* contents =
      other->pBulkContents != nullptr ? copyOfBulk(this, other->pBulkContents) : nullptr;
  _set_sequenceId(other->sequenceId);
  _set_description(other->description);
  _set_environment(other->environment);
  _set_rebuildTimeStamp(other->rebuildTimeStamp);
  _set_buildScript(other->buildScript);
  _set_billOfMaterials(other->_get_billOfMaterials());
  _set_goodRCEvaluator(other->goodRCEvaluator);
  _set_rcValue(other->rcValue);
  _set_bulkType(other->bulkType);
  if (hasText(other->bulkTypeText)) {
    _set_bulkTypeText(other->bulkTypeText);
  } else if (other->bulkType == 0) {
    _set_bulkTypeText("none");
  } else if (other->bulkType == 1) {
    _set_bulkTypeText("text");
  } else if (other->bulkType == 2) {
    _set_bulkTypeText("binary");
  }
  _set_timeout(other->timeout);
  _set_processorOptions(hasText(other->processorOptions) ? other->processorOptions : nullptr);
  _set_parameters(hasText(other->parameters) ? other->parameters : nullptr);
  if (other->osrelReleaseId != nullptr) _set_osrelReleaseId(other->osrelReleaseId);
  replaceBulk(this, contents);
}

// Types 1 (text) and 2 (binary) are stored alike; any other type takes the contents away. The
// file is loaded into new contents that replace the old ones only once the load succeeded, so
// a file that cannot be read, or storage that cannot be had, keeps the script the builder had
// and is answered with the bulk store's code.
int QZCBuilder::putBulkContents(char* path, long type) {
  QzvBulk* contents = nullptr;
  if (type == 1 || type == 2) {
    contents = newBulkFor(this);
    if (contents == nullptr) return QZV_NO_STORAGE;
    const int rc = contents->fromFile(path, nullptr, 1);
    if (rc != QZV_OK) {
      delete contents;
      return rc;
    }
  }
  replaceBulk(this, contents);
  return QZV_OK;
}

int QZCBuilder::getBulkContents(const char* path) {
  return pBulkContents != nullptr ? pBulkContents->asFile(path, nullptr) : 0;
}

// The block handed out before is released first; the answer is valid until the next call
// from any builder.
ADObject_sequence* QZCBuilder::_get_bulkData() const {
  releaseBulkData();
  if (pBulkContents != nullptr) {
    int32_t length = 0;
    char* block = pBulkContents->asMemory(&length, nullptr, 0);
    if (block != nullptr) {
      bulkData.data = block;
      bulkData.length = length;
    }
  }
  return &bulkData;
}

// No return code text counts as 0. The text is a 32-bit number; one out of that range gives
// the nearest end of it.
long QZCBuilder::getGoodRC() {
  long rc = 0;
  if (rcValue != nullptr) {
    rc = std::strtol(rcValue, nullptr, 10);
    if (rc > INT32_MAX) rc = INT32_MAX;
    if (rc < INT32_MIN) rc = INT32_MIN;
  }
  KY_TRACE("QZCBuilder::getGoodRC = %d", static_cast<int>(rc));
  return rc;
}

ComparisonOperator QZCBuilder::getGoodRCComparison() {
  return answerEvaluatorFromString(goodRCEvaluator);
}

// A text that is none of the six, no text included, is reported and answered as "==", the
// narrowest test, so that a build is never judged good by a wider test than was asked for.
ComparisonOperator QZCBuilder::answerEvaluatorFromString(const char* text) {
  KY_TRACE("Entering: answerEvaluatorFromString(%s)", textOr(text));
  ComparisonOperator answer = kEqual;
  bool known = false;
  for (ComparisonOperator candidate : kParseOrder) {
    if (text != nullptr && std::strcmp(text, kOperatorTexts[candidate]) == 0) {
      answer = candidate;
      known = true;
      break;
    }
  }
  if (!known) reportUnknownOperator(text);
  KY_TRACE("Exiting: answerEvaluatorFromString: %d", static_cast<int>(answer));
  return answer;
}

// Any value outside the six gives "<=". The longest text takes three bytes.
char* QZCBuilder::answerStringFromEvaluator(ComparisonOperator comparison, char* buffer) {
  KY_TRACE("Entering: answerStringFromEvaluator(%d,char*)", static_cast<int>(comparison));
  const int value = static_cast<int>(comparison);
  const char* text = value >= 0 && value < kOperatorCount ? kOperatorTexts[value] : "<=";
  if (buffer != nullptr) std::strcpy(buffer, text);
  KY_TRACE("Exiting: answerStringFromEvaluator: %s", text);
  return buffer;
}

// 0 binary, 1 text, 2 none, by the bulk type; an unknown type counts as text.
unsigned short QZCBuilder::getTextFileIndicatorFlag() {
  unsigned short flag = 1;
  if (bulkType == 0) flag = 2;
  if (bulkType == 2) flag = 0;
  KY_TRACE("QZCBuilder:getTextFileIndicatorFlag: %d", flag);
  return flag;
}

// The outputs of a builder's build events get their build status recomputed when the builder
// changes. Each event version is worked out where it lives, in its own object version; the
// context comes back to where it was, also when an exception leaves.
void QZCBuilder::invalidateBuildEvents() {
  const std::vector<void*> versions = osrelBuildEvents.elements();
  for (void* element : versions) {
    auto* eventVersion = static_cast<QZBuildEvent_version*>(element);
    const VersionSwitch in(eventVersion->_get_osrelOVersionId());
    if (!eventVersion->isVisible() || eventVersion->isFrozen(nullptr)) continue;
    for (void* link : eventVersion->_get_generates().elements()) {
      auto* info =
          static_cast<QZBGeneratesInfo*>(static_cast<ADLink*>(link)->_get_adTarget(nullptr));
      GenInfo2Output* toOutput = info != nullptr ? info->_get_pOutput() : nullptr;
      auto* output =
          toOutput != nullptr ? static_cast<KYPart*>(toOutput->_get_adTarget(nullptr)) : nullptr;
      KYVersionClass* seen = output != nullptr ? output->latestVersion(nullptr) : nullptr;
      if (seen != nullptr) static_cast<QZCVersion*>(seen)->recalcBuildStatus();
    }
  }
}

QZCBuilder* QZCBuilder::getByDescriptionAndRelease(const char* description, QZCRelease* release) {
  if (description == nullptr || release == nullptr) return nullptr;
  static const os_coll_query& query =
      os_coll_query::create("QZCBuilder*", kDescriptionPredicate, describedInRelease<QZCBuilder>);
  return pickDescribed<QZCBuilder>(query, release->_get_osrelBuilders(), description, release);
}

// QZCParser

QZCParser::QZCParser() {
  sequenceId = nextBuilderNumber();
  QZCParserInit();
}

QZCParser* QZCParser::getByDescriptionAndRelease(const char* description, QZCRelease* release) {
  if (description == nullptr || release == nullptr) return nullptr;
  static const os_coll_query& query =
      os_coll_query::create("QZCParser*", kDescriptionPredicate, describedInRelease<QZCParser>);
  return pickDescribed<QZCParser>(query, release->_get_osrelParsers(), description, release);
}
