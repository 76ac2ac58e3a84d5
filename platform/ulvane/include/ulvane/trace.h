// Tracing. A traced function tests TRACEFLAG and QZGCRIT(), stores its source position in
// TRACELINE and TRACEFILENAME and calls QZGTRACE. Tracing is off unless the environment sets
// ULVANE_TRACE (any value but "" and "0"); lines go to the file named by ULVANE_TRACE_FILE
// (appended to, made with mode 0600 when missing, refused when it is a symbolic link) or,
// without it or when it cannot be opened, to the standard error stream.
#ifndef ULVANE_TRACE_H_
#define ULVANE_TRACE_H_

extern int TRACEFLAG;
extern int TRACELINE;
extern const char* TRACEFILENAME;

// Non-zero when a trace line can be written now.
int QZGCRIT();

// Writes one trace line "<file>:<line>: <text>" when TRACEFLAG is set.
void QZGTRACE(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads ULVANE_TRACE and ULVANE_TRACE_FILE again and reopens the destination; the library
// does this once at load.
void traceInit();

// The whole convention in one statement.
#define KY_TRACE(...)             \
  do {                            \
    if (TRACEFLAG && QZGCRIT()) { \
      TRACELINE = __LINE__;       \
      TRACEFILENAME = __FILE__;   \
      QZGTRACE(__VA_ARGS__);      \
    }                             \
  } while (0)

#endif  // ULVANE_TRACE_H_
