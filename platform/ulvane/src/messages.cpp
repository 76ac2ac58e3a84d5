/*
 * Looks up numbered texts in a message catalog and formats them with the caller's arguments. The
 * first lookup opens the catalog unless msgInit has run; when the catalog or a message is absent,
 * a fallback text naming the number is used as the format instead. msgGet returns one of a small
 * ring of shared buffers, while msgLoad writes into the caller's. Catalog, fallbacks and ring
 * belong to the process and have no locking.
 */
#include "ulvane/messages.h"

#include <nl_types.h>

#include <array>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "format.h"

namespace {

constexpr char kCatalogName[] = "quomsgs.cat";
constexpr int kMessageSet = 1;
// Texts from msgGet live in these, so that a few of them can be in use at once.
constexpr size_t kTextBuffers = 8;

// catopen returns this value on failure, so a failed open and a closed catalog are handled alike.
const nl_catd kClosed = reinterpret_cast<nl_catd>(-1);

struct Catalog {
  nl_catd handle = kClosed;
  // Set even when opening fails, so that a missing catalog is not searched for again at each
  // message.
  bool tried = false;
  ~Catalog() { close(); }
  void close() {
    if (handle != kClosed) catclose(handle);
    handle = kClosed;
  }
} catalog;

// Fallback texts, one per missing number, kept so that their addresses stay valid.
std::unordered_map<int32_t, std::string> missingTexts;

const char* missingText(int32_t number) {
  auto found = missingTexts.find(number);
  if (found != missingTexts.end()) return found->second.c_str();
  char text[128];
  snprintf(text, sizeof text, "Message %d is not in the message catalog %s.",
           static_cast<int>(number), kCatalogName);
  return missingTexts.emplace(number, text).first->second.c_str();
}

// The returned pointer holds until the ring comes round: with 8 buffers, the ninth text replaces
// the first.
char* nextTextBuffer(std::string&& text) {
  static std::array<std::string, kTextBuffers> buffers;
  static size_t next = 0;
  std::string& buffer = buffers[next];
  next = (next + 1) % kTextBuffers;
  buffer = std::move(text);
  return &buffer[0];
}

}  // namespace

int msgInit() {
  // Closing first allows repeated calls, but pointers msgFormat gave out from the old catalog are
  // then no longer valid.
  catalog.close();
  catalog.tried = true;
  catalog.handle = catopen(kCatalogName, NL_CAT_LOCALE);
  return catalog.handle == kClosed ? 1 : 0;
}

const char* msgFormat(int32_t number) {
  if (!catalog.tried) msgInit();
  if (catalog.handle == kClosed) return missingText(number);
  static const char notFound[] = "";
  const char* format = catgets(catalog.handle, kMessageSet, static_cast<int>(number), notFound);
  // catgets hands back its default argument when it finds nothing, and comparing addresses tells
  // that from a message whose text is empty.
  return format == notFound ? missingText(number) : format;
}

char* msgGet(int32_t number, ...) {
  va_list arguments;
  va_start(arguments, number);
  std::string text = ulvane::formatToString(msgFormat(number), arguments);
  va_end(arguments);
  return nextTextBuffer(std::move(text));
}

char* msgLoad(char* buffer, size_t size, int32_t number, ...) {
  if (buffer == nullptr || size == 0) return buffer;
  va_list arguments;
  va_start(arguments, number);
  os2vsprintf(buffer, size, msgFormat(number), arguments);
  va_end(arguments);
  return buffer;
}

int os2vsprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  int length = vsnprintf(buffer, size, format, arguments);
  if (length < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text needs: 10 bytes for a buffer of 8 give stored = 7,
  // and only such a shortened text goes to dropCutCharacter.
  size_t stored = static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
  if (stored < static_cast<size_t>(length)) stored = ulvane::dropCutCharacter(buffer, stored);
  return static_cast<int>(stored);
}
