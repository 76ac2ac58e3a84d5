// What the ticket's sources share (qzbevinf.cpp, qzbpacket.cpp): the named transactions of the
// ticket's members, the report fields taken from its scope, and the outputs of its event.
#ifndef KY_BUILD_TICKET_WORK_H_
#define KY_BUILD_TICKET_WORK_H_

#include <cstdio>
#include <memory>
#include <string>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "palvox_records.h"
#include "qzbevinf.h"
#include "qzbscope.h"
#include "transient_sets.h"
#include "ulvane/trace.h"

namespace ky_ticket {

// Which of the transaction's own traces a member writes.
struct Traces {
  bool begin;
  bool end;
  bool transactionInfo;
};

// Runs one attempt of work after another in the update transaction named after the ticket's
// source, the line and the tag, as os_run_transaction does: again after a restartable failure
// of an outermost transaction, up to the retry limit. work starts each attempt afresh.
template <class Work>
void runTransaction(int line, const char* tag, Traces traces, Work&& work) {
  char name[64];
  std::snprintf(name, sizeof name, "src/build/qzbevinf.cpp:%d:%s", line, tag);
  os_run_transaction(name, os_transaction::update, [&] {
    if (traces.begin) KY_TRACE("Begin Transaction (%s)", tag);
    if (traces.transactionInfo && TRACEFLAG) qzgPrintTransInfo();
    work();
    if (traces.end) KY_TRACE("End Transaction (%s)", tag);
  });
}

// What the progress reports tell of the scope, bounded as QZBuildScope::getProgressInfo cuts.
struct Progress {
  char host[kScopeHostSize] = "";
  char port[kScopePortSize] = "";
  char detail[kScopeDetailSize] = "";
  int remaining = 0;
  int done = 0;

  void takeFrom(QZBuildScope* scope) {
    scope->getProgressInfo(host, port, detail, &remaining, &done);
  }
};

// The event's outputs as they were when the member began: a transient copy, so that the
// status upkeep of the parts cannot change the set that it walks.
class Outputs {
 public:
  explicit Outputs(QZBuildEvent* event)
      : answer_(&event->answerOutputBuildObjects()), copy_(&ky_sets::transientCopyOf(*answer_)) {}
  os_set& set() { return *copy_; }

 private:
  std::unique_ptr<os_set> answer_;
  std::unique_ptr<os_set> copy_;
};

// The login of the scope's user into buffer (kTicketUserIDSize bytes); the empty text for a
// user the database does not know.
void copyLogin(QZBuildScope* scope, char* buffer);

// The local time as the progress reports show it.
std::string localTime();

// The server's outputs list rebuilt from the parts' path names, in the set's order.
void rebuildOutputsList(QZBServerInfo* server, const os_set& outputs);

}  // namespace ky_ticket

#endif  // KY_BUILD_TICKET_WORK_H_
