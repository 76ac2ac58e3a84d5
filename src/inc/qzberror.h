// The build error handler: the one process-wide collector of build failures and warnings.
//
// Every operation of the build side reports a problem by raising the handler's state and
// appending a catalog message to its text: a failure with fail() then appendMsg(), a warning
// with warn() then appendMsg(). Callers read the outcome through getErrorState() (a
// QZBErrorState) and getMsgBuffer(). The state only rises during a request; clear()
// empties the handler for the next one. The handler lives in process memory, is reached
// through pErrorHandler and is made by createErrorHandler (qzbfile.h); nothing deletes it.
#ifndef KY_QZBERROR_H_
#define KY_QZBERROR_H_

#include <cstdint>

// The handler's states, in the order in which they rise during a request.
enum QZBErrorState : unsigned short {
  kHandlerGood = 0,
  kHandlerWarning = 4,
  kHandlerFailed = 8,
};

// What a build or forced build answers when it cannot start: the failed state's number.
constexpr long kBuildFailed = kHandlerFailed;

class QZBErrorHandler {
 public:
  QZBErrorHandler();
  ~QZBErrorHandler();
  QZBErrorHandler(const QZBErrorHandler&) = delete;
  QZBErrorHandler& operator=(const QZBErrorHandler&) = delete;

  // Appends text to the collected messages as it stands (no separator, no line end); a
  // non-zero toLog also reports it in the build progress error report. A null text appends
  // nothing.
  void appendMsg(char* text, unsigned short toLog);
  unsigned short getErrorState();
  // The collected text, owned by the handler and valid until the next change of it.
  char* getMsgBuffer();
  // Raise the state to warning or failed when it is lower; return the state.
  unsigned short warn();
  unsigned short fail();
  // State 0; reset keeps the messages, clear empties them. Both return the state.
  unsigned short reset();
  unsigned short clear();
  // Writes the collected text to the file at path (truncated; created with mode 0600, never
  // through a link). kHandlerFailed when the file cannot be opened or written, else 0; the
  // state and the text stay as they are.
  int asFile(char* path);
  // Copies the text file at path into the build log between two banners. A file that cannot
  // be opened fails the handler with message 2056.
  void writeFileToLog(char* path);
  // Writes an alarm banner naming location and code to the system log.
  void QZBPaintBomb(int location, int code);

 private:
  // Stores a QZBErrorState as it is and any other value as kHandlerFailed.
  QZBErrorHandler& setErrorState(unsigned short value);
  // Replaces the text with a copy of text.
  QZBErrorHandler& setMsgBuffer(const char* text);

  uint16_t errorState;
  char* msgBuffer;
};

// The process's handler once createErrorHandler has made it, null before.
extern QZBErrorHandler* pErrorHandler;

// The build side's one way of reporting a failure: raises the process's handler to failed and
// appends the text, reported also in the error report when toLog is non-zero (as appendMsg).
inline void failWith(const char* text, unsigned short toLog) {
  pErrorHandler->fail();
  pErrorHandler->appendMsg(const_cast<char*>(text), toLog);
}

#endif  // KY_QZBERROR_H_
