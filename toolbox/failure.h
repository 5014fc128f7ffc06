// How a step that can fail reports it, where one line for the user is the whole story: the
// exit status (sysexits.h numbers) and one line that names the file and the reason. A
// default Failure means success.
#ifndef ZIDURIZ_TOOLBOX_FAILURE_H
#define ZIDURIZ_TOOLBOX_FAILURE_H

#include <sysexits.h>

#include <string>

struct Failure {
  int status = EX_OK;
  std::string line;

  bool failed() const { return status != EX_OK; }
};

#endif  // ZIDURIZ_TOOLBOX_FAILURE_H
