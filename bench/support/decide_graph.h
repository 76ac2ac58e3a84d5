// The build graph of the decision benchmarks, the one ninja_graph.py writes for
// Ninja: 10,000 compile events (source I reads its source and the five shared headers
// (I*7+K) % 200, K = 0..4, and makes its object) and 100 link events (each links 100 objects
// into its program), every event built with its builder's stamp, in a work area off the trunk
// of a new family, committed. DECIDE_EVENTS=N makes the graph of N compile events and N/100
// link events instead, as `ninja_graph.py N` does.
#ifndef KY_BENCH_SUPPORT_DECIDE_GRAPH_H_
#define KY_BENCH_SUPPORT_DECIDE_GRAPH_H_

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "objectstore/ostore.h"
#include "oversion.h"
#include "palvox_records.h"
#include "qzbfile.h"
#include "support/bench_family.h"
#include "support/build_graph.h"
#include "support/part_family.h"
#include "tavrix_records.h"

namespace ky_bench {

constexpr int kDecideCompileEvents = 10000;
constexpr int kDecideHeaders = 200;
constexpr int kDecideHeadersPerSource = 5;
constexpr int kDecideObjectsPerLink = 100;
constexpr int kDecideLinkEvents = kDecideCompileEvents / kDecideObjectsPerLink;

// The compile events of the graph: kDecideCompileEvents, or what DECIDE_EVENTS names.
inline int decideCompileEvents() {
  static const int events = [] {
    const char* setting = std::getenv("DECIDE_EVENTS");
    if (setting == nullptr) return kDecideCompileEvents;
    char* end = nullptr;
    const long n = std::strtol(setting, &end, 10);
    if (*end != '\0' || n <= 0 || n > 10000000 || n % kDecideObjectsPerLink != 0) {
      std::fprintf(stderr, "DECIDE_EVENTS must be a multiple of %d from %d to 10000000\n",
                   kDecideObjectsPerLink, kDecideObjectsPerLink);
      std::exit(2);
    }
    return static_cast<int>(n);
  }();
  return events;
}

inline int decideLinkEvents() {
  return decideCompileEvents() / kDecideObjectsPerLink;
}

// The header that source `source` includes as its k-th.
inline int decideHeaderOf(int source, int k) {
  return (source * 7 + k) % kDecideHeaders;
}

inline KYPart* newDecidePart(QZCRelease* release) {
  KYPart* part = newPart(release);
  part->materialize(nullptr, 3);
  return part;
}

inline QZBuildEvent* newDecideEvent(QZCRelease* release, QZCBuilder* builder) {
  QZBuildEvent* event = newEvent(release);
  event->_set_osrelBuilderId(builder);
  return event;
}

// Writes into dir, which must not exist yet, what ninja_graph.py writes for the graph, byte for
// byte: the build file with the rule of `deps = gcc`, the empty sources and headers, and each
// object's depfile naming its source and headers. Nothing is built.
inline void writeNinjaGraph(const std::string& dir) {
  for (const char* sub : {"", "/src", "/obj"}) ::mkdir((dir + sub).c_str(), 0700);
  std::ofstream ninja(dir + "/build.ninja");
  ninja << "rule cc\n  command = touch $out\n  depfile = $out.d\n  deps = gcc\n"
        << "rule ld\n  command = touch $out\n";
  for (int i = 0; i < decideCompileEvents(); ++i) {
    ninja << "build obj/s" << i << ".o: cc src/s" << i << ".c\n";
  }
  for (int j = 0; j < decideLinkEvents(); ++j) {
    ninja << "build lib" << j << ".a: ld";
    for (int o = 0; o < kDecideObjectsPerLink; ++o) {
      ninja << " obj/s" << j * kDecideObjectsPerLink + o << ".o";
    }
    ninja << "\n";
  }
  for (int h = 0; h < kDecideHeaders; ++h) std::ofstream(dir + "/src/h" + std::to_string(h) + ".h");
  for (int i = 0; i < decideCompileEvents(); ++i) {
    const std::string n = std::to_string(i);
    std::ofstream(dir + "/src/s" + n + ".c");
    std::ofstream depfile(dir + "/obj/s" + n + ".o.d");
    depfile << "obj/s" << n << ".o: src/s" << n << ".c";
    for (int k = 0; k < kDecideHeadersPerSource; ++k) {
      depfile << " src/h" << decideHeaderOf(i, k) << ".h";
    }
    depfile << "\n";
  }
}

// Makes the graph in the new family of that stem and commits it. The list it answers (the
// family owns it, under the root of that name) holds the work area's object version, then the
// link events: what a new process needs to decide.
inline os_list* makeDecideGraph(const std::string& stem, const char* rootName) {
  beginPartFamily(stem);
  createErrorHandler();
  QZCRelease* release = newRelease();
  QZCOVersion* trunk = openTrunk(release);
  QZCOVersion* version = firstVersionOf(newWorkArea(release, "W", trunk), trunk);
  enter(version);
  QZCBuilder* builder = make<QZCBuilder>();
  builder->_set_rebuildTimeStamp("2026-01-01");
  Progress progress("the decision benchmark's graph", decideCompileEvents() + decideLinkEvents());
  std::vector<KYPart*> headers;
  for (int i = 0; i < kDecideHeaders; ++i) headers.push_back(newDecidePart(release));
  std::vector<QZBuildEvent*> events;
  std::vector<KYPart*> objects;
  for (int i = 0; i < decideCompileEvents(); ++i) {
    QZBuildEvent* compile = newDecideEvent(release, builder);
    newDecidePart(release)->addTransformedByInfo(compile);
    for (int h = 0; h < kDecideHeadersPerSource; ++h) {
      headers[decideHeaderOf(i, h)]->addParticipatesInInfo(compile);
    }
    objects.push_back(newDecidePart(release));
    objects.back()->addGeneratesInfo(compile);
    events.push_back(compile);
    progress.step();
  }
  os_list* tops = &os_list::create(db);
  tops->insert(version);
  for (int i = 0; i < decideLinkEvents(); ++i) {
    QZBuildEvent* link = newDecideEvent(release, builder);
    for (int o = 0; o < kDecideObjectsPerLink; ++o) {
      objects[i * kDecideObjectsPerLink + o]->addTransformedByInfo(link);
    }
    newDecidePart(release)->addGeneratesInfo(link);
    events.push_back(link);
    tops->insert(link);
    progress.step();
  }
  for (QZBuildEvent* event : events) event->updateTimeStamps(0);
  db->create_root(rootName)->set_value(tops, os_list::get_os_typespec());
  os_transaction::get_current()->commit();
  return tops;
}

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_DECIDE_GRAPH_H_
