// The input files of the picture tool: whole files, and BASENAME.dat and .pal. (Its
// outputs go through host/output.h.) Every step returns a Failure (host/failure.h): its
// status and one line naming the file, or success.
#ifndef ZIDURIZ_PICTURE_PICTURE_FILES_H
#define ZIDURIZ_PICTURE_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/failure.h"
#include "picture/picture.h"

// The whole of `path`; a file of more than `max_bytes` is a data error.
Failure ReadWholeFile(const std::string& path, std::size_t max_bytes, std::vector<uint8_t>* bytes);

// BASENAME.dat and BASENAME.pal, which must hold exactly 64,000 and 768 bytes.
Failure ReadPicture(const std::string& basename, Picture* picture);

std::vector<uint8_t> PictureBytes(const Picture& picture);  // BASENAME.dat
std::vector<uint8_t> PaletteBytes(const Picture& picture);  // BASENAME.pal

#endif  // ZIDURIZ_PICTURE_PICTURE_FILES_H
