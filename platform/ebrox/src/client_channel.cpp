/*
 * Appends each accepted text to one process-wide list, which readers see until it is cleared.
 */
#include "ebrox/client_channel.h"

namespace {

constexpr int32_t kSent = 0;
constexpr int32_t kRefused = 8;

std::vector<std::string>& channel() {
  static std::vector<std::string> texts;
  return texts;
}

}  // namespace

int32_t xferTextBuff(int32_t client, const char* text, uint32_t length, int32_t /*mode*/) {
  if (client != kRequestingClient || text == nullptr) return kRefused;
  // With a length, exactly that many bytes are read, NULs included, so text must hold them.
  channel().push_back(length == 0 ? std::string(text) : std::string(text, length));
  return kSent;
}

const std::vector<std::string>& ebroxClientChannel() {
  return channel();
}

void ebroxClearClientChannel() {
  channel().clear();
}
