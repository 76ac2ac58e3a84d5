// The user lookups under failures of the object database: what leaves them, what they answer,
// and what the server's result globals and message 1861 say.
#include <string>

#include "draxin/error.h"
#include "draxin/server_state.h"
#include "objectstore/exceptions.h"
#include "tavrix_test.h"
#include "user.h"

namespace {

using namespace tavrix_test;

enum class Failure { kRestartable, kInternal, kGeneral, kTooManyRetries };

// The probe is a plain function without arguments, so the kind of failure to raise is handed to it
// through this variable.
Failure injected = Failure::kGeneral;

// Each kind is thrown as its own class with its own text. The class decides which way the lookup
// takes, and the text shows whether the original report reaches message 1861.
void raiseInjected() {
  switch (injected) {
    case Failure::kRestartable:
      throw err_restartable("lost a conflict");
    case Failure::kInternal:
      throw err_internal("heap damaged");
    case Failure::kGeneral:
      throw err_objectstore("disk unreadable");
    case Failure::kTooManyRetries:
      throw err_too_many_retries("retried too often");
  }
}

// Gives user "ann" a host entry for "alpha", enough for both lookups to succeed. The result
// globals, the error log and the probe outlive a single test, so they are reset around each one.
class LoginFailuresTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    user_ = make<QZCUser>();
    user_->_set_login("ann");
    QZCHost* host = make<QZCHost>();
    host->_set_name("alpha");
    host->_set_login("ann");
    host->_set_loginType("TCPIP");
    host->_set_osrelUserId(user_);
    _g_rc = _g_ret = _g_abort_trans = 0;
    draxinClearErrorLog();
  }
  void TearDown() override {
    // The probe is removed before the base class cleans up, so no lookup after this test can raise
    // the injected failure.
    ky_user::setFailureProbe(nullptr);
    _g_rc = _g_ret = _g_abort_trans = 0;
    FamilyTest::TearDown();
  }

  void inject(Failure failure) {
    injected = failure;
    ky_user::setFailureProbe(raiseInjected);
  }

  bool globalsSet() const { return _g_rc == 1 && _g_ret == 1 && _g_abort_trans == 1; }
  bool globalsClear() const { return _g_rc == 0 && _g_ret == 0 && _g_abort_trans == 0; }

  // The one report of message 1861 with its arguments, the last one the report text.
  bool reported1861(const char* report) const {
    const std::vector<std::string>& log = draxinErrorLog();
    // Exactly one entry is required, so a failure reported twice counts as wrong, and the log has
    // to be cleared between two checked calls.
    if (log.size() != 1) return false;
    const std::string& text = log.front();
    return text.find("qzcuser") != std::string::npos &&
           text.find("__FUNCTION__") != std::string::npos && text.find(report) != std::string::npos;
  }

  QZCUser* user_ = nullptr;
};

TEST_F(LoginFailuresTest, WithoutFailuresNothingIsReported) {
  EXPECT_EQ(QZCUser::getByLogin("ann"), user_);
  EXPECT_EQ(QZCUser::getByLogin("bob"), nullptr);
  EXPECT_EQ(user_->isHostAuthorized("ann", "alpha", nullptr), 1);
  EXPECT_TRUE(globalsClear());
  EXPECT_TRUE(draxinErrorLog().empty());
}

TEST_F(LoginFailuresTest, ARestartableFailureLeavesForcedRestartableUnreported) {
  inject(Failure::kRestartable);
  // The first pass runs getByLogin and the second isHostAuthorized, so one handler checks both
  // lookups.
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) {
        QZCUser::getByLogin("ann");
      } else {
        user_->isHostAuthorized("ann", "alpha", nullptr);
      }
      ADD_FAILURE() << "no exception left call " << call;
    } catch (const err_restartable& failure) {
      // The caller gets a new text and not "lost a conflict", while the class stays restartable so
      // that the transaction can be retried. Globals and log stay untouched.
      EXPECT_STREQ(failure.get_report(), "Forced restartable");
    }
  }
  EXPECT_TRUE(globalsClear());
  EXPECT_TRUE(draxinErrorLog().empty());
}

TEST_F(LoginFailuresTest, AnInternalFailureIsReportedAndLeavesAsErrorInternal) {
  inject(Failure::kInternal);
  try {
    QZCUser::getByLogin("ann");
    ADD_FAILURE() << "no exception left getByLogin";
  } catch (const err_internal& failure) {
    // The exception carries a general text; the original "heap damaged" goes only into the
    // message.
    EXPECT_STREQ(failure.get_report(), "Error internal");
  }
  EXPECT_TRUE(globalsSet());
  EXPECT_TRUE(reported1861("heap damaged")) << ::testing::PrintToString(draxinErrorLog());

  draxinClearErrorLog();
  EXPECT_THROW(user_->isHostAuthorized("ann", "alpha", nullptr), err_internal);
  EXPECT_TRUE(reported1861("heap damaged"));
}

TEST_F(LoginFailuresTest, AnyOtherFailureIsReportedAndAnsweredAsNotFound) {
  // Failures of these kinds do not leave the lookups: getByLogin answers null and isHostAuthorized
  // 0, just as for an unknown user. Only the globals and the message tell the two cases apart.
  for (Failure failure : {Failure::kGeneral, Failure::kTooManyRetries}) {
    const char* report = failure == Failure::kGeneral ? "disk unreadable" : "retried too often";
    inject(failure);
    _g_rc = _g_ret = _g_abort_trans = 0;
    draxinClearErrorLog();
    EXPECT_EQ(QZCUser::getByLogin("ann"), nullptr);
    EXPECT_TRUE(globalsSet());
    EXPECT_TRUE(reported1861(report)) << ::testing::PrintToString(draxinErrorLog());

    _g_rc = _g_ret = _g_abort_trans = 0;
    draxinClearErrorLog();
    EXPECT_EQ(user_->isHostAuthorized("ann", "alpha", nullptr), 0);
    EXPECT_TRUE(globalsSet());
    EXPECT_TRUE(reported1861(report));
  }
  // With the probe gone the same lookup succeeds again, so a failure leaves nothing behind that
  // spoils later calls.
  ky_user::setFailureProbe(nullptr);
  EXPECT_EQ(QZCUser::getByLogin("ann"), user_);
}

}  // namespace
