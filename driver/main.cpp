// The ziduriz program: the emulated PC is assembled and started, then the demonstration
// runs on it.
#include "driver/driver.h"
#include "driver/startup.h"

int main(int argc, char** argv) {
  StartProgram(argc, argv);
  demo::RunProgram();
}
