// A small program's build graph for the decision and execution tests: a generator event makes
// gen.h from defs.h, a compile event makes main.o from a.c and b.c (which include defs.h and
// gen.h), a link event makes app from main.o. Each event has a builder of its own, and
// everything starts built; a scope of the work area, made as a build request makes it, is the
// current scope.
#ifndef KY_TESTS_PARTS_DECIDE_FIXTURE_H_
#define KY_TESTS_PARTS_DECIDE_FIXTURE_H_

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "ebrox/client_channel.h"
#include "palvox_records.h"
#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "qzcversn.h"
#include "support/good_build.h"

namespace parts_test {

using Objects = std::set<const void*>;

using ky_test::built;
using ky_test::seen;

class DecideTest : public PartsTest {
 public:
  void SetUp() override {
    PartsTest::SetUp();
    createErrorHandler();
    pErrorHandler->clear();
    ebroxClearClientChannel();
    enter(w2a_);
    defs_ = named("defs.h");
    gen_ = named("gen.h");
    a_ = named("a.c");
    b_ = named("b.c");
    object_ = named("main.o");
    app_ = named("app");
    // Includes written by hand (flag 0): no parse takes them away.
    for (auto [from, to] : {std::pair<KYPart*, KYPart*>{a_, defs_}, {b_, gen_}}) {
      ADLinkKYPartDependsOnKYPart* include = from->addDependsOnRelationship(to);
      ASSERT_NE(include, nullptr);
      include->setManualIncludeFlag(0);
    }
    generator_ = newEvent("gen");
    compile_ = newEvent("cc");
    link_ = newEvent("ld");
    ASSERT_NE(defs_->addTransformedByInfo(generator_), nullptr);
    ASSERT_NE(gen_->addGeneratesInfo(generator_), nullptr);
    ASSERT_NE(a_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(b_->addTransformedByInfo(compile_), nullptr);
    ASSERT_NE(defs_->addParticipatesInInfo(compile_), nullptr);
    ASSERT_NE(gen_->addParticipatesInInfo(compile_), nullptr);
    ASSERT_NE(object_->addGeneratesInfo(compile_), nullptr);
    ASSERT_NE(object_->addTransformedByInfo(link_), nullptr);
    ASSERT_NE(app_->addGeneratesInfo(link_), nullptr);
    for (QZBuildEvent* event : {generator_, compile_, link_}) built(event);
    newScope();
  }
  void TearDown() override {
    delete scope_;
    scope_ = nullptr;
    pErrorHandler->clear();
    ebroxClearClientChannel();
    PartsTest::TearDown();
  }

  // A new empty scope of the current work area for a build of app in the queued mode, which
  // takes the place of the one before as the current scope.
  QZBuildScope* newScope() {
    delete scope_;
    scope_ = ky_test::build<QZBuildScope>("pool1", "client.example", "detail.txt", "4711",
                                          app_->_get_OID()->OID, nullptr, "build", 0);
    scope_->_set_osrelWorkAreaId(currentContext->getCurrentWorkArea());
    scope_->setUnconditionalMode(0);
    EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), scope_);
    return scope_;
  }

  KYPart* named(const char* name) {
    KYPart* part = newPart("src");
    QZCPath* path = make<QZCPath>();
    path->_set_name(name);
    part->_set_osrelNuPathId(path);
    return part;
  }

  QZBuildEvent* newEvent(const char* stamp) {
    auto* event =
        QZBuildEvent::_create(QZBuildEvent::segmentOf(static_cast<int>(sizeof(QZBuildEvent))));
    QZCFile* file = make<QZCFile>();
    file->_set_osrelReleaseId(release_);
    event->_set_osrelFiles(file);
    event->materialize(nullptr, 3);
    QZCBuilder* builder = make<QZCBuilder>();
    builder->_set_rebuildTimeStamp(stamp);
    event->_set_osrelBuilderId(builder);
    event->_set_beTS(stamp);
    return event;
  }

  // The events of the scope's entries, and the same in the order they entered.
  Objects entries() const {
    const std::vector<const void*> events = order();
    return Objects(events.begin(), events.end());
  }
  std::vector<const void*> order() const {
    std::vector<const void*> events;
    for (void* element : scope_->_get_scopeEvents()->elements()) {
      events.push_back(static_cast<QZBuildDictionary*>(element)->_get_key());
    }
    return events;
  }
  // Whether the event's entry is there for a temporary input of another (-1: no entry).
  long temporary(QZBuildEvent* event) const {
    QZBuildDictionary* entry = scope_->getMatchingDictionaryObject(event);
    return entry != nullptr ? entry->_get_buildForTemporaryPurposes() : -1;
  }
  // The outputs the decision handed to the scope.
  Objects outputs() const {
    Objects parts;
    for (void* element : scope_->_get_intermediateScopeEvents()->elements()) parts.insert(element);
    return parts;
  }
  // Whether the scope was started with entries: they are counted and it waits in the queue.
  bool queued() const {
    return scope_->_get_osrelJobQueue() != nullptr && scope_->_get_initialJobNum() != 0;
  }

  QZBuildScope* scope_ = nullptr;
  KYPart *defs_, *gen_, *a_, *b_, *object_, *app_;
  QZBuildEvent *generator_, *compile_, *link_;
};

}  // namespace parts_test

#endif  // KY_TESTS_PARTS_DECIDE_FIXTURE_H_
