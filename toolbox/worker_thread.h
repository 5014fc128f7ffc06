// Threads that work beside the program's own (a recording's encoders) and leave every signal
// to it: the machine acts on signals in its own thread, and a signal that a worker took
// would not cut short a read the program's thread is blocked in.
//
// StartWorkerThread(function) starts `function` in a thread with the asynchronous signals
// (SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH and the rest) blocked; faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL) still reach the thread that caused them, and so does the
// signal that wakes a thread from an interruptible call (toolbox/signals.h). It throws
// std::system_error as std::thread does when no thread can be started.
#ifndef ZIDURIZ_TOOLBOX_WORKER_THREAD_H
#define ZIDURIZ_TOOLBOX_WORKER_THREAD_H

#include <pthread.h>

#include <csignal>
#include <thread>
#include <utility>

#include "toolbox/signals.h"

template <typename Function>
std::thread StartWorkerThread(Function&& function) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&blocked, fault);
  sigdelset(&blocked, WakeSignal());
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  // The new thread starts with the mask of the one that makes it.
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::forward<Function>(function));
}

#endif  // ZIDURIZ_TOOLBOX_WORKER_THREAD_H
