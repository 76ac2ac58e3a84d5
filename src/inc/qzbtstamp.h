// Build time stamps: when something happened on the build side, to the second in UTC, with a
// random number that tells apart two stamps of the same second. A stamp is
// stored on its own (_create), embedded in another persistent object, or kept on the stack.
//
// The class itself comes from the record generator (qzbtstamp.records); its hand-written
// members are in src/build/qzbtstamp.cpp. It has two text forms:
//   display text  "yyyy/mm/dd hh:mm:ss"       (showToBuffer; no random number)
//   packed text   "yyyymmddhhmmssrrrrrrrrrr"  (asString; the random number in ten digits)
//
// The text constructors take exactly these forms, naming a real moment of the years 1000 to
// 9999. Any other text (null, a different shape, 31 April, hour 24, a random number beyond 32
// bits) gives the zeroed stamp: all seven members 0, which every user of stamps takes as
// unset. It shows as "0000/00/00 00:00:00", packs to 21 zeros and differs from every stamp of
// the clock or of a valid text, so a bad text never passes for a moment.
//
// A class that embeds a stamp holds it as a member object, built with its owner (so it holds
// the owner's creation time) and, at load, with the public load constructor; the owner's image
// keeps it inline through QZBTimeStamp_image::write and read. Every change of a stamp (the
// setters, operator=, updateTimeStamp, zeroTimeStamp) announces itself to the database, also
// inside an owner.
#ifndef KY_QZBTSTAMP_H_
#define KY_QZBTSTAMP_H_

#include <cstdint>

#include "qzbtstamp_records.h"

// A display text with its terminator: what showToBuffer writes at most.
constexpr int kTimeStampDisplaySize = 20;
// A packed text of a four-digit year with its terminator.
constexpr int kTimeStampPackedSize = 25;

namespace ky_stamp {

// The random part of a new stamp. The generator behind it is seeded from the system's entropy
// in each process, and again in a forked child, so that two processes of one family (two
// dispatchers, or a dispatcher and the child it forked) never stamp with the same numbers. Each
// thread draws from a generator of its own.
uint32_t randomPart();

}  // namespace ky_stamp

#endif  // KY_QZBTSTAMP_H_
