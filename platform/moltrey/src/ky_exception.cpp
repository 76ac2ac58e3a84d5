#include "moltrey/ky_exception.h"

#include <cstdarg>

#include "draxin/error.h"

namespace {

// Room for the formatted message; the server's messages are a line or a few.
constexpr std::size_t kMessageSize = 4096;

}  // namespace

KYException::KYException(const char* place, int32_t msgNum, ...)
    : place_(place != nullptr ? place : ""), msgNum_(msgNum) {
  char text[kMessageSize];
  va_list args;
  va_start(args, msgNum);
  draxinFormatMessage(text, sizeof text, msgNum, args);
  va_end(args);
  message_ = text;
}
