// A probe into the user lookups: getByLogin and isHostAuthorized call it first thing inside the
// part of their work that handles the object database's failures, so that a test can raise
// each kind of failure where a real one would arise. No probe is installed in a server.
#ifndef KY_MODEL_OPERATIONS_USER_H_
#define KY_MODEL_OPERATIONS_USER_H_

namespace ky_user {

using FailureProbe = void (*)();

// Installs the probe; null removes it.
void setFailureProbe(FailureProbe probe);

}  // namespace ky_user

#endif  // KY_MODEL_OPERATIONS_USER_H_
