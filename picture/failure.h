// How the picture tool's steps report a failure: the exit status (sysexits.h numbers, as
// the ziduriz host uses) and one line for the user that names the file and the reason.
// A default Failure means success.
#ifndef ZIDURIZ_PICTURE_FAILURE_H
#define ZIDURIZ_PICTURE_FAILURE_H

#include <sysexits.h>

#include <string>

struct Failure {
  int status = EX_OK;
  std::string line;

  bool failed() const { return status != EX_OK; }
};

#endif  // ZIDURIZ_PICTURE_FAILURE_H
