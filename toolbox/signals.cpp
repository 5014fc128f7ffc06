#include "toolbox/signals.h"

#include <csignal>

namespace {
SignalHook installed;
}  // namespace

void SetSignalHook(SignalHook hook) {
  installed = hook;
}

bool SignalPending() {
  return installed.pending != nullptr && installed.pending();
}

void ActOnSignal() {
  if (installed.act_now != nullptr) installed.act_now();
}

#if defined(__EMSCRIPTEN__)

// A page has one thread and is never sent a signal.
int WakeSignal() {
  return SIGUSR1;
}
void TakeEndingSignals(void (*)(int)) {}
InterruptibleCall::InterruptibleCall() : slot_(-1) {}
InterruptibleCall::~InterruptibleCall() = default;

#else

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

// --- The threads to wake ------------------------------------------------------------------------

// A slot is free (0), being filled (1), or names a thread inside an InterruptibleCall (2).
// Threads are named by their kernel thread id, which a signal can be sent to safely even once
// the thread is gone (tgkill then finds none, or wakes another thread for nothing).
constexpr int kSlots = 64;
std::atomic<int> slot_state[kSlots];
std::atomic<pid_t> slot_thread[kSlots];
std::atomic<pid_t> main_thread{0};

pid_t ThisThread() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

void Wake(pid_t thread) {
  if (thread != 0) ::syscall(SYS_tgkill, ::getpid(), thread, WakeSignal());
}

void WakeWaiters() {
  Wake(main_thread.load());
  for (int i = 0; i < kSlots; ++i) {
    if (slot_state[i].load(std::memory_order_acquire) == 2) Wake(slot_thread[i].load());
  }
}

void OnWake(int) {}  // its only work is to cut a blocking system call short

// --- The signal thread ------------------------------------------------------------------------

void (*ending_action)(int) = nullptr;
sigset_t ending_signals;

void* TakeSignals(void*) {
  for (;;) {
    // While a signal waits to be acted on, its waiters are woken again and again: one that
    // was woken just before it began to block must not sleep through it.
    const timespec step{0, 50'000'000};
    siginfo_t info{};
    const int signal_number = ::sigtimedwait(&ending_signals, &info, &step);
    if (signal_number > 0) {
      ending_action(signal_number);
      WakeWaiters();
    } else if (SignalPending()) {
      WakeWaiters();
    }
  }
}

}  // namespace

int WakeSignal() {
  return SIGRTMIN;
}

void TakeEndingSignals(void (*on_signal)(int signal_number)) {
  ending_action = on_signal;
  main_thread = ThisThread();

  struct sigaction wake {};
  wake.sa_handler = OnWake;  // no SA_RESTART: the call it interrupts returns EINTR
  sigemptyset(&wake.sa_mask);
  sigaction(WakeSignal(), &wake, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  sigemptyset(&ending_signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    if (before.sa_handler != SIG_IGN) sigaddset(&ending_signals, signal_number);
  }
  // Blocked here, and so in every thread started from now on. The signal thread needs little
  // stack: a small one leaves room where memory is short (a limit on address space).
  pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
  // The signal thread itself takes no other signal: the program's handlers (a stop, a
  // resize, a crash) run in the threads they always ran in.
  sigset_t all_but_faults;
  sigfillset(&all_but_faults);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
    sigdelset(&all_but_faults, fault);
  sigset_t program_mask;
  pthread_sigmask(SIG_BLOCK, &all_but_faults, &program_mask);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, TakeSignals, nullptr);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
  if (error != 0) {
    // No thread to be had: the signals are handled where they land, as plain handlers.
    struct sigaction handler {};
    handler.sa_handler = ending_action;
    sigemptyset(&handler.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&ending_signals, signal_number) == 1)
        sigaction(signal_number, &handler, nullptr);
    }
    pthread_sigmask(SIG_UNBLOCK, &ending_signals, nullptr);
  }
}

InterruptibleCall::InterruptibleCall() : slot_(-1) {
  for (int i = 0; i < kSlots; ++i) {
    int free = 0;
    if (slot_state[i].compare_exchange_strong(free, 1)) {
      slot_thread[i] = ThisThread();
      slot_state[i].store(2, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
  // All slots taken: this call is not cut short by a signal, as it would not have been
  // before; a signal still ends the program at its next check.
}

InterruptibleCall::~InterruptibleCall() {
  if (slot_ >= 0) slot_state[slot_].store(0, std::memory_order_release);
}

#endif
