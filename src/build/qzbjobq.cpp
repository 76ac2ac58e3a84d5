// The job queue: the one list of started build scopes that wait for build servers, at most
// one per work area, the most recently queued first.
#include <iostream>
#include <memory>
#include <string>

#include "brisel/context.h"
#include "objectstore/database.h"
#include "palvox_records.h"
#include "qzberror.h"
#include "qzbscope.h"
#include "tavrix_records.h"
#include "trace_values.h"
#include "ulvane/asserts.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

using ky_trace::textOr;

namespace {

// The work area's scope that is on the queue. A work area plans one build at a time, but a
// scope being planned or run in-process sits beside a queued one until its creator deletes
// it, so every scope of the work area is asked.
QZBuildScope* queuedScopeOf(QZCWorkArea* workArea) {
  if (workArea == nullptr) return nullptr;
  for (void* element : workArea->_get_osrelBuildScopes().elements()) {
    auto* scope = static_cast<QZBuildScope*>(element);
    if (scope->_get_osrelJobQueue() != nullptr) return scope;
  }
  return nullptr;
}

}  // namespace

// Only the first queue ever made enters the extent, which is how the one queue is found.
QZBJobQ::QZBJobQ() {
  const os_set* extent = get_classExtent();
  if (extent == nullptr || extent->empty()) QZBJobQInit();
}

QZBJobQ* QZBJobQ::getJobQ() {
  const os_set* extent = get_classExtent();
  if (extent != nullptr && !extent->empty()) return static_cast<QZBJobQ*>(extent->first());
  QZBJobQ* made = _create(segmentOf(static_cast<int>(sizeof(QZBJobQ))));
  if (made == nullptr) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2049), 1);
  }
  return made;
}

QZBJobQ* QZBJobQ::getJobQ(os_database*, const char* name) {
  KY_TRACE("Entering: QZBJobQ::getJobQ(db,%s)", textOr(name));
  return getJobQ();
}

QZBJobQ& QZBJobQ::queue(QZBuildScope& scope) {
  // The context's two names share its buffer: the first is copied before the second is asked.
  const std::string workArea = textOr(currentContext->getWorkAreaName());
  const char* release = currentContext->getReleaseName();
  if (checkForDuplicate(release, workArea.c_str()) != 0) {
    pErrorHandler->fail();
    pErrorHandler->appendMsg(msgGet(2098, textOr(release), workArea.c_str()), 0);
    return *this;
  }
  os_touch(this);
  osrelBuildScopeList.insert_first(&scope);
  scope.setosrelJobQueue(this);
  return *this;
}

unsigned short QZBJobQ::checkForDuplicate(const char* release, const char* workArea) {
  return answerJob(release, workArea) != nullptr ? 1 : 0;
}

QZBuildScope* QZBJobQ::answerJob(const char* release, const char* workArea) {
  return queuedScopeOf(QZCWorkArea::getByNameAndRelease(workArea, release));
}

QZBuildScope* QZBJobQ::answerJob(OIDstructure workArea) {
  return queuedScopeOf(QZCWorkArea::getById(&workArea));
}

unsigned short QZBJobQ::isFileInUse(const char* release, const char* workArea, KYPart* part) {
  QZBuildScope* scope = answerJob(release, workArea);
  if (scope == nullptr) return 0;
  return std::unique_ptr<os_set>(&scope->filesInUse())->contains(part) ? 1 : 0;
}

os_cursor* QZBJobQ::createJobQIterator() {
  os_cursor* returnValue = new os_cursor(osrelBuildScopeList);
  KY_ASSERT(returnValue);
  return returnValue;
}

QZBuildScope* QZBJobQ::getFirstBuildScope(os_cursor* cursor) {
  KY_ASSERT(cursor);
  return cursor != nullptr ? static_cast<QZBuildScope*>(cursor->first()) : nullptr;
}

QZBuildScope* QZBJobQ::getNextBuildScope(os_cursor* cursor) {
  KY_ASSERT(cursor);
  return cursor != nullptr ? static_cast<QZBuildScope*>(cursor->next()) : nullptr;
}

void QZBJobQ::deleteJobQIterator(os_cursor* cursor) {
  delete cursor;
}

// A scope that is not on the queue is not put on it here.
void QZBJobQ::moveScopeToEndOfQueue(QZBuildScope* scope) {
  if (!osrelBuildScopeList.remove(scope)) return;
  osrelBuildScopeList.insert(scope);
}

QZBJobQ& QZBJobQ::printEntryInfo(int full) {
  std::cout << "QZBJobQ::printEntryInfo\t **** BuildScopes in JobQue at " << this << " ****"
            << std::endl;
  for (void* element : osrelBuildScopeList.elements()) {
    auto* scope = static_cast<QZBuildScope*>(element);
    if (full != 0) {
      scope->printself();
    } else {
      std::cout << "\t" << scope << std::endl;
    }
  }
  std::cout << "QZBJobQ::printEntryInfo\t **** end of QZBJobQ  Adresses ****" << std::endl;
  return *this;
}

void QZBJobQ::printself() {
  std::cout << "QZBJobQ::printself\t **** QZBJobQ Instance at " << this << " ****" << std::endl;
  std::cout << "\t  cardinality:\t" << osrelBuildScopeList.cardinality() << std::endl;
  printEntryInfo(0);
  std::cout << "QZBJobQ::printself\t **** End of QZBJobQ Instance at " << this << " ****"
            << std::endl;
}
