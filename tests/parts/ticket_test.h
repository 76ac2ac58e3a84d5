// What the suites of build tickets share: the scope graph's five events planned, started and
// queued for app, with one builder for all of them, and two servers of its pool.
#ifndef KY_TESTS_PARTS_TICKET_TEST_H_
#define KY_TESTS_PARTS_TICKET_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include "qzbevinf.h"
#include "qzbscope.h"
#include "scope_test.h"

namespace parts_test {

class TicketTest : public ScopeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The ticket that the server gets next; null when none is ready for it.
  std::unique_ptr<QZBuildEventInfo> ticketFor(QZBServerInfo& server);
  // The event of the ticket.
  QZBuildEvent* ticketEvent(const QZBuildEventInfo& ticket);
  // A file of builder messages of the agent, removed again at the end of the test.
  std::string messagesFile(const char* text = "compiled\n");

  QZCBuilder* builder_ = nullptr;
  QZBuildScope* scope_ = nullptr;
  QZBServerInfo one_{"pool1", "UnNamed", "linux", "9001"};
  QZBServerInfo two_{"pool1", "UnNamed", "linux", "9002"};
  std::vector<std::string> files_;
};

}  // namespace parts_test

#endif  // KY_TESTS_PARTS_TICKET_TEST_H_
