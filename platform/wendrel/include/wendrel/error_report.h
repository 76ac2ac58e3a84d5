// The error report of a build: the failures that the build engine wants the client following
// the build to see. Each text is written whole to the standard error stream, where the
// process's build output goes, and kept in order for the program running the build to show
// and for tests to read. One request runs at a time per process, so nothing is synchronised.
//
// The report function is wendrel::error, in a namespace of its own: the C library has an
// `error` of its own, and the server library offers another one.
#ifndef WENDREL_ERROR_REPORT_H_
#define WENDREL_ERROR_REPORT_H_

#include <string>
#include <vector>

namespace wendrel {

// Reports text as it stands (it is never a format); null reports an empty text.
void error(const char* text);

}  // namespace wendrel

// The texts reported since the report was last cleared, oldest first.
const std::vector<std::string>& wendrelErrorReport();

// Forgets the texts reported so far.
void wendrelClearErrorReport();

#endif  // WENDREL_ERROR_REPORT_H_
