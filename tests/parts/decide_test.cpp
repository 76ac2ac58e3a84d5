// The up-to-date decision over the small program's graph (decide_fixture.h). Each row of the
// table changes one thing and names the one rule that decides.
#include <functional>
#include <string>
#include <vector>

#include "decide_fixture.h"

namespace parts_test {
namespace {

// One table row: a change to a freshly built graph, the event to decide, and what the decision
// must give: 1 for up to date, 0 for out of date. The expected scope is a function, not a stored
// set, because the events are created anew for each row and their addresses aren't known when the
// table is written.
struct Row {
  const char* rule;
  std::function<void(DecideTest*)> change;
  QZBuildEvent* DecideTest::*decided;
  long result;
  std::function<Objects(DecideTest*)> scope;
  const char* why;  // the handler's text, empty when nothing was reported
};

// The rows' lambdas receive a DecideTest and cast it down to this class. The cast holds because
// the test that runs them is itself derived from DecideTable.
class DecideTable : public DecideTest {
 public:
  KYPart* app() { return app_; }
  KYPart* a() { return a_; }
  KYPart* object() { return object_; }
  QZBuildEvent* ev(QZBuildEvent* DecideTest::*which) { return this->*which; }
  // Turns member pointers into the events of the current graph, so a row can name link_ before its
  // graph exists. The result is compared as a whole set, so a surplus entry fails a row just as a
  // missing one does.
  Objects only(std::initializer_list<QZBuildEvent * DecideTest::*> which) {
    Objects events;
    for (auto member : which) events.insert(this->*member);
    return events;
  }
  // Changes the builder's side alone. newEvent gave event and builder the same stamp, so setting
  // "ld2" leaves the link event still carrying "ld".
  static void setBuilderStamp(QZBuildEvent* event, const char* stamp) {
    event->answerAssociatedTranslateDefinition()->_set_rebuildTimeStamp(stamp);
  }
};

TEST_F(DecideTable, EachRuleDecidesItsRow) {
  using T = DecideTable;
  const Row rows[] = {
      {"everything built", [](DecideTest*) {}, &T::link_, 1, [](DecideTest*) { return Objects{}; },
       ""},
      {"a missing part link",
       [](DecideTest* t) {
         // Removes the link object while app and the link event both remain. No stamp or flag is
         // touched, so nothing else in this row can make the event out of date.
         delete static_cast<T*>(t)->app()->getGeneratedByInfo(nullptr)->_get_pOutput();
       },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"the stale flag",
       [](DecideTest* t) { static_cast<T*>(t)->ev(&T::link_)->_set_staleIndicatorFlag(1); },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"a changed input stamp",
       [](DecideTest* t) { static_cast<T*>(t)->a()->setLastUpdateTimeStamp(); }, &T::compile_, 0,
       [](DecideTest* t) { return static_cast<T*>(t)->only({&T::compile_}); }, ""},
      {"a changed output stamp",
       [](DecideTest* t) { static_cast<T*>(t)->app()->setLastUpdateTimeStamp(); }, &T::link_, 0,
       [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"an output copy_in_progress",
       [](DecideTest* t) { seen(static_cast<T*>(t)->app())->_set_buildStatus("copy_in_progress"); },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      // With a failed input app's status is worked out as out of date; its stamps stay.
      {"an output out_of_date",
       [](DecideTest* t) {
         seen(static_cast<T*>(t)->object())->_set_buildStatus("failure");
         seen(static_cast<T*>(t)->app())->_set_buildStatus("out_of_date");
         // Checks the row's premise: the getter works the status out, so without the failed input
         // set first, the value just written might not be what the decision reads.
         EXPECT_STREQ(seen(static_cast<T*>(t)->app())->_get_buildStatus(), "out_of_date");
       },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"the builder's stamp moved",
       [](DecideTest* t) { T::setBuilderStamp(static_cast<T*>(t)->ev(&T::link_), "ld2"); },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"a builder without a stamp",
       [](DecideTest* t) { T::setBuilderStamp(static_cast<T*>(t)->ev(&T::link_), nullptr); },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); }, ""},
      {"an out-of-date ancestor",
       [](DecideTest* t) { static_cast<T*>(t)->ev(&T::generator_)->_set_staleIndicatorFlag(1); },
       &T::link_, 0,
       [](DecideTest* t) {
         // The decision on link_ climbs from main.o to compile_ and from gen.h to generator_. One
         // stale flag at the top therefore enters all three events, though link_ and compile_ were
         // not changed themselves.
         return static_cast<T*>(t)->only({&T::generator_, &T::compile_, &T::link_});
       },
       ""},
      {"an event without a builder",
       [](DecideTest* t) {
         QZBuildEvent* e = static_cast<T*>(t)->ev(&T::link_);
         // The stale flag alone would give 0, as an earlier row shows. With the builder gone as
         // well the answer is 1 and nothing is entered, so the missing builder takes precedence.
         e->_set_staleIndicatorFlag(1);
         e->_set_osrelBuilderId(nullptr);
       },
       &T::link_, 1, [](DecideTest*) { return Objects{}; },
       "The build event of these outputs has no builder: app "},
      {"an output name with a colon",
       [](DecideTest* t) {
         KYPart* app = static_cast<T*>(t)->app();
         app->_get_osrelNuPathId()->_set_name("c:app");
         app->setTextFileIndicator(1);
         // The stale flag is what makes the event out of date here. The colon adds an error report
         // but doesn't keep the event out of the scope.
         static_cast<T*>(t)->ev(&T::link_)->_set_staleIndicatorFlag(1);
       },
       &T::link_, 0, [](DecideTest* t) { return static_cast<T*>(t)->only({&T::link_}); },
       "These output names contain a colon: c:app"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    // The framework has already run SetUp once and will run TearDown once after the body, so
    // tearing down first keeps the calls paired. Each row then starts from a built graph, an empty
    // scope and a cleared error handler.
    TearDown();
    SetUp();
    row.change(this);
    // Must run before the checks below: deciding is also what fills the scope and reports to the
    // handler.
    EXPECT_EQ((this->*row.decided)->answerAmIUpToDate(), row.result);
    EXPECT_EQ(entries(), row.scope(this));
    EXPECT_EQ(std::string(pErrorHandler->getMsgBuffer()), row.why);
    EXPECT_EQ(pErrorHandler->getErrorState(), *row.why != '\0' ? 8 : 0);
  }
}

TEST_F(DecideTest, AGoodBuildStampedIsUpToDateNextTime) {
  a_->setLastUpdateTimeStamp();
  generator_->_set_staleIndicatorFlag(1);
  ASSERT_EQ(link_->answerAmIUpToDate(), 0);
  ASSERT_EQ(entries(), (Objects{generator_, compile_, link_}));
  EXPECT_EQ(outputs(), (Objects{gen_, object_, app_}));
  // Stamps the events in build order, producers before consumers, as a finished build would. The
  // argument 0 says that this is no temporary-purpose build.
  for (QZBuildEvent* event : {generator_, compile_, link_}) event->updateTimeStamps(0);
  EXPECT_EQ(generator_->_get_staleIndicatorFlag(), 0);
  // The old scope still holds three entries; a fresh one is needed to show that the second
  // decision adds none.
  newScope();
  EXPECT_EQ(link_->build(), 4) << "an empty scope has nothing to build";
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(queued());
  EXPECT_EQ(pErrorHandler->getErrorState(), 4);
  EXPECT_EQ(ebroxClientChannel(),
            std::vector<std::string>{"Everything is up to date; there is nothing to build."})
      << "it was started";
}

TEST_F(DecideTest, AForcedBuildEntersEveryAncestorWhateverItsStamps) {
  // Nothing has changed since SetUp, so an ordinary decision would enter nothing; the three
  // entries come from the forced walk up the graph.
  EXPECT_EQ(link_->forceBuild(), 0);
  EXPECT_EQ(entries(), (Objects{generator_, compile_, link_}));
  EXPECT_TRUE(queued());
  EXPECT_EQ(scope_->_get_initialJobNum(), 3);
  EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{"Build jobs planned: 3."});
  EXPECT_TRUE(outputs().empty()) << "a forced build adds no outputs of its own";
}

TEST_F(DecideTest, ABuildWithoutABuilderFailsAndStartsNothing) {
  generator_->_set_osrelBuilderId(nullptr);
  compile_->_set_staleIndicatorFlag(1);
  EXPECT_EQ(link_->build(), 8);
  EXPECT_FALSE(queued()) << "it was not started";
  EXPECT_EQ(scope_->_get_initialJobNum(), 0);
  EXPECT_TRUE(ebroxClientChannel().empty());
  // generator_ is missing from the set because an event without a builder is reported and not
  // entered. That error turns the result into 8 and keeps the scope from starting, even though two
  // events were found out of date.
  EXPECT_EQ(entries(), (Objects{compile_, link_})) << "its descendants are still decided";
}

// A part's build request is its generating event's: the part's result is the event's.
TEST_F(DecideTest, APartIsBuiltByTheEventThatGeneratesIt) {
  compile_->_set_staleIndicatorFlag(1);
  EXPECT_EQ(app_->build(), 0);
  // generator_ stays out because it lies upstream of the stale event and is itself up to date.
  EXPECT_EQ(entries(), (Objects{compile_, link_}));
  EXPECT_EQ(outputs(), (Objects{object_, app_}));
  EXPECT_TRUE(queued());
  EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{"Build jobs planned: 2."});
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();

  newScope();
  ebroxClearClientChannel();
  EXPECT_EQ(object_->forceBuild(), 0);
  // Forcing goes upstream from main.o, so link_, which consumes main.o, is not entered.
  EXPECT_EQ(entries(), (Objects{generator_, compile_})) << "the forced build of main.o's event";
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(scope_->_get_initialJobNum(), 2);
  EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{"Build jobs planned: 2."});
}

TEST_F(DecideTest, APartThatNoEventGeneratesCannotBeBuilt) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forceBuild" : "build");
    // Clears the first pass's error, which would otherwise satisfy the checks of the second.
    pErrorHandler->clear();
    EXPECT_EQ(forced ? a_->forceBuild() : a_->build(), 8);
    EXPECT_EQ(pErrorHandler->getErrorState(), 8);
    EXPECT_STREQ(pErrorHandler->getMsgBuffer(),
                 "No build event makes this part, so it cannot be built.");
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(queued());
    EXPECT_TRUE(ebroxClientChannel().empty());
  }
}

// Only a part marked "yes" is a temporary: a rebuild for a temporary purpose takes back its
// new stamp, and a part marked "no" keeps its own.
TEST_F(DecideTest, ATemporaryPurposeBuildRevertsOnlyTemporaries) {
  for (const char* mark : {"yes", "no"}) {
    SCOPED_TRACE(mark);
    seen(gen_)->_set_tempName(mark);
    // Copies the stamp by value, since the next steps change the one held by the part's version.
    const QZBTimeStamp before = *seen(gen_)->_get_lastUpdateTimeStamp();
    gen_->setLastUpdateTimeStamp();
    generator_->updateTimeStamps(1);
    const bool reverted = *seen(gen_)->_get_lastUpdateTimeStamp() == before;
    EXPECT_EQ(reverted, std::string(mark) == "yes");
    // A reverted gen.h still matches what compile_ recorded, giving 1, so the temporary rebuild
    // doesn't make its consumer out of date. A kept new stamp gives 0.
    EXPECT_EQ(compile_->compareRelAndBuildObjectTimestamps(), reverted ? 1 : 0);
    built(compile_);
  }
}

TEST_F(DecideTest, ATemporaryInputBringsItsProducerForATemporaryPurpose) {
  seen(gen_)->_set_tempName("yes");
  // compile_ is the stale one, and generator_ is up to date. It is entered just because gen.h is
  // temporary and must be made again for compile_ to read; with an ordinary gen.h the same flag
  // brings in no producer.
  compile_->_set_staleIndicatorFlag(1);
  EXPECT_EQ(compile_->answerAmIUpToDate(), 0);
  ASSERT_EQ(entries(), (Objects{generator_, compile_}));
  EXPECT_EQ(temporary(generator_), 1);
  EXPECT_EQ(temporary(compile_), 0);
  EXPECT_EQ(order().front(), generator_) << "the producer comes first";
  EXPECT_EQ(outputs(), (Objects{gen_, object_}));
}

// However many paths lead to an event, it is decided once: forty diamonds stacked, 2^40 paths
// from the top to the bottom, decide in one walk.
TEST_F(DecideTest, StackedDiamondsAreDecidedInOneWalk) {
  // Each level forms one diamond: two events read the part below, and a third joins their outputs
  // into the part that the next level starts from.
  KYPart* below = named("d0");
  QZBuildEvent* bottom = nullptr;
  std::vector<QZBuildEvent*> all;
  for (int level = 1; level <= 40; ++level) {
    const std::string name = "d" + std::to_string(level);
    KYPart* left = named((name + "l").c_str());
    KYPart* right = named((name + "r").c_str());
    KYPart* top = named(name.c_str());
    QZBuildEvent* makeLeft = newEvent("s");
    QZBuildEvent* makeRight = newEvent("s");
    QZBuildEvent* join = newEvent("s");
    ASSERT_NE(below->addTransformedByInfo(makeLeft), nullptr);
    ASSERT_NE(below->addTransformedByInfo(makeRight), nullptr);
    ASSERT_NE(left->addGeneratesInfo(makeLeft), nullptr);
    ASSERT_NE(right->addGeneratesInfo(makeRight), nullptr);
    ASSERT_NE(left->addTransformedByInfo(join), nullptr);
    ASSERT_NE(right->addTransformedByInfo(join), nullptr);
    ASSERT_NE(top->addGeneratesInfo(join), nullptr);
    for (QZBuildEvent* event : {makeLeft, makeRight, join}) {
      built(event);
      all.push_back(event);
    }
    // Set at level 1 only, so a single event at the very bottom is stale.
    if (bottom == nullptr) bottom = makeLeft;
    below = top;
  }
  bottom->_set_staleIndicatorFlag(1);
  EXPECT_EQ(all.back()->answerAmIUpToDate(), 0);
  // Forty levels of three events make 120, and 119 are entered. The level 1 makeRight reads just
  // d0, which no event makes, so it has no stale ancestor; the events above level 1 all depend on
  // d1 and so on the stale one.
  EXPECT_EQ(scope_->_get_scopeEvents()->cardinality(), all.size() - 1)
      << "all but the bottom's sibling";
}

// The list of a message stays within its bound whatever the names, and says it was cut.
TEST_F(DecideTest, ANameListStaysWithinItsBound) {
  link_->_set_osrelBuilderId(nullptr);
  const std::string longName(1000, 'n');
  for (int i = 0; i < 60; ++i) {
    // Sixty outputs of just over 1000 characters come to about 60000, well past the 40000 bound,
    // so the list has to be cut.
    ASSERT_NE(named((longName + std::to_string(i)).c_str())->addGeneratesInfo(link_), nullptr);
  }
  EXPECT_EQ(link_->answerAmIUpToDate(), 1);
  const std::string message = pErrorHandler->getMsgBuffer();
  // The extra 100 leaves room for the message's fixed wording and the cut mark. The lower limit
  // below makes sure that the list is filled close to its bound rather than dropped.
  EXPECT_LT(message.size(), 40000u + 100u);
  EXPECT_GT(message.size(), 30000u);
  EXPECT_EQ(message.substr(message.size() - 3), "...");
}

}  // namespace
}  // namespace parts_test
