#include "ulvane/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format.h"
#include "ulvane/mbtext.h"

int TRACEFLAG = 0;
int TRACELINE = 0;
const char* TRACEFILENAME = "";

namespace {

FILE* traceFile = nullptr;  // null: the standard error stream

bool switchedOn(const char* value) {
  return value != nullptr && *value && strcmp(value, "0");
}

void closeTraceFile() {
  if (traceFile != nullptr) fclose(traceFile);
  traceFile = nullptr;
}

FILE* destination() {
  return traceFile != nullptr ? traceFile : stderr;
}

// Full source paths say little in a trace line; the file's own name is enough.
const char* shortFileName() {
  if (TRACEFILENAME == nullptr) return "";
  const char* base = basePathPtr(TRACEFILENAME);
  return base != nullptr ? base : TRACEFILENAME;
}

struct TraceStart {
  TraceStart() { traceInit(); }
  ~TraceStart() { closeTraceFile(); }
} traceStart;

}  // namespace

void traceInit() {
  closeTraceFile();
  TRACEFLAG = switchedOn(getenv("ULVANE_TRACE")) ? 1 : 0;
  const char* path = getenv("ULVANE_TRACE_FILE");
  if (TRACEFLAG && path != nullptr && *path) traceFile = fopen(path, "a");
}

int QZGCRIT() {
  return TRACEFLAG ? 1 : 0;
}

void QZGTRACE(const char* format, ...) {
  if (!TRACEFLAG || format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::string text = ulvane::formatToString(format, arguments);
  va_end(arguments);
  FILE* out = destination();
  fprintf(out, "%s:%d: %s\n", shortFileName(), TRACELINE, text.c_str());
  fflush(out);
}
