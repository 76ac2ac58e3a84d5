/*
 * Keeps the outcome of build work as one error state and one growing message text. Callers raise
 * the state with warn and fail, which never lower it, and add text with appendMsg, which can also
 * send the new piece to the error report. After construction both values change only through the
 * two setters at the end, which hold the rules for valid states and for owning the buffer. The
 * collected text can be written to a file, and a listing file can be copied into the build log.
 */
#include "qzberror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "nimsol/build_log.h"
#include "qzbldobj.h"
#include "text_helpers.h"
#include "trace_values.h"
#include "ulvane/messages.h"
#include "ulvane/system.h"
#include "ulvane/trace.h"
#include "wendrel/error_report.h"

QZBErrorHandler* pErrorHandler = nullptr;

namespace {

// The alarm banner's frame: a line of 56 asterisks.
constexpr char kStars[] = "********************************************************";
static_assert(sizeof kStars == 57, "the banner's lines hold 56 asterisks");
constexpr int kSystemLogLevel = 1;

// A descriptor for writing the regular file at path, created with mode 0600 when missing and
// never reached through a link; a pipe or device is refused before anything waits on it.
int openForWriting(const char* path) {
  if (path == nullptr) return -1;
  // With O_NONBLOCK, opening a pipe that has no reader fails at once; a pipe or device that does
  // open is caught by the fstat check below.
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    // A write may take only part of the text: if 60 of 100 bytes go out, text moves on by 60 and
    // 40 are left for the next round.
    const ssize_t put = ::write(fd, text, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

QZBErrorHandler::QZBErrorHandler()
    : errorState(kHandlerGood), msgBuffer(ky_text::copyOfNullEmpty("")) {}

QZBErrorHandler::~QZBErrorHandler() {
  delete[] msgBuffer;
}

void QZBErrorHandler::appendMsg(char* text, unsigned short toLog) {
  if (text == nullptr) return;
  // Kept apart: text may point into the buffer that the append replaces.
  const std::string piece(text);
  setMsgBuffer((std::string(msgBuffer) + piece).c_str());
  if (toLog != 0) wendrel::error(piece.c_str());
  KY_TRACE("appendMsg: %s", piece.c_str());
}

unsigned short QZBErrorHandler::getErrorState() {
  return errorState;
}

char* QZBErrorHandler::getMsgBuffer() {
  return msgBuffer;
}

unsigned short QZBErrorHandler::warn() {
  if (errorState < kHandlerWarning) setErrorState(kHandlerWarning);
  return errorState;
}

unsigned short QZBErrorHandler::fail() {
  if (errorState < kHandlerFailed) setErrorState(kHandlerFailed);
  KY_TRACE("QZBErrorHandler::fail(%d)", errorState);
  return errorState;
}

// Unlike clear, this keeps the collected messages.
unsigned short QZBErrorHandler::reset() {
  setErrorState(kHandlerGood);
  return errorState;
}

unsigned short QZBErrorHandler::clear() {
  setErrorState(kHandlerGood);
  setMsgBuffer("");
  return errorState;
}

int QZBErrorHandler::asFile(char* path) {
  const int fd = openForWriting(path);
  if (fd < 0) return kHandlerFailed;
  const bool written = writeAll(fd, msgBuffer, std::strlen(msgBuffer));
  // The descriptor is closed even after a failed write, and a failing close counts as failure
  // because a delayed write error may show up only there.
  const bool closed = ::close(fd) == 0;
  return written && closed ? 0 : kHandlerFailed;
}

void QZBErrorHandler::writeFileToLog(char* path) {
  FILE* listing = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (listing == nullptr) {
    setErrorState(kHandlerFailed);
    appendMsg(msgGet(2056, ky_trace::textOr(path)), 1);
    return;
  }
  KY_BUILD_LOG("%s", "\nBEGIN LISTING FILE...\n");
  // Read through even while the log is off: the file is consumed the same way either way.
  while (char* line = readLine(listing)) {
    KY_BUILD_LOG("%s", line);
    delete[] line;
  }
  KY_BUILD_LOG("%s", "\nEND LISTING FILE...\n");
  std::fclose(listing);
}

void QZBErrorHandler::QZBPaintBomb(int location, int code) {
  // The fixed text takes 161 characters and two ints at most 22 more, so the longest banner, with
  // its terminator, needs 184 of the 256 bytes.
  char banner[256];
  std::snprintf(banner, sizeof banner,
                "\n%s\nUnexpected Error detected at location %d, code %d\n%s\n", kStars, location,
                code, kStars);
  ulvane::syslog(kSystemLogLevel, banner);
}

QZBErrorHandler& QZBErrorHandler::setErrorState(unsigned short value) {
  // A value outside the three states is stored as failed, so it cannot pass for success.
  const bool known = value == kHandlerGood || value == kHandlerWarning || value == kHandlerFailed;
  errorState = known ? value : static_cast<unsigned short>(kHandlerFailed);
  return *this;
}

QZBErrorHandler& QZBErrorHandler::setMsgBuffer(const char* text) {
  // Copied before the old buffer is freed, since text may point into that buffer.
  char* copy = ky_text::copyOfNullEmpty(text);
  delete[] msgBuffer;
  msgBuffer = copy;
  return *this;
}
