// What the sources of the version graph share among themselves.
#ifndef KY_MODEL_OPERATIONS_GRAPH_H_
#define KY_MODEL_OPERATIONS_GRAPH_H_

class QZCOVersion;
class QZCRelease;

namespace ky_graph {

// Whether a release or work area of that name can number SIDs: a name, short enough that the
// name, ':' and any 32-bit number fit in a SID.
bool canNameSIDs(const char* name);

// A new object version in the segment its class root chooses for one; null when there is no
// room.
QZCOVersion* createOVersion(QZCRelease* release, const char* sid, QZCOVersion* pred1,
                            QZCOVersion* pred2);

}  // namespace ky_graph

#endif  // KY_MODEL_OPERATIONS_GRAPH_H_
