// What the object version graph shares beyond its class: the size of SID texts and the
// sequence numbers two versions are compared by.
#ifndef KY_OVERSION_H_
#define KY_OVERSION_H_

#include <cstdint>

class QZCOVersion;

// Every SID buffer: a SID holds at most 47 characters.
constexpr int kSIDSize = 48;

// s1 and s2 start as the sidSequence of over1 and over2; a work-area version compared with a
// trunk version counts from its work area's branch point. A work area without branch point
// adds nothing.
void getSidSequences(const QZCOVersion& over1, const QZCOVersion& over2, int32_t& s1, int32_t& s2);

#endif  // KY_OVERSION_H_
