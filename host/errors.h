// Linux errors as the DOS-style error numbers the demonstration's runtime reports.
//
// DosErrorNumber maps one errno value through a single table; values it does not list
// pass through as the operating system's own code. Nothing here fails.
#ifndef ZIDURIZ_HOST_ERRORS_H
#define ZIDURIZ_HOST_ERRORS_H

#include <cstdint>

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

// Every errno value that is not its own number, in one place.
extern const ErrnoMapping kErrnoTable[];
extern const int kErrnoTableSize;

uint16_t DosErrorNumber(int errno_value);

#endif  // ZIDURIZ_HOST_ERRORS_H
