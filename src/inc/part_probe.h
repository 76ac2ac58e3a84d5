// A probe into the making of a part: the constructor calls it first thing inside the lookup of
// the component, under the handlers of the object database's failures, so that a test can
// raise each kind of failure where a real one would arise. No probe is installed in a server.
#ifndef KY_PART_PROBE_H_
#define KY_PART_PROBE_H_

namespace ky_part {

using FailureProbe = void (*)();

// Installs the probe; null removes it.
void setFailureProbe(FailureProbe probe);

}  // namespace ky_part

#endif  // KY_PART_PROBE_H_
