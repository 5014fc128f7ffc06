/*
 * Forwards calls to one stored hook, either pointer of which may be null.
 */
#include "toolbox/signal_hook.h"

namespace {
SignalHook installed;
}  // namespace

void SetSignalHook(SignalHook hook) {
  // Not atomic, so install before concurrent readers exist.
  installed = hook;
}

bool SignalPending() {
  return installed.pending != nullptr && installed.pending();
}

void ActOnSignal() {
  if (installed.act_now != nullptr) installed.act_now();
}
