#include "ulvane/trace.h"

#include <fcntl.h>
#include <unistd.h>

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

// The trace shows what the server does, so only its own user may read it; a symbolic link put
// in the file's place is refused rather than followed into whatever file it names.
FILE* openTraceFile(const char* path) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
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
  if (TRACEFLAG && path != nullptr && *path) traceFile = openTraceFile(path);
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
