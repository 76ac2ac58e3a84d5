// The state of the request that the server is running.
//
// The server runs one request at a time per process, so the request's result, its message
// buffer and the identity of its requester are plain process-wide globals that any layer
// may read and set. Nothing here is synchronised.
#ifndef DRAXIN_SERVER_STATE_H_
#define DRAXIN_SERVER_STATE_H_

#include <cstddef>
#include <cstdint>

#include "draxin/oid_structure.h"

// Size of the server's message buffer. Whoever points _g_msg at a buffer of its own must give
// it at least this many bytes, and whoever writes into _g_msg bounds the text by it.
constexpr std::size_t kGMsgSize = 31000;

// The message text of the request's result. Points at the library's own buffer of kGMsgSize
// bytes until a caller points it at its own.
extern char* _g_msg;

// The request's result code; 0 while nothing failed.
extern int32_t _g_rc;

// Non-zero when the request failed and _g_rc holds the code to return.
extern int32_t _g_ret;

// Non-zero when the request's transaction must be aborted.
extern int32_t _g_abort_trans;

// Non-zero in a distributed-build process, which has no requesting client to send texts to.
extern int32_t processIsDistBuild;

// The identifier of the user on whose behalf the request runs.
extern OIDstructure effectiveUser;

// What the request does, as the server's access checks name it.
struct ActionInfo {
  int32_t code;
};

extern ActionInfo actionInfo;

#endif  // DRAXIN_SERVER_STATE_H_
