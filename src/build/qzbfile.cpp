#include "qzbfile.h"

#include <new>

#include "qzberror.h"

extern "C" void createErrorHandler() {
  if (pErrorHandler != nullptr) return;
  try {
    pErrorHandler = new QZBErrorHandler();
  } catch (const std::bad_alloc&) {
    // Callers find no handler; nothing can be reported without one.
  }
}
