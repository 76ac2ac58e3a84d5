// How the traces of the libraries print their values: an address as a number for "0x%08x"
// style formats, and a text that may be null as "*NULL*".
#ifndef KY_TRACE_VALUES_H_
#define KY_TRACE_VALUES_H_

#include <cstdint>

namespace ky_trace {

inline uintptr_t address(const void* object) {
  return reinterpret_cast<uintptr_t>(object);
}

inline const char* textOr(const char* text) {
  return text != nullptr ? text : "*NULL*";
}

}  // namespace ky_trace

#endif  // KY_TRACE_VALUES_H_
