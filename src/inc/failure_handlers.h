// Work run under the handlers of the database's failures, as the server's entry points run it
// (the build file functions, the batched deep copy, the part constructor's component lookup,
// the user lookups): a restartable failure leaves, for the server to run its transaction
// again; an internal one is reported and leaves; any other is reported and ends the work. A
// failure is reported at most once, as message 1861 naming the site, and marks the server's
// request failed (_g_rc, _g_ret and _g_abort_trans become 1).
#ifndef KY_FAILURE_HANDLERS_H_
#define KY_FAILURE_HANDLERS_H_

#include "draxin/error.h"
#include "draxin/server_state.h"
#include "objectstore/exceptions.h"
#include "ulvane/messages.h"
#include "wendrel/error_report.h"

namespace ky_failures {

// Where message 1861 goes: the server's error report, or the build progress library's.
enum class ReportTo { kServer, kBuildProgress };

// The text that a restartable or internal failure leaves with: "Forced restartable" and
// "Error internal", or an empty text where the site's caller expects the kind alone.
enum class PassOn { kWithReason, kWithEmptyText };

// What differs between the sites. The probe, a test's hook, runs first under the handlers.
struct FailureSite {
  FailureSite(const char* source, int line, ReportTo reportTo, PassOn passOn,
              void (*probe)() = nullptr)
      : source(source), line(line), reportTo(reportTo), passOn(passOn), probe(probe) {}

  const char* source;  // the source name and line that message 1861 gives
  int line;
  ReportTo reportTo;
  PassOn passOn;
  void (*probe)();
};

inline void reportFailure(const FailureSite& site, const err_objectstore& failure) {
  _g_rc = 1;
  _g_ret = 1;
  _g_abort_trans = 1;
  if (site.reportTo == ReportTo::kServer) {
    draxin::error(1861, site.source, "__FUNCTION__", site.line, failure.get_report());
  } else {
    wendrel::error(msgGet(1861, site.source, "__FUNCTION__", site.line, failure.get_report()));
  }
}

// Runs work under the handlers; true when a failure that does not leave ended it. A failure
// re-signalled by one handler is caught by none of the others.
template <class Work>
bool failedUnderHandlers(const FailureSite& site, Work&& work) {
  const bool withReason = site.passOn == PassOn::kWithReason;
  try {
    if (site.probe != nullptr) site.probe();
    work();
    return false;
  } catch (const err_restartable& failure) {
    failure.signal(withReason ? "Forced restartable" : "");
  } catch (const err_internal& failure) {
    reportFailure(site, failure);
    failure.signal(withReason ? "Error internal" : "");
  } catch (const err_objectstore& failure) {
    reportFailure(site, failure);
  }
  return true;
}

}  // namespace ky_failures

#endif  // KY_FAILURE_HANDLERS_H_
