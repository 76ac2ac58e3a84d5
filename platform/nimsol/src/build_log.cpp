#include "nimsol/build_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int B_LOGFLAG = 0;
int B_LOGLINE = 0;
const char* B_LOGFILENAME = "";

namespace {

FILE* logFile = nullptr;  // null: the standard error stream

bool switchedOn(const char* value) {
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void closeLogFile() {
  if (logFile != nullptr) std::fclose(logFile);
  logFile = nullptr;
}

// The build log shows the server's builds, so only its own user may read it; a symbolic link put
// in the file's place is refused rather than followed into whatever file it names.
FILE* openLogFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

// The writer's source file without its folders.
const char* shortFileName() {
  if (B_LOGFILENAME == nullptr) return "";
  const char* slash = std::strrchr(B_LOGFILENAME, '/');
  return slash != nullptr ? slash + 1 : B_LOGFILENAME;
}

std::string format(const char* text, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, text, arguments);
  std::string formatted;
  if (length > 0) {
    formatted.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&formatted[0], formatted.size(), text, again);
    formatted.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return formatted;
}

struct LogStart {
  LogStart() { buildLogInit(); }
  ~LogStart() { closeLogFile(); }
} logStart;

}  // namespace

void buildLogInit() {
  closeLogFile();
  B_LOGFLAG = switchedOn(std::getenv("NIMSOL_BUILD_LOG")) ? 1 : 0;
  const char* path = std::getenv("NIMSOL_BUILD_LOG_FILE");
  if (B_LOGFLAG && path != nullptr && *path != '\0') logFile = openLogFile(path);
}

void QZBTRACE(const char* text, ...) {
  if (!B_LOGFLAG || text == nullptr) return;
  va_list arguments;
  va_start(arguments, text);
  const std::string entry = format(text, arguments);
  va_end(arguments);
  const bool ended = !entry.empty() && entry.back() == '\n';
  FILE* out = logFile != nullptr ? logFile : stderr;
  std::fprintf(out, "%s:%d: %s%s", shortFileName(), B_LOGLINE, entry.c_str(), ended ? "" : "\n");
  std::fflush(out);
}
