// The build log. A writer tests B_LOGFLAG, stores its source position in B_LOGLINE and
// B_LOGFILENAME and calls QZBTRACE. Each call writes one entry, "<file>:<line>: " followed by
// the text, with a line end added only when the text has none of its own, so that a text
// copied from a file keeps its lines.
//
// The log is off unless the environment sets NIMSOL_BUILD_LOG (any value but "" and "0");
// entries go to the file named by NIMSOL_BUILD_LOG_FILE (appended to, made with mode 0600 when
// missing, refused when it is a symbolic link) or, without it or when it cannot be opened, to
// the standard error stream.
#ifndef NIMSOL_BUILD_LOG_H_
#define NIMSOL_BUILD_LOG_H_

extern int B_LOGFLAG;
extern int B_LOGLINE;
extern const char* B_LOGFILENAME;

// Writes one entry when B_LOGFLAG is set. Texts from outside go through "%s", never as the
// format.
void QZBTRACE(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads NIMSOL_BUILD_LOG and NIMSOL_BUILD_LOG_FILE again and reopens the destination; the
// library does this once at load.
void buildLogInit();

// The whole convention in one statement.
#define KY_BUILD_LOG(...)       \
  do {                          \
    if (B_LOGFLAG) {            \
      B_LOGLINE = __LINE__;     \
      B_LOGFILENAME = __FILE__; \
      QZBTRACE(__VA_ARGS__);    \
    }                           \
  } while (0)

#endif  // NIMSOL_BUILD_LOG_H_
