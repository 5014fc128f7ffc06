// The one place where the backends are chosen, from the host options, at start-up.
//
// MakeBackends returns the display backend first and the recorder (if --record was
// given) after it. It throws BackendError with a sysexits.h status when the display
// named is unknown (kExitUsage) or not reachable (kExitUnavailable), or when the
// recording cannot be created (kExitCantCreate).
#ifndef ZIDURIZ_HOST_BACKENDS_SELECT_H
#define ZIDURIZ_HOST_BACKENDS_SELECT_H

#include <memory>
#include <vector>

#include "host/backend.h"
#include "host/options.h"

std::vector<std::unique_ptr<Backend>> MakeBackends(const HostOptions& options);

#endif  // ZIDURIZ_HOST_BACKENDS_SELECT_H
