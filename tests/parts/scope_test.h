// What the tests of build scopes and the job queue share: a small build graph of real build
// events in work area W1, and scopes made as a build request makes them.
#ifndef KY_TESTS_PARTS_SCOPE_TEST_H_
#define KY_TESTS_PARTS_SCOPE_TEST_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "build_graph_fixture.h"
#include "objectstore/database.h"

namespace parts_test {

using Events = Members;

// gen.h from defs.h (generator), main.o from a.c and gen.h (compile), app from main.o (link),
// x.o from x.c and y.o from y.c, all made in w1b.
class ScopeTest : public BuildPartsTest {
 public:
  static Events keys(QZBuildScope* scope);
  // What the event's entry waits for; nothing when it has none.
  static Events waits(QZBuildScope* scope, QZBuildEvent* event);
  // Each event gets a builder of its own, described and stamped with the name.
  static void giveBuilders(std::initializer_list<std::pair<QZBuildEvent*, const char*>> events);

 protected:
  void SetUp() override;
  void TearDown() override;

  QZBuildEvent* eventOf(std::initializer_list<KYPart*> inputs,
                        std::initializer_list<KYPart*> outputs);
  // A scope of the work area for a build of the part (app when none is given), from
  // client.example port 4711 in pool1.
  QZBuildScope* newScope(QZCWorkArea* workArea, const char* buildParms = nullptr,
                         KYPart* requested = nullptr);

  // Widens the graph to ten events and returns them in this order: the five above, then
  // tbl.h from tbl.def (a second generator), p.o from p.c, gen.h and tbl.h and q.o from q.c
  // and tbl.h (compiles), lib.a from p.o, q.o, x.o and y.o (a second link), and dist.tar from
  // app and lib.a. Each generator reaches a later event along two ways (tbl.h through p.o and
  // q.o to lib.a, gen.h through app and lib.a to dist.tar).
  std::vector<QZBuildEvent*> tenEvents();

  KYPart *defs_, *gen_, *a_, *object_, *app_, *x_, *xo_, *y_, *yo_;
  QZBuildEvent *generator_, *compile_, *link_, *x2o_, *y2o_;
  // Made by tenEvents.
  KYPart *tblDef_ = nullptr, *tbl_ = nullptr, *p_ = nullptr, *po_ = nullptr, *q_ = nullptr,
         *qo_ = nullptr, *lib_ = nullptr, *dist_ = nullptr;
  QZBuildEvent *tables_ = nullptr, *p2o_ = nullptr, *q2o_ = nullptr, *archive_ = nullptr,
               *package_ = nullptr;
};

}  // namespace parts_test

namespace ky_build_test {

// A new transient set of the objects, which the caller deletes.
inline os_set& transientSetOf(std::initializer_list<const void*> members) {
  os_set& set = os_set::create(os_database::get_transient_database());
  for (const void* member : members) set.insert(member);
  return set;
}

}  // namespace ky_build_test

#endif  // KY_TESTS_PARTS_SCOPE_TEST_H_
