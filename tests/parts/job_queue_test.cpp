// The job queue: made once, walked most recent first, one queued scope per work area, the
// parts a queued build uses, and a started scope with its entries after a reopen in a new
// process.
#include <cstdlib>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "ebrox/client_channel.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "scope_test.h"
#include "support/family.h"

namespace parts_test {
namespace {

// The parent test hands this name to passesReopened and the child fixture hands it to its
// constructor, so both sides have to go on using the same constant.
constexpr const char* kChildVariable = "KY_SCOPE_REOPEN_CHILD";

// Collects the scopes in the order the cursor gives them, so a comparison with the result checks
// order as well as membership. Each call makes its own cursor and returns it to the queue after
// the loop; an empty queue gives an empty vector.
std::vector<QZBuildScope*> walk(QZBJobQ* queue) {
  std::vector<QZBuildScope*> scopes;
  os_cursor* cursor = queue->createJobQIterator();
  for (QZBuildScope* scope = queue->getFirstBuildScope(cursor); scope != nullptr;
       scope = queue->getNextBuildScope(cursor)) {
    scopes.push_back(scope);
  }
  queue->deleteJobQIterator(cursor);
  return scopes;
}

class JobQueueTest : public ScopeTest {
 protected:
  // Queues the scope as its work area's context does.
  void queueIn(QZCOVersion* version, QZBuildScope* scope) {
    enter(version);
    QZBJobQ::getJobQ()->queue(*scope);
    // The test goes on in w1b_ whichever version was entered for the queueing, so code after a
    // call can rely on that context.
    enter(w1b_);
  }
};

TEST_F(JobQueueTest, TheQueueIsMadeOnceAndFoundAgain) {
  // The extent is counted before the first getJobQ, which shows that the call itself makes the
  // queue and that the fixture has not.
  EXPECT_EQ(QZBJobQ::get_classExtent()->cardinality(), 0u);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(QZBJobQ::getJobQ(), queue);
  // Other arguments do not lead to a second queue: the one already there is answered, and the
  // extent below still counts one.
  EXPECT_EQ(QZBJobQ::getJobQ(nullptr, "dispatcher"), queue);
  EXPECT_EQ(QZBJobQ::get_classExtent()->cardinality(), 1u);
  EXPECT_TRUE(walk(queue).empty());
}

TEST_F(JobQueueTest, ScopesAreWalkedMostRecentFirstAndMovedToTheEnd) {
  QZCOVersion* w3 = newWorkAreaVersion("W3", r1_);
  QZBuildScope* a = newScope(w1_);
  QZBuildScope* b = newScope(w2_);
  QZBuildScope* c = newScope(w3->_get_osrelWorkAreaId());
  // Queued in the order a, b, c, so the walk gives c, b, a.
  queueIn(w1b_, a);
  queueIn(w2a_, b);
  queueIn(w3, c);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  EXPECT_EQ(walk(queue), (std::vector<QZBuildScope*>{c, b, a}));
  // Taking c from the front of c, b, a and putting it last leaves b, a, c. The scope stays linked
  // to the queue throughout the move.
  queue->moveScopeToEndOfQueue(c);
  EXPECT_EQ(walk(queue), (std::vector<QZBuildScope*>{b, a, c}));
  EXPECT_EQ(c->_get_osrelJobQueue(), queue);
  QZBuildScope* unqueued = newScope(w1_);
  // Moving a scope that is not on the queue must not add it: the order stays b, a, c.
  queue->moveScopeToEndOfQueue(unqueued);
  EXPECT_EQ(walk(queue), (std::vector<QZBuildScope*>{b, a, c}));

  // A scope completed during the walk drops out of it.
  std::vector<QZBuildScope*> seen;
  os_cursor* cursor = queue->createJobQIterator();
  for (QZBuildScope* scope = queue->getFirstBuildScope(cursor); scope != nullptr;
       scope = queue->getNextBuildScope(cursor)) {
    seen.push_back(scope);
    // The queue is b, a, c and the cursor stands on b, so a is the very scope that would come
    // next. The walk has to step over the deleted scope to c, which gives b, c.
    if (scope == b) delete a;
  }
  queue->deleteJobQIterator(cursor);
  // A null cursor is accepted, and the count at the end of the test shows that it raises no
  // assertion report.
  queue->deleteJobQIterator(nullptr);
  EXPECT_EQ(seen, (std::vector<QZBuildScope*>{b, c}));
  EXPECT_EQ(walk(queue), (std::vector<QZBuildScope*>{b, c}));
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
}

// The work area's unqueued scope (one being planned) stands before its queued one.
TEST_F(JobQueueTest, AWorkAreaHasOneQueuedScope) {
  QZBuildScope* planned = newScope(w1_);
  QZBuildScope* queued = newScope(w1_);
  // Two scopes exist for W1 by now, but neither is on the queue, so there is no job to answer.
  EXPECT_EQ(QZBJobQ::answerJob("R", "W1"), nullptr);
  queueIn(w1b_, queued);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);

  const OIDstructure w1 = w1_->_get_OID()->OID;
  // Release and work area must both match: W1 under the release "other" finds nothing, just as an
  // unknown work area under R does.
  const struct {
    const char* release;
    const char* workArea;
    QZBuildScope* found;
  } cases[] = {
      {"R", "W1", queued}, {"R", "W2", nullptr}, {"R", "none", nullptr}, {"other", "W1", nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(QZBJobQ::answerJob(c.release, c.workArea), c.found) << c.release << c.workArea;
    EXPECT_EQ(queue->checkForDuplicate(c.release, c.workArea), c.found ? 1 : 0);
  }
  EXPECT_EQ(QZBJobQ::answerJob(w1), queued);
  // The second argument narrows the answer. Null accepts the queued scope, its own id matches it,
  // and the id of the planned scope gives nothing although that scope belongs to the same work
  // area.
  EXPECT_EQ(QZBuildScope::getByWorkAreaId(w1, nullptr), queued);
  EXPECT_EQ(QZBuildScope::getByWorkAreaId(w1, queued->_get_OID()), queued);
  EXPECT_EQ(QZBuildScope::getByWorkAreaId(w1, planned->_get_OID()), nullptr);

  // A second build started in the work area is refused and leaves its outputs out of date.
  planned->addScopeEvent(x2o_, 0);
  EXPECT_EQ(planned->startQZBuildScope(), 0);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_EQ(status(xo_), "out_of_date");
  EXPECT_TRUE(ebroxClientChannel().empty()) << "no jobs planned";
  pErrorHandler->clear();
  // Both ways of breaking the rule are tried: another scope of the same work area, and the queued
  // scope a second time. Either way the queue keeps its single entry and the planned scope gets no
  // queue link.
  for (QZBuildScope* second : {planned, queued}) {
    queueIn(w1b_, second);
    EXPECT_EQ(pErrorHandler->getErrorState(), 8);
    EXPECT_STREQ(pErrorHandler->getMsgBuffer(),
                 "Release R, work area W1 already has a build in progress.");
    EXPECT_EQ(walk(queue), std::vector<QZBuildScope*>{queued});
    EXPECT_EQ(planned->_get_osrelJobQueue(), nullptr);
    // Without this the state 8 of the first refusal would still stand when the second one is
    // checked.
    pErrorHandler->clear();
  }
}

TEST_F(JobQueueTest, APartIsInUseWhileAQueuedScopeReadsOrMakesIt) {
  QZBuildScope* scope = newScope(w1_);
  scope->addScopeEvent(compile_, 0);
  // A successful start puts the scope on the queue by itself, so queueIn is not needed here as it
  // is for the W2 scope below.
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  QZBuildScope* other = newScope(w2_);
  other->addScopeEvent(x2o_, 0);
  queueIn(w2a_, other);
  // This scope has a work area and an entry but is not put on the queue, so the W3 row expects y_
  // to be free.
  QZBuildScope* planned = ky_test::make<QZBuildScope>();
  planned->_set_osrelWorkAreaId(newWorkAreaVersion("W3", r1_)->_get_osrelWorkAreaId());
  planned->addScopeEvent(y2o_, 0);

  // The compile entry in W1 accounts for its inputs a_ and gen_ and its output object_. app_ is
  // free because link_ was not added. xo_ is free in W1 and in use in W2, so the answer depends on
  // the work area asked about.
  const struct {
    const char* workArea;
    KYPart* part;
    unsigned short inUse;
  } cases[] = {{"W1", a_, 1},  {"W1", gen_, 1}, {"W1", object_, 1}, {"W1", app_, 0},
               {"W1", xo_, 0}, {"W2", xo_, 1},  {"W2", x_, 1},      {"W3", y_, 0}};
  QZBJobQ* queue = QZBJobQ::getJobQ();
  for (const auto& c : cases) {
    EXPECT_EQ(queue->isFileInUse("R", c.workArea, c.part), c.inUse) << c.workArea;
  }
  // The scope's own list names the same three parts for which the W1 rows expect 1.
  EXPECT_EQ(take(scope->filesInUse()), (Events{a_, gen_, object_}));
}

TEST_F(JobQueueTest, DeletingTheQueueDeletesItsScopesWithTheirEntries) {
  QZBuildScope* first = newScope(w1_);
  first->addScopeEvent(compile_, 0);
  first->addScopeEvent(link_, 0);
  // From here two scopes hold three entries: compile_ and link_ in the first, x2o_ in the second.
  // The extents below must fall to zero from there.
  ASSERT_EQ(first->startQZBuildScope(), 0);
  QZBuildScope* second = newScope(w2_);
  second->addScopeEvent(x2o_, 0);
  queueIn(w2a_, second);
  ASSERT_EQ(QZBuildScope::get_classExtent()->cardinality(), 2u);

  delete QZBJobQ::getJobQ();
  EXPECT_EQ(QZBJobQ::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
  // The work areas must let go of the scopes as well, or they would keep pointers to deleted
  // objects. The commit at the end checks that the database accepts what the cascade leaves.
  EXPECT_TRUE(w1_->_get_osrelBuildScopes().empty());
  EXPECT_TRUE(w2_->_get_osrelBuildScopes().empty());
  EXPECT_TRUE(ky_test::commits());
}

TEST_F(JobQueueTest, TheQueuePrintsItsScopes) {
  QZBuildScope* scope = newScope(w1_);
  scope->addScopeEvent(x2o_, 0);
  queueIn(w1b_, scope);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  testing::internal::CaptureStdout();
  queue->printEntryInfo(1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Number of build events: 1\nPool name: pool1\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("**** end of QZBJobQ  Adresses ****"), std::string::npos);
  testing::internal::CaptureStdout();
  // A scope that was given neither entries nor a pool still prints both lines, with a count of 0
  // and an empty name.
  ky_test::make<QZBuildScope>()->printself();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Number of build events: 0\nPool name: \n");
}

// One entry runs and the scope is on the queue when the process ends.
TEST_F(JobQueueTest, AStartedScopeComesBackInANewProcess) {
  QZBuildScope* scope = newScope(w1_, "opt=1");
  for (QZBuildEvent* event : {generator_, compile_, link_, x2o_}) scope->addScopeEvent(event, 0);
  // The second argument is what the child reads back as _get_buildForTemporaryPurposes; the other
  // four entries pass 0. With this one the scope has five entries, the initial job number expected
  // there.
  scope->addScopeEvent(y2o_, 1);
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  // A start time makes the generator's entry count as running, which decides what cancelBuild may
  // remove in the child.
  scope->getMatchingDictionaryObject(generator_)->setStartTimeStamp();
  // This scope is stored but not started. The child must count it in the extent and yet not find
  // it on the queue.
  QZBuildScope* planned = newScope(w2_);
  planned->addScopeEvent(x2o_, 0);
  EXPECT_TRUE(passesReopened("ScopeReopenChild.*", kChildVariable, w1b_));
}

class ScopeReopenChild : public ky_test::ChildFamilyTest {
 protected:
  ScopeReopenChild() : ChildFamilyTest(kChildVariable) {}
};

TEST_F(ScopeReopenChild, FindsTheScopeOnTheQueueWithItsEntries) {
  enterKeptVersion(family_);
  // Pointers of the parent process mean nothing here, so each event is found again through the
  // name of a part it makes.
  QZBuildEvent* generator = partNamed("gen.h")->answerGeneratedByBuildEvent();
  QZBuildEvent* compile = partNamed("main.o")->answerGeneratedByBuildEvent();
  QZBuildEvent* link = partNamed("app")->answerGeneratedByBuildEvent();
  QZBuildEvent* x2o = partNamed("x.o")->answerGeneratedByBuildEvent();
  QZBuildEvent* y2o = partNamed("y.o")->answerGeneratedByBuildEvent();
  ASSERT_TRUE(generator && compile && link && x2o && y2o);

  QZBJobQ* queue = QZBJobQ::getJobQ();
  QZBuildScope* scope = QZBuildScope::getCurrentBuildScope();
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(walk(queue), std::vector<QZBuildScope*>{scope});
  EXPECT_EQ(QZBJobQ::answerJob("R", "W2"), nullptr) << "the second scope was never started";
  // The two are the started W1 scope and the planned W2 scope; the walk above showed just the
  // first.
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 2u);
  EXPECT_EQ(QZBJobQ::answerJob("R", "W1"), scope);
  EXPECT_EQ(scope->_get_initialJobNum(), 5);
  EXPECT_STREQ(scope->_get_pool(), "pool1");
  EXPECT_STREQ(scope->_get_buildParms(), "opt=1");
  EXPECT_EQ(ScopeTest::keys(scope), (Events{generator, compile, link, x2o, y2o}));
  // The waits follow the chain generator, compile, link. x2o shares no part with that chain and so
  // waits for nothing.
  EXPECT_EQ(ScopeTest::waits(scope, compile), Events{generator});
  EXPECT_EQ(ScopeTest::waits(scope, link), Events{compile});
  EXPECT_EQ(ScopeTest::waits(scope, x2o), Events{});
  EXPECT_EQ(scope->getMatchingDictionaryObject(generator)->isRunning(), 1);
  EXPECT_EQ(scope->getMatchingDictionaryObject(y2o)->_get_buildForTemporaryPurposes(), 1);
  EXPECT_EQ(status(partNamed("app")), "queued");

  createErrorHandler();
  scope->cancelBuild();
  // Cancelling drops the four entries that have not begun and keeps the generator's, which is
  // running. The scope therefore survives the cancel and is deleted explicitly below.
  EXPECT_EQ(ScopeTest::keys(scope), Events{generator});
  EXPECT_EQ(status(partNamed("app")), "out_of_date");
  delete scope;
  EXPECT_TRUE(walk(queue).empty());
  // The scope takes the generator's entry with it and leaves the queue, so the one entry still
  // counted is x2o's in the planned scope.
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 1u) << "the W2 scope's entry";
}

}  // namespace
}  // namespace parts_test
