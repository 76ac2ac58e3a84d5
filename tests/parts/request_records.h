// What the suites of build request records share: a request that frees itself, and the paths
// that its file specs and lists name.
#ifndef KY_TESTS_PARTS_REQUEST_RECORDS_H_
#define KY_TESTS_PARTS_REQUEST_RECORDS_H_

#include <memory>
#include <string>
#include <vector>

#include "qzbtrreq.h"

namespace ky_request_test {

struct RequestDeleter {
  void operator()(_tTranslateRequest* request) const { freeTranslateRequest(request); }
};
using Request = std::unique_ptr<_tTranslateRequest, RequestDeleter>;

inline std::string pathOf(const _tFileSpec* file) {
  char path[kSpecPathSize];
  getFileAsPath(file, path);
  return path;
}

// The paths of one list, walked from where its cursor stands to the end.
inline std::vector<std::string> paths(_tTranslateRequest* request,
                                      _tFileSpec* (*next)(_tTranslateRequest*)) {
  std::vector<std::string> found;
  while (_tFileSpec* file = next(request)) found.push_back(pathOf(file));
  return found;
}

}  // namespace ky_request_test

#endif  // KY_TESTS_PARTS_REQUEST_RECORDS_H_
