// How a step that can fail reports it, where one line for the user is the whole story: the
// exit status (sysexits.h numbers) and one line that names the file and the reason. A
// default Failure means success.
#ifndef ZIDURIZ_TOOLBOX_FAILURE_H
#define ZIDURIZ_TOOLBOX_FAILURE_H

#include <sysexits.h>

#include <string>

// The status of a step cut short by a signal that the program is about to act on (or of a
// step given up on purpose): a failure, but not one to report, since the signal's own end
// follows.
inline constexpr int kInterruptedBySignal = -1;

struct Failure {
  int status = EX_OK;
  std::string line;

  bool failed() const { return status != EX_OK; }
  bool interrupted() const { return status == kInterruptedBySignal; }
};

#endif  // ZIDURIZ_TOOLBOX_FAILURE_H
