// Build scopes, their entries and the job queue (palvox_records.h declares the classes), with
// the bounds of the texts they hand to the dispatch side.
#ifndef KY_QZBSCOPE_H_
#define KY_QZBSCOPE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "oid.h"
#include "palvox_records.h"

// The buffers that QZBuildScope::getProgressInfo fills, terminator included: longer texts of
// the client are cut to fit.
constexpr size_t kScopePortSize = 8;
constexpr size_t kScopeHostSize = 20;
constexpr size_t kScopeDetailSize = 520;
// The progress reports' other texts: the build file's path and the local time.
constexpr size_t kScopePathSize = 520;
constexpr size_t kScopeLocalTimeSize = 100;

// The options text of a request packet made from build parameters: for each blank-separated
// token name=value the pair name|value and a blank, as many whole pairs as a build request's
// processor options hold (kReqProcessorOptionsSize, terminator included). The reader of the
// packet splits the pairs at "|" and " ", so a token whose name or value holds a "|" is left
// out, and the first pair that does not fit ends the text. The tokens left out, each followed
// by a blank, go into leftOut (empty when every pair is in the text).
std::string packetOptionsOf(const char* buildParms, std::string* leftOut);

// The states by which a scope indexes its entries: waiting for other entries, waiting for
// nothing and not running, and running.
constexpr unsigned short kEntryWaits = 0;
constexpr unsigned short kEntryIdle = 1;
constexpr unsigned short kEntryRuns = 2;
unsigned short entryState(QZBuildDictionary* entry);

// A scope's recomputeFlag: nothing changed since it was planned; a part that a queued event
// builds was made out of date while queued (only entries whose events are not stale are
// ready); the scope must be recomputed (it hands nothing out until recompute replaces it).
enum QZBRecomputeFlag : unsigned short {
  kNothingChanged = 0,
  kStaleSinceQueued = 1,
  kMustRecompute = 2,
};

// A new persistent scope in the segment of its class, with no keys; null, after the handler
// failed with message 2049, when no room could be had for it. The database owns it.
QZBuildScope* newBuildScope(const char* pool, const char* clientHostId, const char* detailFile,
                            const char* portId, OIDstructure buildFileId, const char* buildParms,
                            const char* type);

// The text moved past its leading blanks and tabs.
char* skipWhiteSpace(char* text);

#endif  // KY_QZBSCOPE_H_
