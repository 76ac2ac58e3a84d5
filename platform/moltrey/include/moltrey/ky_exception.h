// A failure that the repository server reports to its client as a catalog message.
//
// The message is formatted when the exception is made, through the server library's
// message formatter: the arguments exist only during the constructor's call, so that is
// the one moment their values can be read.
#ifndef MOLTREY_KY_EXCEPTION_H_
#define MOLTREY_KY_EXCEPTION_H_

#include <cstdint>
#include <string>

class KYException {
 public:
  // `place` names where the failure arose; the arguments are those of catalog message
  // `msgNum`. A null place is kept as an empty text.
  KYException(const char* place, int32_t msgNum, ...);

  const char* getPlace() const { return place_.c_str(); }
  int32_t getMsgNum() const { return msgNum_; }

  // The message in the text form sent to the client. The text is made at construction, so
  // converting only hands it back; callers convert before they read the message.
  const char* convertMsg() const { return message_.c_str(); }
  const char* getMessage() const { return message_.c_str(); }

 private:
  std::string place_;
  int32_t msgNum_;
  std::string message_;
};

#endif  // MOLTREY_KY_EXCEPTION_H_
