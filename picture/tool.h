// The ziduriz-picture command line: `import` turns a PNG, JPEG or GIF image into BASENAME.dat
// and BASENAME.pal for the demonstration, `export` turns a picture back into a PNG.
//
// RunPictureTool takes the arguments after the program's name, writes --help to `out`
// and, on failure, one line to `err`, and returns the exit status (0, or a sysexits.h
// number: 64 usage, 65 bad data, 66 no input, 70 internal, 71 out of memory, 73 cannot
// create, 74 I/O).
#ifndef ZIDURIZ_PICTURE_TOOL_H
#define ZIDURIZ_PICTURE_TOOL_H

#include <ostream>
#include <string>
#include <vector>

int RunPictureTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

#endif  // ZIDURIZ_PICTURE_TOOL_H
