// Build time stamps: the clock, the two text forms, comparison and the distance in minutes.
#include "qzbtstamp.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <random>

#include "trace_values.h"
#include "ulvane/system.h"
#include "ulvane/trace.h"

using ky_trace::address;

// The two text forms, as the formatting functions write them.
#define KY_DISPLAY_FORMAT \
  "%04" PRIu32 "/%02" PRIu32 "/%02" PRIu32 " %02" PRIu32 ":%02" PRIu32 ":%02" PRIu32
#define KY_PACKED_FORMAT \
  "%" PRIu32 "%02" PRIu32 "%02" PRIu32 "%02" PRIu32 "%02" PRIu32 "%02" PRIu32 "%010" PRIu32

namespace {

// The seven members in table order.
struct Moment {
  uint32_t year, month, dayOfMonth, hour, min, sec, random;
};

constexpr Moment kUnset = {0, 0, 0, 0, 0, 0, 0};

Moment momentOf(const QZBTimeStamp& stamp) {
  return {stamp._get_year(), stamp._get_month(), stamp._get_dayOfMonth(), stamp._get_hour(),
          stamp._get_min(),  stamp._get_sec(),   stamp._get_random()};
}

// Through the setters, which announce the change of a persistent stamp to the database.
void store(QZBTimeStamp* stamp, const Moment& moment) {
  stamp->_set_year(moment.year);
  stamp->_set_month(moment.month);
  stamp->_set_dayOfMonth(moment.dayOfMonth);
  stamp->_set_hour(moment.hour);
  stamp->_set_min(moment.min);
  stamp->_set_sec(moment.sec);
  stamp->_set_random(moment.random);
}

Moment now() {
  const time_t clock = std::time(nullptr);
  const struct tm* utc = kyGmtime(&clock);
  if (utc == nullptr) return kUnset;
  return {static_cast<uint32_t>(utc->tm_year + 1900),
          static_cast<uint32_t>(utc->tm_mon + 1),
          static_cast<uint32_t>(utc->tm_mday),
          static_cast<uint32_t>(utc->tm_hour),
          static_cast<uint32_t>(utc->tm_min),
          static_cast<uint32_t>(utc->tm_sec),
          ky_stamp::randomPart()};
}

// One field of a text form: exactly width digits, then the separator (none when '\0').
struct Field {
  int width;
  char separator;
};

constexpr Field kDisplayForm[] = {{4, '/'}, {2, '/'}, {2, ' '}, {2, ':'}, {2, ':'}, {2, '\0'}};
constexpr Field kPackedForm[] = {{4, '\0'}, {2, '\0'}, {2, '\0'}, {2, '\0'},
                                 {2, '\0'}, {2, '\0'}, {10, '\0'}};
constexpr size_t kCalendarFields = 6;
constexpr int kFirstYear = 1000;

// The numbers of text read as form; false unless the whole text is exactly that form. The
// runtime's formatted scan would take blanks, signs, shorter fields and trailing text, and
// leave the fields it did not reach undefined.
template <size_t N>
bool readForm(const char* text, const Field (&form)[N], uint64_t (&numbers)[N]) {
  if (text == nullptr) return false;
  for (size_t i = 0; i < N; ++i) {
    uint64_t number = 0;
    for (int digit = 0; digit < form[i].width; ++digit, ++text) {
      if (*text < '0' || *text > '9') return false;
      number = number * 10 + static_cast<uint64_t>(*text - '0');
    }
    numbers[i] = number;
    if (form[i].separator != '\0' && *text++ != form[i].separator) return false;
  }
  return *text == '\0';
}

bool isLeapYear(uint64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint64_t daysInMonth(uint64_t year, uint64_t month) {
  static const uint64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Whether the calendar fields (year to sec) name a moment that the text forms can hold.
bool namesAMoment(const uint64_t* fields) {
  const uint64_t year = fields[0], month = fields[1], day = fields[2];
  return year >= kFirstYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(year, month) && fields[3] < 24 && fields[4] < 60 && fields[5] < 60;
}

Moment calendarMoment(const uint64_t* fields, uint32_t random) {
  return {static_cast<uint32_t>(fields[0]),
          static_cast<uint32_t>(fields[1]),
          static_cast<uint32_t>(fields[2]),
          static_cast<uint32_t>(fields[3]),
          static_cast<uint32_t>(fields[4]),
          static_cast<uint32_t>(fields[5]),
          random};
}

Moment fromDisplayText(const char* text, bool withRandom) {
  uint64_t fields[kCalendarFields];
  if (!readForm(text, kDisplayForm, fields) || !namesAMoment(fields)) return kUnset;
  return calendarMoment(fields, withRandom ? ky_stamp::randomPart() : 0);
}

Moment fromPackedText(const char* text) {
  uint64_t fields[kCalendarFields + 1];
  if (!readForm(text, kPackedForm, fields) || !namesAMoment(fields)) return kUnset;
  const uint64_t random = fields[kCalendarFields];
  if (random > UINT32_MAX) return kUnset;
  return calendarMoment(fields, static_cast<uint32_t>(random));
}

int64_t floorDivide(int64_t numerator, int64_t denominator) {
  const int64_t quotient = numerator / denominator;
  return quotient * denominator > numerator ? quotient - 1 : quotient;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; a month outside
// 1 to 12 carries into the years, as timegm does.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  const int64_t carried = floorDivide(month - 1, 12);
  year += carried;
  month -= carried * 12;
  // Years counted from March, so that the leap day ends the year.
  if (month <= 2) --year;
  const int64_t era = floorDivide(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int64_t secondsOf(const Moment& m) {
  return daysFromCivil(m.year, m.month, m.dayOfMonth) * 86400 + int64_t{m.hour} * 3600 +
         int64_t{m.min} * 60 + m.sec;
}

void traceFields(const char* label, const Moment& m) {
  // As a calendar conversion takes them: years since 1900, months since January.
  KY_TRACE("%s=year:%ld,month:%ld,day:%ld,hour:%ld,min:%ld,sec:%ld", label,
           static_cast<long>(m.year) - 1900, static_cast<long>(m.month) - 1,
           static_cast<long>(m.dayOfMonth), static_cast<long>(m.hour), static_cast<long>(m.min),
           static_cast<long>(m.sec));
}

// Words to seed a generator of the process with. Without an entropy source the clock's
// nanoseconds stand in, which still differ from one process to the next.
std::array<uint32_t, 4> seedWords(pid_t process) {
  try {
    std::random_device device;
    return {device(), device(), device(), static_cast<uint32_t>(process)};
  } catch (const std::exception&) {
    const auto ticks =
        static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32), 0,
            static_cast<uint32_t>(process)};
  }
}

// The generator of each thread needs no lock. A forked child inherits its parent's generator,
// with the parent's state: the child's only thread forgets its seed as the fork returns, so
// that it seeds its own before it draws. Asking for the process each time would cost a system
// call for every stamp.
struct StampGenerator {
  std::mt19937 engine;
  bool seeded = false;
};

thread_local StampGenerator stampGenerator;

void forgetSeedInChild() {
  stampGenerator.seeded = false;
}

}  // namespace

namespace ky_stamp {

uint32_t randomPart() {
  static const int watchingForks = pthread_atfork(nullptr, nullptr, forgetSeedInChild);
  (void)watchingForks;
  StampGenerator& generator = stampGenerator;
  if (!generator.seeded) {
    const std::array<uint32_t, 4> words = seedWords(::getpid());
    std::seed_seq seed(words.begin(), words.end());
    generator.engine.seed(seed);
    generator.seeded = true;
  }
  return static_cast<uint32_t>(generator.engine());
}

}  // namespace ky_stamp

QZBTimeStamp::QZBTimeStamp() {
  store(this, now());
  QZBTimeStampInit();
}

QZBTimeStamp::QZBTimeStamp(const QZBTimeStamp& other) : ADObject() {
  store(this, momentOf(other));
  QZBTimeStampInit();
}

QZBTimeStamp::QZBTimeStamp(const char* text) : QZBTimeStamp(text, static_cast<unsigned short>(1)) {}

QZBTimeStamp::QZBTimeStamp(const char* text, unsigned short withRandom) {
  store(this, fromDisplayText(text, withRandom != 0));
  QZBTimeStampInit();
}

QZBTimeStamp::QZBTimeStamp(const char* text, const char*) {
  store(this, fromPackedText(text));
  QZBTimeStampInit();
}

QZBTimeStamp& QZBTimeStamp::operator=(const QZBTimeStamp& other) {
  if (this != &other) store(this, momentOf(other));
  return *this;
}

long QZBTimeStamp::operator==(const QZBTimeStamp& other) const {
  const bool same = year == other.year && month == other.month && dayOfMonth == other.dayOfMonth &&
                    hour == other.hour && min == other.min && sec == other.sec &&
                    random == other.random;
  return same ? 1 : 0;
}

long QZBTimeStamp::operator!=(const QZBTimeStamp& other) const {
  return *this == other ? 0 : 1;
}

void QZBTimeStamp::updateTimeStamp() {
  store(this, now());
}

void QZBTimeStamp::zeroTimeStamp() {
  store(this, kUnset);
}

void QZBTimeStamp::show() const {
  std::cout << year << "-" << month << "-" << dayOfMonth << "." << hour << "." << min << "." << sec
            << "." << random << std::endl;
}

void QZBTimeStamp::showToBuffer(char* buffer) const {
  if (buffer == nullptr) return;
  // Members stored out of their ranges would make a longer text: it is cut, never overrun.
  std::snprintf(buffer, kTimeStampDisplaySize, KY_DISPLAY_FORMAT, year, month, dayOfMonth, hour,
                min, sec);
}

void QZBTimeStamp::showLocalTimeToBuffer(char* buffer) {
  if (buffer == nullptr) return;
  const time_t clock = std::time(nullptr);
  struct tm local;
  if (localtime_r(&clock, &local) == nullptr) {
    std::snprintf(buffer, kTimeStampDisplaySize, "0000/00/00 00:00:00");
    return;
  }
  std::snprintf(buffer, kTimeStampDisplaySize, KY_DISPLAY_FORMAT,
                static_cast<uint32_t>(local.tm_year + 1900),
                static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday),
                static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                static_cast<uint32_t>(local.tm_sec));
}

char* QZBTimeStamp::asString() const {
  // 24 characters for a four-digit year; members out of their ranges get the room they need.
  const int length =
      std::snprintf(nullptr, 0, KY_PACKED_FORMAT, year, month, dayOfMonth, hour, min, sec, random);
  char* text = new char[length + 1];
  std::snprintf(text, static_cast<size_t>(length) + 1, KY_PACKED_FORMAT, year, month, dayOfMonth,
                hour, min, sec, random);
  return text;
}

unsigned long QZBTimeStamp::diff(const QZBTimeStamp& other) const {
  KY_TRACE("QZBTimeStamp::diff(0x%08" PRIxPTR ")", address(&other));
  const Moment mine = momentOf(*this);
  const Moment theirs = momentOf(other);
  traceFields("This", mine);
  traceFields("TS2", theirs);
  const int64_t first = secondsOf(mine);
  const int64_t second = secondsOf(theirs);
  const int64_t seconds = first >= second ? first - second : second - first;
  if (first >= second) {
    KY_TRACE("Time1 is greater by %ld seconds", static_cast<long>(seconds));
  } else {
    KY_TRACE("Time2 is greater by %ld seconds", static_cast<long>(seconds));
  }
  KY_TRACE("leaving diff()");
  return static_cast<unsigned long>(seconds / 60);
}
