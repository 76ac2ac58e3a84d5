/*
 * Gives the request's globals their starting values: an empty message and no failure.
 */
#include "draxin/server_state.h"

namespace {

char serverMessage[kGMsgSize];

}  // namespace

char* _g_msg = serverMessage;
int32_t _g_rc = 0;
int32_t _g_ret = 0;
int32_t _g_abort_trans = 0;
int32_t processIsDistBuild = 0;
OIDstructure effectiveUser = {};
ActionInfo actionInfo = {};
