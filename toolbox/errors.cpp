#include "toolbox/errors.h"

#include <cerrno>

const ErrnoMapping kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},  // a name on the way is not a folder
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},  // DOS refused to open a directory as a file
    {ENXIO, kErrorDriveNotReady},  // no device behind the name (a socket, a gone device)
    {ENODEV, kErrorDriveNotReady},
    {ENOMEDIUM, kErrorDriveNotReady},
    {EIO, kErrorGeneralFailure},
};
const int kErrnoTableSize = sizeof(kErrnoTable) / sizeof(kErrnoTable[0]);

namespace {
// Numbers that already say something else: the DOS errors 2 to 5 and 100, the device
// failures 150 to 162, the machine's sysexits.h statuses 64 to 74, the end by signal N
// (128 + N) and the break key's 255.
bool ReadsAsAnotherMeaning(int number) {
  return (number >= 2 && number <= 5) || number == 100 || (number >= 150 && number <= 162) ||
         (number >= 64 && number <= 74) || number > 128;
}
}  // namespace

uint16_t DosErrorNumber(int errno_value) {
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.number;
  }
  if (ReadsAsAnotherMeaning(errno_value)) return kErrorGeneralFailure;
  return static_cast<uint16_t>(errno_value);
}
