#include "qzbldobj.h"

#include "qzberror.h"
#include "ulvane/messages.h"
#include "ulvane/trace.h"

char* readLine(FILE* stream) {
  KY_TRACE("Entering: readLine");
  char* line = new char[kReadLineSize];
  if (stream == nullptr || std::fgets(line, kReadLineSize, stream) == nullptr) {
    delete[] line;
    line = nullptr;
    if (stream == nullptr || !std::feof(stream)) {
      if (stream != nullptr) std::clearerr(stream);
      pErrorHandler->fail();
      pErrorHandler->appendMsg(msgGet(2058, static_cast<void*>(stream)), 1);
    }
  }
  KY_TRACE("Exiting: readLine");
  return line;
}
