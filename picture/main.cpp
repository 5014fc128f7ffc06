// The ziduriz-picture program: makes pictures for ziduriz from PNG, JPEG and GIF images.
#include <iostream>

#include "picture/tool.h"
#include "toolbox/output.h"

int main(int argc, char** argv) {
  HoldStandardDescriptors();
  RemoveOutputsOnSignals();
  return RunPictureTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
