// The records of access rights, authorities, interests, notifications and hosts.
//
// Access, Authority and Host records carry rights: an access names an authority of a user on
// a component, and a host is what a login is authorised from. These functions apply the
// fields as they stand; the caller checks that whoever sends such a record may grant what it
// holds before handing it in.
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::nameOf;
using ky_transfer::putId;
using ky_transfer::putUser;
using ky_transfer::putText;
using ky_transfer::Rule;

// An access's user is found among the users by oid1 and family, as getById finds one.
QZCUser* inheritedUser(const OIDstructure& id) {
  return QZCUser::getInheritedAccess(id);
}

struct AccessFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kA, &R::osrelCompId, &QZCAccess::_get_osrelCompId, &QZCAccess::_set_osrelCompId);
    f.link(Rule::kA, &R::osrelUserId, &QZCAccess::_get_osrelUserId, &QZCAccess::_set_osrelUserId,
           inheritedUser);
    f.text(&R::authorityName, &QZCAccess::_get_authorityName, &QZCAccess::_set_authorityName);
    f.text(&R::authorityType, &QZCAccess::_get_authorityType, &QZCAccess::_set_authorityType);
  }
};

struct AuthorityFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &QZCAuthority::_get_name, &QZCAuthority::_set_name);
    f.text(&R::action, &QZCAuthority::_get_action, &QZCAuthority::_set_action);
  }
};

struct InterestFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &QZCInterest::_get_name, &QZCInterest::_set_name);
    f.text(&R::action, &QZCInterest::_get_action, &QZCInterest::_set_action);
  }
};

struct NotifyFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kA, &R::osrelCompId, &QZCNotify::_get_osrelCompId, &QZCNotify::_set_osrelCompId);
    f.link(Rule::kA, &R::osrelUserId, &QZCNotify::_get_osrelUserId, &QZCNotify::_set_osrelUserId);
    f.text(&R::interestName, &QZCNotify::_get_interestName, &QZCNotify::_set_interestName);
  }
};

// The stored userId is read by hand: it is a plain identifier, not the relationship.
struct HostFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &QZCHost::_get_name, &QZCHost::_set_name);
    f.text(&R::login, &QZCHost::_get_login, &QZCHost::_set_login);
    f.text(&R::loginType, &QZCHost::_get_loginType, &QZCHost::_set_loginType);
    f.number(&R::address, &QZCHost::_get_address, &QZCHost::_set_address);
  }
};

template <class View>
void putAccessTexts(const QZCAccess* access, View* view) {
  putText(view->componentName, nameOf(access->_get_osrelCompId()));
  putUser(view, access->_get_osrelUserId());
}

// The down and up views of a notification: no component identifier, the user's texts and
// address.
template <class View>
void putNotifyAround(const QZCNotify* notify, View* view) {
  putId(view->osrelUserId, notify->_get_osrelUserId());
  putText(view->interestName, notify->_get_interestName());
  putText(view->componentName, nameOf(notify->_get_osrelCompId()));
  if (const QZCUser* user = notify->_get_osrelUserId()) {
    putText(view->userAddress, user->_get_address());
    putUser(view, user);
  }
}

}  // namespace

// Access rights.

QZCAccess::QZCAccess(Access* record) {
  ky_transfer::constructWithFields<AccessFields, Access>(this, [&] {
    copyFromStruct(record);
    QZCAccessInit();
  });
}

void QZCAccess::copyFromStruct(Access* record) {
  ky_transfer::readFields<AccessFields>(this, record);
}

void QZCAccess::copyToStruct(Access* record) {
  ky_transfer::writeRecord<AccessFields>("QZCAccess::copyToStruct", this, record);
}

void QZCAccess::copyToViewStruct(AccessView* view) {
  ky_transfer::writeRecord<AccessFields>("QZCAccess::copyToViewStruct", this, view,
                                         [&] { putAccessTexts(this, view); });
}

void QZCAccess::copyToDownViewStruct(AccessDownView* view) {
  ky_transfer::writeRecord<AccessFields>("QZCAccess::copyToDownViewStruct", this, view,
                                         [&] { putAccessTexts(this, view); });
}

// Authorities.

QZCAuthority::QZCAuthority(Authority* record) {
  ky_transfer::constructWithFields<AuthorityFields, Authority>(this, [&] {
    copyFromStruct(record);
    QZCAuthorityInit();
  });
}

void QZCAuthority::copyFromStruct(Authority* record) {
  ky_transfer::readFields<AuthorityFields>(this, record);
}

void QZCAuthority::copyToStruct(Authority* record) {
  ky_transfer::writeRecord<AuthorityFields>("QZCAuthority::copyToStruct", this, record);
}

// Interests.

QZCInterest::QZCInterest(Interest* record) {
  ky_transfer::constructWithFields<InterestFields, Interest>(this, [&] {
    copyFromStruct(record);
    QZCInterestInit();
  });
}

void QZCInterest::copyFromStruct(Interest* record) {
  ky_transfer::readFields<InterestFields>(this, record);
}

void QZCInterest::copyToStruct(Interest* record) {
  ky_transfer::writeRecord<InterestFields>("QZCInterest::copyToStruct", this, record);
}

// Notifications.

QZCNotify::QZCNotify(Notify* record) {
  ky_transfer::constructWithFields<NotifyFields, Notify>(this, [&] {
    copyFromStruct(record);
    QZCNotifyInit();
  });
}

void QZCNotify::copyFromStruct(Notify* record) {
  ky_transfer::readFields<NotifyFields>(this, record);
}

void QZCNotify::copyToStruct(Notify* record) {
  ky_transfer::writeRecord<NotifyFields>("QZCNotify::copyToStruct", this, record);
}

void QZCNotify::copyToViewStruct(NotifyView* view) {
  ky_transfer::writeRecord<NotifyFields>("QZCNotify::copyToViewStruct", this, view, [&] {
    putText(view->componentName, nameOf(_get_osrelCompId()));
    if (const QZCUser* user = _get_osrelUserId()) {
      putText(view->userAddress, user->_get_address());
      putUser(view, user);
    }
  });
}

void QZCNotify::copyToDownViewStruct(NotifyDownView* view) {
  KY_WRITER_ENTRY("QZCNotify::copyToDownViewStruct", view);
  ky_transfer::clear(view);
  putNotifyAround(this, view);
  KY_WRITER_EXIT("QZCNotify::copyToDownViewStruct", view);
}

void QZCNotify::copyToUpViewStruct(NotifyUpView* view) {
  KY_WRITER_ENTRY("QZCNotify::copyToUpViewStruct", view);
  ky_transfer::clear(view);
  putNotifyAround(this, view);
  KY_WRITER_EXIT("QZCNotify::copyToUpViewStruct", view);
}

// Hosts.

// The host joins the user its stored userId names, once: later changes of userId leave the
// relationship where it is.
QZCHost::QZCHost(Host* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        _set_osrelUserId(ky_transfer::findById<QZCUser>(*_get_userId()));
        QZCHostInit();
      },
      [&] { _set_osrelUserId(nullptr); });
}

void QZCHost::copyFromStruct(Host* record) {
  _set_userId(&record->userId);
  ky_transfer::readFields<HostFields>(this, record);
}

void QZCHost::copyToStruct(Host* record) {
  ky_transfer::writeRecord<HostFields>("QZCHost::copyToStruct", this, record,
                                       [&] { record->userId = *_get_userId(); });
}

// The view shows the related user, not the stored userId.
void QZCHost::copyToViewStruct(HostView* view) {
  KY_WRITER_ENTRY("QZCHost::copyToViewStruct", view);
  ky_transfer::clear(view);
  putId(view->osrelUserId, _get_osrelUserId());
  putText(view->name, _get_name());
  putText(view->login, _get_login());
  putUser(view, _get_osrelUserId());
  putText(view->loginType, _get_loginType());
  KY_WRITER_EXIT("QZCHost::copyToViewStruct", view);
}
