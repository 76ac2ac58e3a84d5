// The progress of a build as the client following it sees it: a job handed to a build server,
// a job done (or failed, or handed back), and a job done by copying the outputs of an equal
// build. Each report is kept in order for the program running the build to show and for tests
// to read, and written as one line to the standard error stream, where the process's build
// output goes (as the error report does). The client is named by its port and host; null texts
// count as empty. One request runs at a time per process, so nothing is synchronised.
#ifndef WENDREL_PROGRESS_H_
#define WENDREL_PROGRESS_H_

#include <string>
#include <vector>

enum class WendrelProgressKind { kStarted, kCompleted, kOptimized };

struct WendrelProgressReport {
  WendrelProgressKind kind;
  std::string port;
  std::string clientHost;
  std::string detailFile;
  std::string outputs;
  // Completed: 0 failed, 1 done, 2 handed back; 0 for the other kinds.
  int status;
  // Optimized: the build whose outputs were copied; empty for the other kinds.
  std::string copiedFrom;
  std::string localTime;
  // Started: both 0.
  int remaining;
  int done;
  std::string buildFilePath;
  std::string messagesFile;
};

void pkbProgressJobStarted(const char* port, const char* clientHost, const char* detailFile,
                           const char* outputs, const char* localTime, int flag);
void pkbProgressJobCompleted(const char* port, const char* clientHost, const char* detailFile,
                             const char* outputs, int status, const char* localTime, int remaining,
                             int done, const char* buildFilePath, const char* messagesFile);
void pkbProgressJobOptimized(const char* port, const char* clientHost, const char* detailFile,
                             const char* outputs, const char* copiedFrom, const char* localTime,
                             int remaining, int done, const char* buildFilePath,
                             const char* messagesFile);

// The reports made since they were last cleared, oldest first.
const std::vector<WendrelProgressReport>& wendrelProgressReports();

// Forgets the reports made so far.
void wendrelClearProgressReports();

#endif  // WENDREL_PROGRESS_H_
