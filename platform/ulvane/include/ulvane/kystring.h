// A text value.
#ifndef ULVANE_KYSTRING_H_
#define ULVANE_KYSTRING_H_

#include <string>

class KYString {
 public:
  KYString() = default;
  KYString(const char* text);  // a null text gives the empty text
  KYString(const KYString& other) = default;
  ~KYString() = default;

  KYString& operator=(const KYString& other) = default;
  KYString& operator=(const char* text);

  KYString& operator+=(const char* text);
  KYString& operator+=(const KYString& other);
  KYString operator+(const char* text) const;
  KYString operator+(const KYString& other) const;

  // The text stays valid until the value next changes.
  operator char*();
  operator const char*() const;

  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;

 private:
  std::string text_;
};

#endif  // ULVANE_KYSTRING_H_
