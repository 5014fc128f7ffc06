// The input files of the picture tool: the image to import, and BASENAME.dat and .pal. (Its
// outputs go through toolbox/output.h.) Every step returns a Failure (toolbox/failure.h): its
// status and one line naming the file, or success.
#ifndef ZIDURIZ_PICTURE_PICTURE_FILES_H
#define ZIDURIZ_PICTURE_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image_decode.h"
#include "picture/picture.h"
#include "toolbox/failure.h"

// An image to import, read once from its start as a stream: a file, a device or a pipe (also
// /dev/stdin or a shell's <(...)), or "-" for standard input. Nothing is read before the
// decoder asks, so an input without an image's signature is refused after its first bytes.
class ImageInput : public ByteSource {
 public:
  ImageInput() = default;
  ImageInput(const ImageInput&) = delete;
  ImageInput& operator=(const ImageInput&) = delete;
  ~ImageInput() override;

  // 66 when `path` cannot be opened, is a folder, or is standard input and that is a
  // terminal; 65 when it is a regular file of more than `max_bytes`.
  Failure Open(const std::string& path, std::size_t max_bytes);
  std::size_t Read(uint8_t* out, std::size_t count) noexcept override;
  // What ended the reading early, once the decoder is done: 74 a read error, 65 more than
  // `max_bytes`; success when the input simply ended or was not read to its end.
  const Failure& failure() const { return failure_; }
  // The input as messages name it: 'path', or standard input.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  bool own_ = false;  // the descriptor is closed with the object (not standard input)
  std::size_t max_bytes_ = 0;
  std::size_t done_ = 0;
  std::string name_;
  Failure failure_;
};

// BASENAME.dat and BASENAME.pal, which must hold exactly 64,000 and 768 bytes.
Failure ReadPicture(const std::string& basename, Picture* picture);

// The web page's template (page_file.h), whole: 69 when there is none (a build or an
// installation without the web page), 66 or 74 when it cannot be read.
Failure ReadPageTemplate(const std::string& path, std::string* text);

std::vector<uint8_t> PictureBytes(const Picture& picture);  // BASENAME.dat
std::vector<uint8_t> PaletteBytes(const Picture& picture);  // BASENAME.pal

#endif  // ZIDURIZ_PICTURE_PICTURE_FILES_H
