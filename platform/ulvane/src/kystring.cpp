/*
 * Wraps a std::string behind C-style text operators that take a null pointer as empty text. The
 * binary plus operators copy the left side and reuse the appending ones, leaving both operands
 * unchanged.
 */
#include "ulvane/kystring.h"

#include <cstring>

KYString::KYString(const char* text) : text_(text ? text : "") {}

KYString& KYString::operator=(const char* text) {
  text_ = text ? text : "";
  return *this;
}

KYString& KYString::operator+=(const char* text) {
  if (text) text_ += text;
  return *this;
}

KYString& KYString::operator+=(const KYString& other) {
  text_ += other.text_;
  return *this;
}

KYString KYString::operator+(const char* text) const {
  KYString sum(*this);
  sum += text;
  return sum;
}

KYString KYString::operator+(const KYString& other) const {
  KYString sum(*this);
  sum += other;
  return sum;
}

// The pointer leads into the string's own storage: it goes stale when the text changes, and writes
// must stay within the current length.
KYString::operator char*() {
  return &text_[0];
}

KYString::operator const char*() const {
  return text_.c_str();
}

bool KYString::operator==(const char* text) const {
  return text_ == (text ? text : "");
}

bool KYString::operator!=(const char* text) const {
  return !(*this == text);
}
