#include "host/errors.h"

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

uint16_t DosErrorNumber(int errno_value) {
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.number;
  }
  return static_cast<uint16_t>(errno_value);
}
