// The ziduriz program: the emulated PC is assembled and started, then the demonstration
// runs on it.
#include <new>

#include "driver/driver.h"
#include "host/host_control.h"
#include "program/startup.h"

int main(int argc, char** argv) {
  try {
    StartProgram(argc, argv);
    demo::RunProgram();
  } catch (const std::bad_alloc&) {
    EndOutOfMemory();
  }
}
