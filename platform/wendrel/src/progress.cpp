/*
 * Builds a record for each job report, prints it as a line and appends it to a list held for the
 * whole process. The three public functions differ only in the fields they fill; those that their
 * kind lacks get 0 or an empty text, and send() does the rest. The list grows until it is cleared.
 */
#include "wendrel/progress.h"

#include <cstdio>

namespace {

// Held in a function so that a report made while other libraries are still being loaded
// finds it constructed.
std::vector<WendrelProgressReport>& reports() {
  static std::vector<WendrelProgressReport> made;
  return made;
}

// A std::string must not be built from a null pointer, so null is turned into an empty text first.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}

// The texts are the client's and the users' own: they are written as data, never as a format.
void send(const WendrelProgressReport& report) {
  // Indexed by the value of the kind, so the words must stay in the order of WendrelProgressKind,
  // and a new kind needs a word here.
  static const char* const kWords[] = {"started", "completed", "optimized"};
  const char* word = kWords[static_cast<int>(report.kind)];
  // The line is put together in pieces. A completed job may read "Job completed for h1:90: a.o
  // status 1, 3 done, 2 remaining at 12:00"; a started one goes from the outputs straight to the
  // time.
  std::fprintf(stderr, "Job %s for %s:%s: %s", word, report.clientHost.c_str(), report.port.c_str(),
               report.outputs.c_str());
  if (report.kind == WendrelProgressKind::kCompleted) {
    std::fprintf(stderr, " status %d", report.status);
  }
  if (report.kind == WendrelProgressKind::kOptimized) {
    std::fprintf(stderr, " copied from %s", report.copiedFrom.c_str());
  }
  if (report.kind != WendrelProgressKind::kStarted) {
    std::fprintf(stderr, ", %d done, %d remaining", report.done, report.remaining);
  }
  std::fprintf(stderr, " at %s\n", report.localTime.c_str());
  reports().push_back(report);
}

}  // namespace

void pkbProgressJobStarted(const char* port, const char* clientHost, const char* detailFile,
                           const char* outputs, const char* localTime, int) {
  // The values are matched to the struct's fields by position, so reordering those fields means
  // changing all three calls; the zeros here are status, remaining and done.
  send({WendrelProgressKind::kStarted, textOf(port), textOf(clientHost), textOf(detailFile),
        textOf(outputs), 0, "", textOf(localTime), 0, 0, "", ""});
}

void pkbProgressJobCompleted(const char* port, const char* clientHost, const char* detailFile,
                             const char* outputs, int status, const char* localTime, int remaining,
                             int done, const char* buildFilePath, const char* messagesFile) {
  send({WendrelProgressKind::kCompleted, textOf(port), textOf(clientHost), textOf(detailFile),
        textOf(outputs), status, "", textOf(localTime), remaining, done, textOf(buildFilePath),
        textOf(messagesFile)});
}

void pkbProgressJobOptimized(const char* port, const char* clientHost, const char* detailFile,
                             const char* outputs, const char* copiedFrom, const char* localTime,
                             int remaining, int done, const char* buildFilePath,
                             const char* messagesFile) {
  // Status is fixed at 0, so readers must look at the kind before taking 0 for a failure.
  send({WendrelProgressKind::kOptimized, textOf(port), textOf(clientHost), textOf(detailFile),
        textOf(outputs), 0, textOf(copiedFrom), textOf(localTime), remaining, done,
        textOf(buildFilePath), textOf(messagesFile)});
}

// The reference is to the live list: a later report may move its entries and clearing removes
// them, so copy what has to last.
const std::vector<WendrelProgressReport>& wendrelProgressReports() {
  return reports();
}

void wendrelClearProgressReports() {
  reports().clear();
}
