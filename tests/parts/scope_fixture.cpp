// The build graph of the scope suites and the scopes made over it (scope_test.h).
#include <initializer_list>

#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "scope_test.h"

namespace parts_test {

// Makes the graph that the scope suites share: SetUp names the parts and joins them with five
// events, and tenEvents adds five more on request. eventOf links parts to an event, newScope makes
// a scope that asks for one part, and keys and waits read back its entries. The client channel is
// process-wide, so it is cleared before and after each test.
void ScopeTest::SetUp() {
  BuildPartsTest::SetUp();
  if (HasFatalFailure()) return;
  ebroxClearClientChannel();
  enter(w1b_);
  defs_ = named("defs.h");
  gen_ = named("gen.h");
  a_ = named("a.c");
  object_ = named("main.o");
  app_ = named("app");
  x_ = named("x.c");
  xo_ = named("x.o");
  y_ = named("y.c");
  yo_ = named("y.o");
  generator_ = eventOf({defs_}, {gen_});
  compile_ = eventOf({a_, gen_}, {object_});
  link_ = eventOf({object_}, {app_});
  x2o_ = eventOf({x_}, {xo_});
  y2o_ = eventOf({y_}, {yo_});
}

void ScopeTest::TearDown() {
  // Some tests set this process-wide flag, and the next test must not inherit it.
  processIsDistBuild = 0;
  ebroxClearClientChannel();
  BuildPartsTest::TearDown();
}

QZBuildEvent* ScopeTest::eventOf(std::initializer_list<KYPart*> inputs,
                                 std::initializer_list<KYPart*> outputs) {
  QZBuildEvent* event = newBuildEvent();
  for (KYPart* input : inputs) EXPECT_NE(input->addTransformedByInfo(event), nullptr);
  for (KYPart* output : outputs) EXPECT_NE(output->addGeneratesInfo(event), nullptr);
  return event;
}

QZBuildScope* ScopeTest::newScope(QZCWorkArea* workArea, const char* buildParms,
                                  KYPart* requested) {
  // The requested part is passed by its object identifier; without one it is app_.
  const OIDstructure part = (requested != nullptr ? requested : app_)->_get_OID()->OID;
  QZBuildScope* scope = ky_test::build<QZBuildScope>("pool1", "client.example", "detail.txt",
                                                     "4711", part, buildParms, "build", 0);
  scope->_set_osrelWorkAreaId(workArea);
  return scope;
}

std::vector<QZBuildEvent*> ScopeTest::tenEvents() {
  tblDef_ = named("tbl.def");
  tbl_ = named("tbl.h");
  p_ = named("p.c");
  po_ = named("p.o");
  q_ = named("q.c");
  qo_ = named("q.o");
  lib_ = named("lib.a");
  dist_ = named("dist.tar");
  tables_ = eventOf({tblDef_}, {tbl_});
  p2o_ = eventOf({p_, gen_, tbl_}, {po_});
  q2o_ = eventOf({q_, tbl_}, {qo_});
  archive_ = eventOf({po_, qo_, xo_, yo_}, {lib_});
  package_ = eventOf({app_, lib_}, {dist_});
  // Each event comes after those whose outputs it reads.
  return {generator_, compile_, link_, x2o_, y2o_, tables_, p2o_, q2o_, archive_, package_};
}

Events ScopeTest::keys(QZBuildScope* scope) {
  return take(scope->setOfKeys());
}

Events ScopeTest::waits(QZBuildScope* scope, QZBuildEvent* event) {
  QZBuildDictionary* entry = scope->getMatchingDictionaryObject(event);
  // An event without an entry looks the same as one that waits for nothing; use contains to tell
  // them apart.
  if (entry == nullptr) return {};
  return members(*entry->_get_valueSet());
}

void ScopeTest::giveBuilders(std::initializer_list<std::pair<QZBuildEvent*, const char*>> events) {
  for (const auto& [event, name] : events) {
    // The name doubles as the rebuild time stamp, so different names give different stamps.
    QZCBuilder* builder = make<QZCBuilder>();
    builder->_set_description(name);
    builder->_set_rebuildTimeStamp(name);
    event->_set_osrelBuilderId(builder);
  }
}

}  // namespace parts_test
