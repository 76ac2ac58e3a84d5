// The user's record: the User request record makes or changes a user, and the same record
// is its reply and its view. The context library's dbgUserGetById fills it through here.
//
// Many of its fields carry rights: superUser, the password state, failure count and block,
// the drop date. They are applied as the record holds them; the caller checks that whoever
// sends the record may change them (an administrator, or the user for the harmless fields)
// before handing it in.
//
// The stored password block never leaves the database: a reply carries only the marker "*"
// and a NUL, the rest of the field zero, when the user has a block. A request stores a block
// only when its field holds the marker and some byte after it, so a reply sent back as a
// request leaves the stored block as it was.
#include <algorithm>

#include "brisel/copies.h"
#include "brisel/users.h"
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::Rule;

constexpr size_t kBlockWidth = sizeof(User::pswBlock);

struct UserFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    f.text(&R::login, &QZCUser::_get_login, &QZCUser::_set_login);
    f.text(&R::name, &QZCUser::_get_name, &QZCUser::_set_name);
    f.text(&R::superUser, &QZCUser::_get_superUser, &QZCUser::_set_superUser);
    f.text(&R::area, &QZCUser::_get_area, &QZCUser::_set_area);
    f.text(&R::address, &QZCUser::_get_address, &QZCUser::_set_address);
    f.text(&R::addressType, &QZCUser::_get_addressType, &QZCUser::_set_addressType);
    f.text(&R::addDate, &QZCUser::_get_addDate, &QZCUser::_set_addDate);
    f.text(&R::dropDate, &QZCUser::_get_dropDate, &QZCUser::_set_dropDate);
    f.text(&R::lastUpdate, &QZCUser::_get_lastUpdate, &QZCUser::_set_lastUpdate);
    f.text(&R::AuthType, &QZCUser::_get_AuthType, &QZCUser::_set_AuthType);
    f.text(&R::pswStatus, &QZCUser::_get_pswStatus, &QZCUser::_set_pswStatus);
    f.text(&R::pswModifyTime, &QZCUser::_get_pswModifyTime, &QZCUser::_set_pswModifyTime);
    f.text(&R::pswCreateTime, &QZCUser::_get_pswCreateTime, &QZCUser::_set_pswCreateTime);
    f.number(&R::pswFailCount, &QZCUser::_get_pswFailCount, &QZCUser::_set_pswFailCount);
    f.number(&R::crc, &QZCUser::_get_crc, &QZCUser::_set_crc);
  }
};

bool hasBlock(const QZCUser* user) {
  const ADObject_sequence* block = user->_get_pswBlock();
  return block != nullptr && block->length > 0;
}

// The marker and at least one byte of a block after it.
bool carriesBlock(const char (&field)[kBlockWidth]) {
  if (field[0] != '*' || field[1] != '\0') return false;
  return std::any_of(field + 2, field + kBlockWidth, [](char byte) { return byte != '\0'; });
}

int fillUserRecord(QZCUser* user, User* record) {
  user->copyToStruct(record);
  return 0;
}

// The context library fills user records through this library.
struct UserFillerInstallation {
  UserFillerInstallation() { briselSetUserFiller(fillUserRecord); }
  ~UserFillerInstallation() { briselSetUserFiller(nullptr); }
};

const UserFillerInstallation userFillerInstallation;

}  // namespace

QZCUser::QZCUser(User* record) {
  copyFromStruct(record);
  QZCUserInit();
}

// The configurable fields of the record are not read.
void QZCUser::copyFromStruct(User* record) {
  ky_transfer::readFields<UserFields>(this, record);
  if (carriesBlock(record->pswBlock)) {
    ADObject_sequence block{static_cast<int32_t>(kBlockWidth), record->pswBlock};
    _set_pswBlock(&block);
  }
}

void QZCUser::copyToStruct(User* record) {
  ky_transfer::writeRecord<UserFields>("QZCUser::copyToStruct", this, record, [&] {
    if (hasBlock(this)) record->pswBlock[0] = '*';
    copyToConfigStruct(reinterpret_cast<char*>(&record->confFields));
  });
}

void QZCUser::copyToViewStruct(User* record) {
  ky_transfer::writeRecord<UserFields>("QZCUser::copyToViewStruct", this, record, [&] {
    if (hasBlock(this)) record->pswBlock[0] = '*';
    copyToConfigStruct(reinterpret_cast<char*>(&record->confFields));
  });
}
