// The ziduriz program: the emulated PC is started, then the demonstration runs on it.
#include "driver/driver.h"
#include "host/host_control.h"

int main(int argc, char** argv) {
  StartHost(argc, argv);
  demo::RunProgram();
}
