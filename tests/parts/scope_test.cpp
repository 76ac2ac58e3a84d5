// Build scopes over a small build graph made of real build events: a generator makes gen.h
// from defs.h, a compile makes main.o from a.c and gen.h, a link makes app from main.o, and
// two unrelated compiles make x.o and y.o. Entries and what each waits for, the start that
// marks the outputs queued and queues the scope, failures in both queued modes, cancelling,
// the in-process run to its end and the one that cannot go on, the good builds of a queued
// scope stamped as they come back, the dispatch side's figures and texts, and the
// entries that go with a deleted scope; the same after a reopen in a new process.
#include "scope_test.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "oid_hash_table.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzbscope.h"
#include "qzbtrreq.h"
#include "qzcversn.h"
#include "text_crc.h"
#include "ulvane/messages.h"

namespace parts_test {

namespace {

// Follows scopes from their first entry to their deletion. Adding an event makes an entry keyed by
// it; starting works out which other entries it waits for, then either queues the scope or, in
// mode 3, runs it in the process. From there an entry leaves by being reported built, which
// releases those waiting for it, or by a failure or a cancel, which drops waiting entries. The
// error handler, the client channel and the class extents outlive a single scope, so tests that
// loop over cases delete the scope and clear what they used before the next round.
TEST_F(ScopeTest, AnEventNeededForItselfIsNoLongerATemporaryOne) {
  // The entry stays temporary only if both calls said so: 1 then 0 gives 0, and 0 then 1 stays 0.
  const struct { long first, second, kept; } cases[] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    QZBuildScope* scope = newScope(w1_);
    EXPECT_EQ(scope->addScopeEvent(compile_, c.first), 0);
    // The 8 says that the event already had an entry. The call still isn't without effect, since
    // it can lower the flag.
    EXPECT_EQ(scope->addScopeEvent(compile_, c.second), 8);
    EXPECT_EQ(scope->_get_scopeEvents()->cardinality(), 1u);
    EXPECT_EQ(scope->getMatchingDictionaryObject(compile_)->_get_buildForTemporaryPurposes(),
              c.kept);
    EXPECT_EQ(scope->contains(compile_), 1);
    EXPECT_EQ(scope->contains(link_), 0);
    delete scope;
  }
  // No entry may outlive the scopes deleted in the loop.
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
}

TEST_F(ScopeTest, StartingWaitsForTheEventsOfTheScopeAndQueuesTheScope) {
  const std::string untouched = status(xo_);
  QZBuildScope* scope = newScope(w1_, "opt=2");
  // Added against the build order, so the waits checked below must come from the graph and not
  // from the order of adding.
  for (QZBuildEvent* event : {link_, compile_, generator_}) scope->addScopeEvent(event, 0);
  EXPECT_STREQ(compile_->_get_buildParms(), "opt=2");
  ASSERT_EQ(scope->startQZBuildScope(), 0) << pErrorHandler->getMsgBuffer();

  EXPECT_EQ(waits(scope, generator_), Events{});
  EXPECT_EQ(waits(scope, compile_), Events{generator_});
  // Only the direct predecessor is in the set: link reads main.o, which compile makes, and the
  // generator is reached through compile.
  EXPECT_EQ(waits(scope, link_), Events{compile_});
  EXPECT_EQ(scope->_get_initialJobNum(), 3);
  for (KYPart* output : {gen_, object_, app_}) EXPECT_EQ(status(output), "queued");
  EXPECT_EQ(status(xo_), untouched);
  QZBJobQ* queue = QZBJobQ::getJobQ();
  EXPECT_EQ(scope->_get_osrelJobQueue(), queue);
  // The queue finds the scope by two names, R and W1.
  EXPECT_EQ(QZBJobQ::answerJob("R", "W1"), scope);
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), scope);
  EXPECT_EQ(ebroxClientChannel(), std::vector<std::string>{"Build jobs planned: 3."});
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
}

TEST_F(ScopeTest, AnAncestorOutsideTheScopeIsNotWaitedFor) {
  const std::string untouched = status(gen_);
  QZBuildScope* scope = newScope(w1_);
  scope->addScopeEvent(link_, 0);
  scope->addScopeEvent(compile_, 0);
  // Has to be set before the start, which is when the client would be told the number of jobs.
  processIsDistBuild = 1;
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  // compile reads gen.h, but its generator has no entry here. Waiting for it would block compile
  // for good, since nothing in the scope could release it.
  EXPECT_EQ(waits(scope, compile_), Events{});
  EXPECT_EQ(waits(scope, link_), Events{compile_});
  EXPECT_EQ(status(gen_), untouched);
  EXPECT_TRUE(ebroxClientChannel().empty()) << "a distributed build has no client";
}

TEST_F(ScopeTest, AnEmptyScopeHasNothingToBuildAndStaysOffTheQueue) {
  for (int distBuild : {0, 1}) {
    SCOPED_TRACE(distBuild);
    processIsDistBuild = distBuild;
    QZBuildScope* scope = newScope(w1_);
    // 4 is both the result and the error state, lower than the 8 of a failed build.
    EXPECT_EQ(scope->startQZBuildScope(), 4);
    EXPECT_EQ(pErrorHandler->getErrorState(), 4);
    EXPECT_EQ(scope->_get_osrelJobQueue(), nullptr);
    // The client is told once that there is nothing to build; a distributed build tells it
    // nothing.
    EXPECT_EQ(ebroxClientChannel().size(), distBuild ? 0u : 1u);
    delete scope;
    // Error state and channel would otherwise carry over into the second round.
    pErrorHandler->clear();
    ebroxClearClientChannel();
  }
  EXPECT_STREQ(msgGet(2080), "Everything is up to date; there is nothing to build.");
}

// The generator and y.o run; the generator fails. Mode 0 drops every waiting entry, mode 2
// only those that wait for the failed one, and marks the failed one's outputs too (in mode 0
// the report of the failure marks them).
TEST_F(ScopeTest, AFailureDropsTheWaitingEntriesOfItsMode) {
  // When the generator fails, compile, link and x2o_ are waiting and y2o_ is running. Mode 0 drops
  // all three and returns 0. Mode 2 drops compile and link, keeps x2o_, which doesn't depend on
  // the generator, and returns 8.
  const struct {
    unsigned short mode;
    long result;
    Events left;
    const char* failedOutput;
  } cases[] = {{0, 0, {y2o_}, "queued"}, {2, 8, {y2o_, x2o_}, "out_of_date"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    QZBuildScope* scope = newScope(w1_);
    scope->setUnconditionalMode(c.mode);
    for (QZBuildEvent* event : {generator_, compile_, link_, x2o_, y2o_}) {
      scope->addScopeEvent(event, 0);
    }
    ASSERT_EQ(scope->startQZBuildScope(), 0);
    // A start stamp is what makes an entry count as running. The halt leaves y2o_ alone because of
    // it, though the failed event's own entry goes.
    scope->getMatchingDictionaryObject(generator_)->setStartTimeStamp();
    scope->getMatchingDictionaryObject(y2o_)->setStartTimeStamp();
    long found = 0;
    EXPECT_EQ(scope->haltScopeEvents(generator_, 0, nullptr, &found), c.result);
    // Tells the caller that the failed event had an entry.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(keys(scope), c.left);
    EXPECT_EQ(status(gen_), c.failedOutput);
    // link waits only for compile, so in mode 2 the drop has to follow the chain of waits and not
    // just the direct ones.
    for (KYPart* dropped : {object_, app_}) EXPECT_EQ(status(dropped), "out_of_date");
    EXPECT_EQ(status(yo_), "queued");
    EXPECT_EQ(status(xo_), c.left.count(x2o_) ? "queued" : "out_of_date");
    delete scope;
  }
}

TEST_F(ScopeTest, HaltingForAnEventWithoutAnEntryRemovesNothing) {
  QZBuildScope* scope = newScope(w1_);
  scope->addScopeEvent(compile_, 0);
  scope->addScopeEvent(link_, 0);
  // Starts at 7 so that the 0 below must have been written by the call.
  long found = 7;
  EXPECT_EQ(scope->haltScopeEvents(x2o_, 0, nullptr, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(keys(scope), (Events{compile_, link_}));
  // A report for an unknown event is answered with 0 and changes no entry.
  EXPECT_EQ(scope->updateScopeEvents(x2o_, nullptr), 0);
  EXPECT_EQ(keys(scope), (Events{compile_, link_}));
}

TEST_F(ScopeTest, CancellingLeavesOnlyTheRunningEntries) {
  QZBuildScope* scope = newScope(w1_);
  for (QZBuildEvent* event : {generator_, compile_, link_, x2o_}) scope->addScopeEvent(event, 0);
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  QZBuildDictionary* running = scope->getMatchingDictionaryObject(x2o_);
  running->setStartTimeStamp();
  EXPECT_EQ(running->isRunning(), 1);
  // Waiting entries go at once; the running one has to be reported before the scope can be
  // complete.
  scope->cancelBuild();
  EXPECT_EQ(keys(scope), Events{x2o_});
  EXPECT_EQ(scope->_get_haltFlag(), 1);
  EXPECT_EQ(scope->areYouComplete(), 0);
  // Requeuing takes the start stamp away, so the entry can be picked again.
  scope->requeueScopeEvent(x2o_);
  EXPECT_EQ(running->isRunning(), 0);
}

TEST_F(ScopeTest, AnEntryCopiesItsEventWaitsStampAndFlag) {
  QZBuildScope* scope = newScope(w1_);
  for (QZBuildEvent* event : {generator_, compile_}) scope->addScopeEvent(event, 1);
  // Works out the waits without starting the scope: nothing is queued and no output changes its
  // status.
  scope->buildScopeEvents();
  QZBuildDictionary* original = scope->getMatchingDictionaryObject(compile_);
  original->setStartTimeStamp();
  // Entries are persistent objects, so the copy is placed in the segment that the class gives for
  // its size.
  os_segment* segment =
      QZBuildDictionary::segmentOf(static_cast<int>(sizeof(QZBuildDictionary)))->getSegment();
  auto* copy = new (segment, QZBuildDictionary::get_os_typespec()) QZBuildDictionary(*original);
  EXPECT_EQ(copy->_get_key(), compile_);
  EXPECT_EQ(*copy == *original, 1);
  EXPECT_EQ(copy->valueCardinality(), 1);
  // The copy has a set of its own with the same member. A shared set would be lost to the original
  // when the copy is deleted, which the last check on the original looks for.
  EXPECT_NE(copy->_get_valueSet(), original->_get_valueSet());
  EXPECT_EQ(*copy->_get_startTimeStamp(), *original->_get_startTimeStamp());
  EXPECT_EQ(copy->_get_buildForTemporaryPurposes(), 1);
  *copy = *scope->getMatchingDictionaryObject(generator_);
  // Assignment replaces key, waits and stamp together: the generator's entry waits for nothing and
  // was never started.
  EXPECT_EQ(*copy != *original, 1);
  EXPECT_EQ(copy->valueCardinality(), 0);
  EXPECT_EQ(copy->isRunning(), 0);
  *copy = *copy;
  // The entry has just been assigned to itself, which must leave its key in place.
  EXPECT_EQ(copy->_get_key(), generator_);
  delete copy;
  EXPECT_EQ(original->valueCardinality(), 1);
  EXPECT_TRUE(ky_test::commits());
}

TEST_F(ScopeTest, TheScopeWritesInItsWorkArea) {
  QZBuildScope* scope = newScope(w1_);
  // Another work area is entered first, so the answer below can only come from setContext.
  enter(w2a_);
  scope->setContext();
  EXPECT_EQ(currentContext->getCurrentWorkArea(), w1_);
}

// Completion in the in-process mode: the events record nothing and get no build parameters,
// and what waited is released.
TEST_F(ScopeTest, ACompletedEventReleasesWhatWaitsForIt) {
  QZBuildScope* scope = newScope(w1_, "opt=3");
  // The mode must be set before events are added, because adding is when the build parameters
  // would be copied to the event.
  scope->setUnconditionalMode(3);
  for (QZBuildEvent* event : {generator_, compile_, link_}) scope->addScopeEvent(event, 0);
  EXPECT_EQ(compile_->_get_buildParms(), nullptr);
  scope->buildScopeEvents();
  // Stays -1 as long as no entry is deleted through the call that fills it.
  long temporary = -1;
  EXPECT_EQ(scope->updateScopeEvents(generator_, nullptr), 1);
  EXPECT_EQ(waits(scope, compile_), Events{});
  EXPECT_EQ(waits(scope, link_), Events{compile_});
  // The update has already removed the generator's entry, so this finds none, returns 0 and leaves
  // the flag variable alone.
  EXPECT_EQ(scope->deleteScopeEvent(generator_, &temporary), 0);
  EXPECT_EQ(temporary, -1);
  // Here an entry is found: the result is 1 and its temporary flag, 0, is handed back.
  EXPECT_EQ(scope->deleteScopeEvent(compile_, &temporary), 1);
  EXPECT_EQ(temporary, 0);
}

// Entries that wait for each other can only come from a graph with a cycle; the in-process run
// fails the build rather than go round for ever.
TEST_F(ScopeTest, AnInProcessRunWithNoReadyEntryFailsTheBuild) {
  QZBuildScope* scope = newScope(w1_);
  scope->setUnconditionalMode(3);
  // link_ never gets an entry in this scope, so no completion can release compile and the run has
  // nothing ready.
  os_set& waitFor = ky_build_test::transientSetOf({link_});
  scope->setScopeEvents(compile_, waitFor, 0);
  scope->setScopeEvents(x2o_, waitFor, 0);
  // The set belongs to the test and goes before the start, so the entry must not depend on it.
  delete &waitFor;
  EXPECT_EQ(keys(scope), Events{compile_}) << "only an empty scope takes the first entry";
  // The start still returns 0; the failure shows only in the error state and the message.
  EXPECT_EQ(scope->startQZBuildScope(), 0);
  // The entry that could not run is cleared away, so the scope does not stay unfinished.
  EXPECT_EQ(scope->areYouComplete(), 1);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_NE(std::string(pErrorHandler->getMsgBuffer()).find("None of the 1 build events left"),
            std::string::npos)
      << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(scope->_get_osrelJobQueue(), nullptr);
}

// The in-process run takes each entry once what it waits for has run: the client is told the
// builders in an order it can build in, and since the client builds, nothing is recorded.
TEST_F(ScopeTest, AnInProcessRunExecutesEachEntryAfterWhatItWaitsFor) {
  giveBuilders({{generator_, "gen"}, {compile_, "cc"}, {link_, "ld"}});
  // Set so that the end of the test can show it unchanged; a recorded good build would reset it to
  // 0.
  generator_->_set_staleIndicatorFlag(1);
  QZBuildScope* scope = newScope(w1_);
  scope->setUnconditionalMode(3);
  // The reverse of the order in which the client must be told the builders.
  for (QZBuildEvent* event : {link_, compile_, generator_}) scope->addScopeEvent(event, 0);
  EXPECT_EQ(scope->startQZBuildScope(), 0);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(scope->areYouComplete(), 1);
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(scope->_get_osrelJobQueue(), nullptr);
  EXPECT_EQ(
      ebroxClientChannel(),
      (std::vector<std::string>{"Build jobs planned: 3.", "Building with the builder gen.",
                                "Building with the builder cc.", "Building with the builder ld."}));
  for (QZBuildEvent* event : {generator_, compile_, link_}) {
    // No stamp is recorded on the event, and so the comparison after it still answers 0, not up to
    // date.
    EXPECT_EQ(event->_get_beTS(), nullptr);
    EXPECT_EQ(event->compareRelAndBuildObjectTimestamps(), 0);
  }
  EXPECT_EQ(generator_->_get_staleIndicatorFlag(), 1);
}

// As the build servers report the events of a queued scope built, each is stamped with what it
// read and made, its entry goes and what waited for it is released; afterwards the decision
// finds everything up to date.
TEST_F(ScopeTest, EachGoodBuildOfAQueuedScopeIsStampedAndTheNextDecisionIsUpToDate) {
  giveBuilders({{generator_, "gen"}, {compile_, "cc"}, {link_, "ld"}});
  // The source gets a time stamp of its own for the generator's build to be compared with.
  defs_->setLastUpdateTimeStamp();
  generator_->_set_staleIndicatorFlag(1);
  QZBuildScope* scope = newScope(w1_);
  for (QZBuildEvent* event : {link_, compile_, generator_}) scope->addScopeEvent(event, 0);
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  ASSERT_EQ(scope->_get_osrelJobQueue(), QZBJobQ::getJobQ());
  std::vector<const void*> built;
  // Plays the build server: take an entry that waits for nothing, stamp its outputs as new, report
  // it built. Each report releases the next entry.
  while (scope->areYouComplete() == 0) {
    QZBuildEvent* ready = nullptr;
    for (void* element : scope->_get_scopeEvents()->elements()) {
      auto* entry = static_cast<QZBuildDictionary*>(element);
      if (entry->valueCardinality() == 0) {
        ready = entry->_get_key();
        break;
      }
    }
    // Stops the test if all entries wait; without it the null event would be used below.
    ASSERT_NE(ready, nullptr) << "an entry is always ready";
    // The call returns a new set by reference and the caller has to delete it.
    std::unique_ptr<os_set> outputs(&ready->answerOutputBuildObjects());
    // Outputs are stamped before the report, because the report records the contents that the
    // event read and made. In the other order the event would look out of date straight after its
    // build.
    for (void* output : outputs->elements()) static_cast<KYPart*>(output)->setLastUpdateTimeStamp();
    EXPECT_EQ(ready->compareRelAndBuildObjectTimestamps(), 0) << "it read or made new contents";
    // In one call the event is stamped, its entry removed and the entries waiting for it released.
    EXPECT_EQ(scope->updateScopeEvents(ready, nullptr), 1);
    EXPECT_EQ(ready->compareRelAndBuildObjectTimestamps(), 1);
    EXPECT_EQ(scope->contains(ready), 0);
    built.push_back(ready);
  }
  // The three events form a chain, so this is the one order possible.
  EXPECT_EQ(built, (std::vector<const void*>{generator_, compile_, link_}));
  for (QZBuildEvent* event : {generator_, compile_, link_}) {
    EXPECT_EQ(event->_get_staleIndicatorFlag(), 0);
    // The event keeps the rebuild time stamp of the definition it was built with.
    EXPECT_STREQ(event->_get_beTS(),
                 event->answerAssociatedTranslateDefinition()->_get_rebuildTimeStamp());
  }
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
  delete scope;

  QZBuildScope* next = newScope(w1_);
  EXPECT_EQ(QZBuildScope::getCurrentBuildScope(), next);
  // Nothing is out of date, so the decision leaves both sets of the new current scope empty.
  EXPECT_EQ(link_->answerAmIUpToDate(), 1);
  EXPECT_TRUE(next->_get_scopeEvents()->empty());
  EXPECT_TRUE(next->_get_intermediateScopeEvents()->empty());
}

TEST_F(ScopeTest, TheRecomputeFlagStaysTwoUntilItIsCleared) {
  // A 1 can't lower a 2, so 2 set to 1 stays 2; a 0 clears it. The plain _set_ call puts the
  // starting value in place without applying this rule.
  const struct {
    unsigned short before, value, after;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {1, 2, 2}, {2, 1, 2}, {2, 0, 0}, {0, 2, 2}};
  QZBuildScope* scope = newScope(w1_);
  for (const auto& c : cases) {
    scope->_set_recomputeFlag(c.before);
    scope->setRecomputeFlag(c.value);
    EXPECT_EQ(scope->_get_recomputeFlag(), c.after) << c.before << " set to " << c.value;
  }
}

TEST_F(ScopeTest, ProgressFiguresAndClientTextsFitTheDispatchersBuffers) {
  QZBuildScope* scope = newScope(w1_);
  for (QZBuildEvent* event : {generator_, compile_, link_, x2o_, y2o_}) {
    scope->addScopeEvent(event, 0);
  }
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  long found = 0;
  // The mode may change after the start, since the halt reads it when it is called.
  scope->setUnconditionalMode(2);
  // The generator, compile and link go, which leaves 2 of the 5 entries.
  scope->haltScopeEvents(generator_, 0, nullptr, &found);
  ASSERT_EQ(scope->_get_scopeEvents()->cardinality(), 2u);

  char host[kScopeHostSize], port[kScopePortSize], detail[kScopeDetailSize];
  int remaining = 0, done = 0;
  scope->getProgressInfo(host, port, detail, &remaining, &done);
  EXPECT_EQ(remaining, 2);
  // Done is the number at the start less what is left, 5 - 2, so dropped entries count as done
  // too.
  EXPECT_EQ(done, 3);
  EXPECT_STREQ(host, "client.example");
  EXPECT_STREQ(port, "4711");
  EXPECT_STREQ(detail, "detail.txt");

  const std::string longText(2000, 'h');
  scope->_set_clientHostId(longText.c_str());
  scope->_set_portId("123456789");
  scope->_set_detailFile(nullptr);
  // The buffer is filled so that a null text must be written as an empty one, not skipped.
  std::memset(detail, 'z', sizeof detail);
  scope->getProgressInfo(host, port, detail, &remaining, &done);
  EXPECT_EQ(std::string(host), longText.substr(0, kScopeHostSize - 1));
  // Seven characters are kept, and the terminator takes the eighth byte.
  EXPECT_STREQ(port, "1234567");
  EXPECT_STREQ(detail, "");

  // A scope made without arguments has null texts and no entries, and its figures must still come
  // out as empty texts and zeros.
  QZBuildScope* bare = ky_test::make<QZBuildScope>();
  EXPECT_EQ(bare->_get_pool(), nullptr);
  bare->getProgressInfo(host, port, detail, &remaining, &done);
  EXPECT_STREQ(host, "");
  EXPECT_STREQ(port, "");
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(done, 0);
}

TEST_F(ScopeTest, TheOptionsTextPairsTheParametersAndRefusesTheSeparator) {
  const std::string many = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "=v ";
    return text;
  }();
  // Words are split at blanks and tabs, and each is cut at its first =, so t=x=y gives t and x=y.
  // A word without = is dropped. In "a=1  b = x" the lone = is a pair with an empty name and
  // value, which gives "| ". A tab right after = is skipped, but a blank there ends the value. A
  // word that contains | is dropped whole, as it could not be told from the separator.
  const struct {
    const char* parms;
    std::string options;
  } cases[] = {
      {"a=1 b=2", "a|1 b|2 "},
      {"x y", ""},
      {"k=v w", "k|v "},
      {"a=1  b = x", "a|1 | "},
      {"  \tlead=\tx", "lead|x "},
      {"lead= spaced", "lead| "},
      {"", ""},
      {nullptr, ""},
      {"p=a|b q=1 r|s=2", "q|1 "},
      {"t=x=y", "t|x=y "},
  };
  for (const auto& c : cases) {
    QZBuildScope* scope = newScope(w1_, c.parms);
    // The text is a new array that the caller releases with delete[].
    const std::unique_ptr<char[]> options(scope->formatOptionsStringForPacket());
    EXPECT_EQ(std::string(options.get()), c.options) << (c.parms ? c.parms : "null");
    delete scope;
  }
  QZBuildScope* scope = newScope(w1_, many.c_str());
  const std::unique_ptr<char[]> options(scope->formatOptionsStringForPacket());
  const std::string text(options.get());
  EXPECT_LT(text.size(), kReqProcessorOptionsSize);
  // The text must not stop early either. key0 to key9 take 7 characters each and key10 to key32
  // take 8, together 70 + 184 = 254; one more pair would make 262, over the 260 that the field
  // keeps.
  EXPECT_GT(text.size(), kReqProcessorOptionsSize - 12);
  EXPECT_EQ(text.substr(text.size() - 2), "v ") << "the text ends with a whole pair";
  std::string leftOut;
  EXPECT_EQ(packetOptionsOf(many.c_str(), &leftOut), text);
  // What is left out keeps the form of the input, with = and not |.
  EXPECT_EQ(leftOut.substr(0, 8), "key33=v ") << "the rest from the first that does not fit";
  // A refused word doesn't end the packing: q=1 after it is still taken, and both refused words
  // are handed back.
  packetOptionsOf("p=a|b q=1 r|s=2", &leftOut);
  EXPECT_EQ(leftOut, "p=a|b r|s=2 ");
  // leftOut still holds the last result and must be emptied when everything fits.
  packetOptionsOf("q=1", &leftOut);
  EXPECT_EQ(leftOut, "");
}

TEST_F(ScopeTest, TextsSkipTheirLeadingBlanksAndTabs) {
  char text[] = " \t \tword \t";
  EXPECT_STREQ(skipWhiteSpace(text), "word \t");
  char none[] = "";
  // The result points into the given text and is not a copy, so an empty text gives back the same
  // pointer.
  EXPECT_EQ(skipWhiteSpace(none), none);
}

TEST_F(ScopeTest, AScopeGoesWithItsEntriesAndTheContentsOfItsTemporaries) {
  QZBuildScope* scope = newScope(w1_);
  for (KYPart* part : {object_, app_}) {
    part->setTemporaryFlag("yes");
    auto* version = static_cast<QZCVersion*>(part->latestVersion(nullptr));
    version->_set_type("text");
    // The length is given as 4, so the terminator is not part of the contents.
    ADObject_sequence contents = {4, const_cast<char*>("data")};
    version->_set_bulkData(&contents);
    // Makes sure there are contents to lose, or the null found after the delete would prove
    // nothing.
    ASSERT_NE(version->_get_pBulk(), nullptr);
  }
  os_set& outputs = ky_build_test::transientSetOf({object_, app_});
  // Tells the scope which outputs to look at when it is deleted; of these it empties the temporary
  // ones.
  scope->addOutputObjectSet(outputs);
  delete &outputs;
  for (QZBuildEvent* event : {compile_, link_}) scope->addScopeEvent(event, 0);
  ASSERT_EQ(scope->startQZBuildScope(), 0);
  ASSERT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 2u);

  delete scope;
  EXPECT_EQ(QZBuildDictionary::get_classExtent()->cardinality(), 0u);
  EXPECT_EQ(QZBuildScope::get_classExtent()->cardinality(), 0u);
  // The queue and the work area each list the scope, and neither may keep a pointer to it after
  // the delete.
  EXPECT_TRUE(QZBJobQ::getJobQ()->_get_osrelBuildScopeList().empty());
  EXPECT_TRUE(w1_->_get_osrelBuildScopes().empty());
  auto contents = [](KYPart* part) {
    return static_cast<QZCVersion*>(part->latestVersion(nullptr))->_get_pBulk();
  };
  EXPECT_EQ(contents(object_), nullptr);
  EXPECT_NE(contents(app_), nullptr) << "the requested part keeps its contents";
  EXPECT_TRUE(ky_test::commits());
}

TEST_F(ScopeTest, TheTextHashIsTheCrcOfItsBytes) {
  // The values fit a CRC-32 with the polynomial 0x04C11DB7, high bit first, that starts at 0 and
  // isn't inverted at the end: the single byte 1 gives the polynomial itself and an empty text
  // gives 0.
  const struct {
    const char* text;
    unsigned long hash;
  } cases[] = {{"123456789", 0x89A1897Fu}, {"", 0}, {"\x01", 0x04C11DB7u}};
  for (const auto& c : cases) EXPECT_EQ(hash_da(c.text), c.hash) << c.text;

  OIDHashTable table;
  // first and again are equal in value but distinct objects, and other differs in its second
  // number.
  const OIDtype first(7, 0, 1, 0), again(7, 0, 1, 0), other(7, 1, 1, 0);
  // The table stores the pointer it is given and returns 1, so the test doesn't delete that
  // object.
  EXPECT_EQ(table.add(new OIDtype(first)), 1);
  auto* second = new OIDtype(other);
  EXPECT_EQ(table.add(second), 1);
  auto* duplicate = new OIDtype(again);
  // An equal value is already there, so nothing is stored and the caller still has to delete the
  // object.
  EXPECT_EQ(table.add(duplicate), 0);
  delete duplicate;
  EXPECT_NE(table.findByValue(const_cast<OIDtype*>(&again)), nullptr);
  EXPECT_EQ(table.findByValue(const_cast<OIDtype*>(&other)), second);
  // The hash is taken over the identifier's text form, so equal values give equal hashes.
  EXPECT_EQ(table.hashOf(const_cast<OIDtype*>(&first)), hash_da(first.asString()));
}

}  // namespace
}  // namespace parts_test
