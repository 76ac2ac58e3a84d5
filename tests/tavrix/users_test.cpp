// Users found by login and by an identifier numbered under them, the active test, the host
// test, access rights searched by component and user, and the context library's user lookup.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "brisel/context.h"
#include "brisel/copies.h"
#include "draxin/error.h"
#include "draxin/server_state.h"
#include "objectstore/exceptions.h"
#include "tavrix_test.h"
#include "trace_values.h"
#include "transfer_records.h"
#include "ulvane/trace.h"
#include "user.h"

namespace {

using namespace tavrix_test;

// Sets the login and nothing else; a test that needs a drop date or a password block sets it on
// the returned object.
QZCUser* makeUser(const char* login) {
  QZCUser* user = make<QZCUser>();
  user->_set_login(login);
  return user;
}

// Links the host to its user from the host's side alone. isHostAuthorized then has to find the
// host starting from the user, so the tests depend on the relation being visible from both ends.
QZCHost* addHost(QZCUser* user, const char* name, const char* login, const char* loginType) {
  QZCHost* host = make<QZCHost>();
  host->_set_name(name);
  host->_set_login(login);
  host->_set_loginType(loginType);
  host->_set_osrelUserId(user);
  return host;
}

// Sets both relations from the access row's side; the row then counts among the component's
// accesses. A null type is allowed and makes a right that only a search without a type returns.
QZCAccess* grant(QZCUser* user, QZCComp* comp, const char* name, const char* type) {
  QZCAccess* access = make<QZCAccess>();
  access->_set_authorityName(name);
  access->_set_authorityType(type);
  access->_set_osrelUserId(user);
  access->_set_osrelCompId(comp);
  return access;
}

// family_, which names the trace file below, comes from the base fixture.
class UsersTest : public FamilyTest {};

// The third user is given no login, and neither the empty nor the null search text may find it.
// Parts of a login, other case and trailing spaces do not match either.
TEST_F(UsersTest, AUserIsFoundByItsExactLogin) {
  QZCUser* ann = makeUser("ann");
  makeUser("bob");
  make<QZCUser>();
  EXPECT_EQ(QZCUser::getByLogin("ann"), ann);
  for (const char* login : {"an", "ANN", "ann ", "", "carl"}) {
    EXPECT_EQ(QZCUser::getByLogin(login), nullptr) << login;
  }
  EXPECT_EQ(QZCUser::getByLogin(nullptr), nullptr);
  // A rename must take effect for lookups at once, before the commit: the old login stops matching
  // and the new one leads to the same object.
  ann->_set_login("anne");
  EXPECT_EQ(QZCUser::getByLogin("ann"), nullptr);
  EXPECT_EQ(QZCUser::getByLogin("anne"), ann);
  EXPECT_TRUE(commits());
}

// A dropped user is still found by login: only the tests that grant something look at the drop
// date.
TEST_F(UsersTest, ADroppedUserIsFoundButNotActive) {
  QZCUser* ann = makeUser("ann");
  EXPECT_EQ(ann->isActive(), 1);
  // An empty drop date counts as none, so the user stays active.
  ann->_set_dropDate("");
  EXPECT_EQ(ann->isActive(), 1);
  ann->_set_dropDate("Sat Dec 19 08:00:00 2026\n");
  EXPECT_EQ(ann->isActive(), 0);
  EXPECT_EQ(QZCUser::getByLogin("ann"), ann);
  EXPECT_TRUE(commits());
}

// Name, login and type have to match on the same host row. "ann2" and "alpha" are both known for
// this user, but on different rows, so together they give 0.
TEST_F(UsersTest, AHostAuthorisesOnlyWhenNameLoginAndTypeMatchOnIt) {
  QZCUser* ann = makeUser("ann");
  addHost(ann, "alpha", "ann1", "TCPIP");
  addHost(ann, "beta", "ann2", "NETBIOS");
  // A row without any texts must neither upset the search nor match a null or empty argument.
  addHost(ann, nullptr, nullptr, nullptr);
  struct Case {
    const char* login;
    const char* host;
    const char* type;
    int authorized;
  };
  // A null type behaves as "TCPIP": it admits ann1 on alpha, whose row has that type, and refuses
  // ann2 on beta, whose row says "NETBIOS". Case matters for host and type alike.
  const Case cases[] = {
      {"ann1", "alpha", "TCPIP", 1},  {"ann1", "alpha", nullptr, 1},
      {"ann2", "beta", "NETBIOS", 1}, {"ann2", "beta", nullptr, 0},
      {"ann1", "beta", "NETBIOS", 0}, {"ann2", "alpha", "TCPIP", 0},
      {"ann1", "gamma", "TCPIP", 0},  {"ann1", "ALPHA", "TCPIP", 0},
      {"ann1", "alpha", "tcpip", 0},  {nullptr, "alpha", "TCPIP", 0},
      {"ann1", nullptr, "TCPIP", 0},  {"", "", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ann->isHostAuthorized(c.login, c.host, c.type), c.authorized)
        << ky_trace::textOr(c.login) << " " << ky_trace::textOr(c.host) << " "
        << ky_trace::textOr(c.type);
  }
  // The drop date overrides a matching host: these arguments gave 1 in the table above.
  ann->_set_dropDate("Sat Dec 19 08:00:00 2026\n");
  EXPECT_EQ(ann->isHostAuthorized("ann1", "alpha", "TCPIP"), 0);
  EXPECT_TRUE(commits());
}

// The identifier keeps the user's oid1 and oid1_family and differs in the second pair only, so the
// lookup has to go by the first pair. The user made first, without a login, shows that the answer
// is not just the first user there is.
TEST_F(UsersTest, AnIdentifierNumberedUnderAUserFindsIt) {
  make<QZCUser>();
  QZCUser* ann = makeUser("ann");
  OIDstructure numbered = *ann->_get_id();
  numbered.oid2 = 17;
  numbered.oid2_family = 3;
  EXPECT_EQ(QZCUser::getInheritedAccess(numbered), ann);
  OIDstructure otherFamily = numbered;
  // The sum is an int and is cast back to 16 bits; even if it wraps from 65535 to 0 it differs
  // from the user's own family. The family therefore takes part in the match, not oid1 alone.
  otherFamily.oid1_family = static_cast<uint16_t>(numbered.oid1_family + 1);
  EXPECT_EQ(QZCUser::getInheritedAccess(otherFamily), nullptr);
  EXPECT_EQ(QZCUser::getInheritedAccess(OIDstructure{0, 0, 0, 0}), nullptr);
  EXPECT_TRUE(commits());
}

// Of the five grants, four are on tools: three of ann's, with the types owner, member and none,
// and one of bob's. The grant on docs and bob's grant must stay out of every result for ann on
// tools.
TEST_F(UsersTest, AccessIsSearchedByComponentAndUserWithAndWithoutAType) {
  QZCUser* ann = makeUser("ann");
  QZCUser* bob = makeUser("bob");
  QZCComp* tools = make<QZCComp>();
  QZCComp* docs = make<QZCComp>();
  QZCAccess* annBuild = grant(ann, tools, "build", "owner");
  QZCAccess* annRead = grant(ann, tools, "read", "member");
  grant(ann, docs, "read", "owner");
  grant(bob, tools, "build", "owner");
  grant(ann, tools, "audit", nullptr);

  std::unique_ptr<os_collection> owner(
      QZCAccess::searchByCompAndUser(tools, *ann->_get_id(), "owner"));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->elements(), std::vector<void*>{annBuild});
  std::unique_ptr<os_collection> member(
      QZCAccess::searchByCompAndUser(tools, *ann->_get_id(), "member"));
  EXPECT_EQ(member->elements(), std::vector<void*>{annRead});
  std::unique_ptr<os_collection> all(
      QZCAccess::searchByCompAndUser(tools, *ann->_get_id(), nullptr));
  // Without a type all of ann's rights on tools count: build, read and audit, the last having no
  // type itself.
  EXPECT_EQ(all->cardinality(), 3u);
  EXPECT_TRUE(all->contains(annBuild) && all->contains(annRead));
  // "own" is only the start of "owner"; types are compared whole.
  std::unique_ptr<os_collection> none(
      QZCAccess::searchByCompAndUser(tools, *ann->_get_id(), "own"));
  EXPECT_TRUE(none->empty());

  // A component without rights gives an empty collection, while a null component or an identifier
  // of no user gives a null pointer. A caller has to check for null before asking whether the
  // result is empty.
  QZCComp* empty = make<QZCComp>();
  std::unique_ptr<os_collection> nothing(
      QZCAccess::searchByCompAndUser(empty, *ann->_get_id(), nullptr));
  ASSERT_NE(nothing, nullptr);
  EXPECT_TRUE(nothing->empty());
  EXPECT_EQ(QZCAccess::searchByCompAndUser(nullptr, *ann->_get_id(), nullptr), nullptr);
  EXPECT_EQ(QZCAccess::searchByCompAndUser(tools, OIDstructure{999999, 0, 0, 0}, nullptr), nullptr);
  // The results are the caller's: deleting one leaves the rows.
  EXPECT_EQ(tools->_get_osrelAccesses().cardinality(), 4u);
  EXPECT_TRUE(commits());
}

// Rights on a component reach its children: the server walks up the tree and searches each
// parent, nearest (lowest rank) first.
TEST_F(UsersTest, AccessIsInheritedThroughTheComponentTree) {
  QZCUser* ann = makeUser("ann");
  QZCComp* root = make<QZCComp>();
  QZCComp* middle = make<QZCComp>();
  QZCComp* leaf = make<QZCComp>();
  // Two rows make the chain root, middle, leaf, each naming one parent and one child.
  for (auto [parent, child] : {std::pair{root, middle}, std::pair{middle, leaf}}) {
    QZCCompMember* row = make<QZCCompMember>();
    row->_set_osrelParentId(parent);
    row->_set_osrelChildId(child);
  }
  QZCAccess* granted = grant(ann, root, "build", "owner");

  // Searches the component itself, then moves to its parent until a right turns up or no parent is
  // left. The limit of ten levels ends the walk even if the tree had a cycle. The result is used
  // without a null check because component and user both exist here.
  auto ownerRightsOn = [&](QZCComp* comp) -> QZCAccess* {
    for (int depth = 0; comp != nullptr && depth < 10; ++depth) {
      std::unique_ptr<os_collection> rows(
          QZCAccess::searchByCompAndUser(comp, *ann->_get_id(), "owner"));
      // The collection is freed on return but the row it pointed to lives on, so the pointer stays
      // usable.
      if (!rows->empty()) return static_cast<QZCAccess*>(rows->first());
      os_list parents;
      comp->QZCGetParentComponents(&parents);
      // Follows one parent per level, which is enough here since no component has more. At the
      // root the list is empty, first() gives null and the loop ends.
      comp = static_cast<QZCComp*>(parents.first());
    }
    return nullptr;
  };
  EXPECT_EQ(ownerRightsOn(leaf), granted);
  EXPECT_EQ(ownerRightsOn(middle), granted);
  // With the right moved from root to middle, leaf still inherits it but root has none: rights go
  // down the tree, not up.
  granted->_set_osrelCompId(middle);
  EXPECT_EQ(ownerRightsOn(leaf), granted);
  EXPECT_EQ(ownerRightsOn(root), nullptr);
  EXPECT_TRUE(commits());
}

// The trace of the test goes to a file of its own while the catcher lives.
class TraceCatcher {
 public:
  explicit TraceCatcher(const std::string& family) : path_(family + ".trace") {
    ::setenv("ULVANE_TRACE", "1", 1);
    ::setenv("ULVANE_TRACE_FILE", path_.c_str(), 1);
    // The variables have to be set before this call, which makes the tracer take them up.
    traceInit();
  }
  ~TraceCatcher() {
    ::unsetenv("ULVANE_TRACE");
    ::unsetenv("ULVANE_TRACE_FILE");
    // Runs after the variables are gone, so that tracing is off again for the tests that follow.
    traceInit();
  }
  // Opens the file anew on each call while the tracer is still at work, so it sees only lines that
  // have already reached the file.
  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

// Stands in for a database failure other than a missing row, thrown from inside a lookup through
// the failure probe.
void failGenerally() {
  throw err_objectstore("disk unreadable");
}

TEST_F(UsersTest, TheLookupsTraceTheirArgumentsAndResults) {
  QZCUser* ann = makeUser("ann");
  addHost(ann, "alpha", "ann1", "TCPIP");
  QZCComp* comp = make<QZCComp>();
  std::string trace;
  {
    TraceCatcher catcher(family_);
    QZCUser::getByLogin("nobody");
    QZCUser::getByLogin("ann");
    ann->isHostAuthorized("ann1", "alpha", nullptr);
    // The caller owns the result, so it is deleted at once; only the trace of the call matters.
    delete QZCAccess::searchByCompAndUser(comp, *ann->_get_id(), nullptr);
    // The probe is set for a single lookup, which catches the exception and traces rc=1 instead of
    // 0.
    ky_user::setFailureProbe(failGenerally);
    QZCUser::getByLogin("ann");
    ky_user::setFailureProbe(nullptr);
    // The forced failure can leave the error globals and the log set; they are cleared before the
    // test goes on to commit.
    _g_rc = _g_ret = _g_abort_trans = 0;
    draxinClearErrorLog();
    trace = catcher.text();
  }
  const std::string oid1 = std::to_string(ann->_get_oid1());
  const std::string expected[] = {
      "QZCUser::getByLogin(nobody)",
      "Exception err_coll_empty thrown in dbgUserGetByLogin",
      "QZCUser::getByLogin:rc=0",
      "QZCUser::getByLogin(ann)",
      "QZCUser::isHostAuthorized :rc=1",
      "QZCAccess::searchByCompAndUser(QZCComp*," + oid1 + ",*NULL*)",
      "Returning from searchByCompAndUser with 0 elements.",
      "QZCUser::getByLogin:rc=1",
  };
  // Each search starts behind the previous find, so the lines must come in this order, though
  // others may stand between them. That ties rc=0 to an early lookup and rc=1 to the one that
  // failed.
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = trace.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << trace;
    at = found + line.size();
  }
  // From the first lookup of ann onwards the empty-collection exception must not appear: neither a
  // hit nor a general failure may be traced as "not found".
  EXPECT_EQ(trace.find("err_coll_empty", trace.find("QZCUser::getByLogin(ann)")),
            std::string::npos);
  EXPECT_TRUE(commits());
}

// The domain library fills the record as the user's reply, without the stored password block.
TEST_F(UsersTest, TheContextLibraryFindsAUserByIdentifier) {
  QZCUser* ann = makeUser("ann");
  // The bytes after the marker and its NUL are what must not reach the caller.
  const char secret[34] = {'*', '\0', 's', 'e', 'c', 'r', 'e', 't'};
  ADObject_sequence block{static_cast<int32_t>(sizeof(secret)), const_cast<char*>(secret)};
  ann->_set_pswBlock(&block);
  auto record = std::make_unique<User>();
  // The filling shows whether a failed call touched the record. After the successful call it also
  // makes the comparison of whole records strict, since a byte left unwritten would still hold
  // 0x5A.
  std::memset(static_cast<void*>(record.get()), 0x5A, sizeof(User));
  const OIDstructure unknown{ann->_get_oid1() + 1000, 0, 0, 0};
  EXPECT_EQ(dbgUserGetById(record.get(), &unknown), 8);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(record.get())[0], 0x5A) << "left as it was";
  EXPECT_EQ(dbgUserGetById(nullptr, ann->_get_id()), 8);
  EXPECT_EQ(dbgUserGetById(record.get(), nullptr), 8);

  EXPECT_EQ(dbgUserGetById(record.get(), ann->_get_id()), 0);
  auto reply = std::make_unique<User>();
  ann->copyToStruct(reply.get());
  EXPECT_EQ(std::memcmp(record.get(), reply.get(), sizeof(User)), 0);
  EXPECT_STREQ(record->login, "ann");
  // The initializer zeroes the other 33 bytes, so the comparison demands the marker and nothing
  // else in the block.
  const char marker[34] = {'*'};
  EXPECT_EQ(std::memcmp(record->pswBlock, marker, sizeof(marker)), 0);
  EXPECT_TRUE(commits());
}

}  // namespace
