// Runs a test in a UTF-8 locale with singleByteCP off, and puts both back afterwards.
#ifndef TESTS_ULVANE_UTF8_LOCALE_H_
#define TESTS_ULVANE_UTF8_LOCALE_H_

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "ulvane/mbtext.h"

class Utf8LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLocale_ = setlocale(LC_CTYPE, nullptr);
    savedSingleByte_ = singleByteCP;
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    singleByteCP = 0;
  }
  void TearDown() override {
    setlocale(LC_CTYPE, savedLocale_.c_str());
    singleByteCP = savedSingleByte_;
  }

 private:
  std::string savedLocale_;
  int savedSingleByte_ = 1;
};

#endif  // TESTS_ULVANE_UTF8_LOCALE_H_
