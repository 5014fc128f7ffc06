// Linux errors as the DOS-style error numbers the demonstration's runtime reports, and how
// messages name a file.
//
// DosErrorNumber maps one errno value through a single table. A value the table does not
// list passes through as the operating system's own code, unless that code would read as
// another meaning (a DOS error the table gives, a device failure, one of the machine's own
// exit statuses, an end by signal N as 128 + N, or the break key's 255): such a value becomes 162,
// a general failure of the device. Nothing here fails.
#ifndef ZIDURIZ_TOOLBOX_ERRORS_H
#define ZIDURIZ_TOOLBOX_ERRORS_H

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint16_t kErrorFileNotFound = 2;
inline constexpr uint16_t kErrorPathNotFound = 3;
inline constexpr uint16_t kErrorTooManyOpenFiles = 4;
inline constexpr uint16_t kErrorAccessDenied = 5;
inline constexpr uint16_t kErrorReadPastEnd = 100;
inline constexpr uint16_t kErrorDriveNotReady = 152;   // 150 + critical error 2
inline constexpr uint16_t kErrorGeneralFailure = 162;  // 150 + critical error 12

struct ErrnoMapping {
  int errno_value;
  uint16_t number;
};

// Every errno value that is mapped to a number of its own, in one place.
extern const ErrnoMapping kErrnoTable[];
extern const int kErrnoTableSize;

uint16_t DosErrorNumber(int errno_value);

// A file's name as messages show it, quoted as a shell reads it back: 'name' when every
// character prints (a ' within it as '\''), and a character that does not (a control
// character, a byte that is no part of valid UTF-8) as a $'...' escape between the quoted
// runs, so that no name can break a message's line or send the terminal a control sequence:
// "no", a newline and "there" show as 'no'$'\n''there', an escape character as $'\033'.
std::string Quoted(std::string_view name);

#endif  // ZIDURIZ_TOOLBOX_ERRORS_H
