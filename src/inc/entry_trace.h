// The entry and exit traces of a function as one object: "Entering: <name>" when it is made
// and the exit prefix with the name when it goes, on every way out. Both lines name the place
// where KY_ENTRY_TRACE stands.
#ifndef KY_ENTRY_TRACE_H_
#define KY_ENTRY_TRACE_H_

#include "ulvane/trace.h"

namespace ky_trace {

class EntryTrace {
 public:
  EntryTrace(const char* name, const char* exitPrefix, const char* file, int line)
      : name_(name), exitPrefix_(exitPrefix), file_(file), line_(line) {
    write("Entering: ");
  }
  ~EntryTrace() { write(exitPrefix_); }
  EntryTrace(const EntryTrace&) = delete;
  EntryTrace& operator=(const EntryTrace&) = delete;

 private:
  void write(const char* prefix) const {
    if (TRACEFLAG && QZGCRIT()) {
      TRACELINE = line_;
      TRACEFILENAME = file_;
      QZGTRACE("%s%s", prefix, name_);
    }
  }

  const char* name_;
  const char* exitPrefix_;
  const char* file_;
  int line_;
};

}  // namespace ky_trace

#define KY_ENTRY_TRACE(name, exitPrefix) \
  const ky_trace::EntryTrace entryTrace(name, exitPrefix, __FILE__, __LINE__)

#endif  // KY_ENTRY_TRACE_H_
