#include "toolbox/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DosErrorNumber, GivenEachLinuxError_WhenMapped_ThenItGivesItsNumber) {
  const struct {
    int errno_value;
    uint16_t number;
  } rows[] = {
      {ENOENT, 2}, {ENOTDIR, 3},     {EMFILE, 4},    {ENFILE, 4},    {EACCES, 5},
      {EPERM, 5},  {EISDIR, 5},      {ENXIO, 152},   {ENODEV, 152},  {ENOMEDIUM, 152},
      {EIO, 162},  {ENOSPC, ENOSPC}, {EPIPE, EPIPE}, {ELOOP, ELOOP}, {ENAMETOOLONG, ENAMETOOLONG},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DosErrorNumber(row.errno_value), row.number) << std::strerror(row.errno_value);
  }
  for (int i = 0; i < kErrnoTableSize; ++i) {
    EXPECT_EQ(DosErrorNumber(kErrnoTable[i].errno_value), kErrnoTable[i].number);
  }
}

TEST(DosErrorNumber, GivenErrorsWhoseCodesMeanSomethingElse_WhenMapped_ThenTheyAreAGeneralFailure) {
  // Read as an exit status, these codes would pass for a DOS error, a device failure, one of
  // the machine's own statuses (74: the recording failed), an end by a signal (129: SIGHUP)
  // or the break key.
  for (const int errno_value :
       {ESRCH, EINTR, ENETDOWN, ENONET, EREMOTE, EBADMSG, ENOLINK, EKEYREJECTED, EHWPOISON}) {
    EXPECT_EQ(DosErrorNumber(errno_value), kErrorGeneralFailure) << std::strerror(errno_value);
  }
  const auto in_table = [](int errno_value) {
    for (int i = 0; i < kErrnoTableSize; ++i) {
      if (kErrnoTable[i].errno_value == errno_value) return true;
    }
    return false;
  };
  const auto reserved = [](int number) {
    return (number >= 2 && number <= 5) || number == 100 || (number >= 150 && number <= 162) ||
           (number >= 64 && number <= 74) || number > 128;
  };
  for (int errno_value = 1; errno_value < 256; ++errno_value) {
    if (in_table(errno_value)) continue;
    const uint16_t number = DosErrorNumber(errno_value);
    EXPECT_EQ(number, reserved(errno_value) ? kErrorGeneralFailure : errno_value) << errno_value;
  }
}

TEST(Quoted, GivenNames_WhenQuoted_ThenAShellReadsEachBackAndNoneBreaksALine) {
  const struct {
    std::string name;
    std::string quoted;
  } rows[] = {
      {"picture.dat", "'picture.dat'"},
      {"", "''"},
      {"my pic", "'my pic'"},
      {"it's", "'it'\\''s'"},
      {"no\nthere\x1b[31m", "'no'$'\\n''there'$'\\033''[31m'"},
      {"\t\r", "$'\\t\\r'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},       // é: valid UTF-8 prints as it is
      {"bad\xff", "'bad'$'\\377'"},           // a byte of no UTF-8 sequence
      {"c1\xc2\x85", "'c1'$'\\302\\205'"},    // NEL, a control of its own
      {"cut\xe2\x82", "'cut'$'\\342\\202'"},  // a sequence cut short
      {"\x7f", "$'\\177'"},
  };
  for (const auto& row : rows) {
    const std::string quoted = Quoted(row.name);
    EXPECT_EQ(quoted, row.quoted);
    for (const char c : quoted) {
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << row.quoted;
    }
  }
}

}  // namespace
