// The files of the picture tool: reading whole input files, BASENAME.dat and .pal, and
// writing a set of outputs that appear together or not at all.
//
// OutputSet: Claim every output first (before any long work), so that an existing file
// or a folder that cannot take a new one is reported at once; Claim makes the output's
// temporary file beside it. Write and WriteWith fill the temporary files of claimed
// outputs (and only those); Commit renames them all into place. An existing file is
// replaced only when the set was made with `replace`. A set destroyed without a
// successful Commit removes its temporary files, so a failure leaves behind nothing that
// was not there before. Every step returns a Failure (failure.h): its status and one line
// naming the file, or success.
#ifndef ZIDURIZ_PICTURE_PICTURE_FILES_H
#define ZIDURIZ_PICTURE_PICTURE_FILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture/failure.h"
#include "picture/picture.h"

// The whole of `path`; a file of more than `max_bytes` is a data error.
Failure ReadWholeFile(const std::string& path, std::size_t max_bytes, std::vector<uint8_t>* bytes);

// BASENAME.dat and BASENAME.pal, which must hold exactly 64,000 and 768 bytes.
Failure ReadPicture(const std::string& basename, Picture* picture);

std::vector<uint8_t> PictureBytes(const Picture& picture);  // BASENAME.dat
std::vector<uint8_t> PaletteBytes(const Picture& picture);  // BASENAME.pal

class OutputSet {
 public:
  explicit OutputSet(bool replace) : replace_(replace) {}
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();

  Failure Claim(const std::string& path);
  Failure Write(const std::string& path, const std::vector<uint8_t>& bytes);
  // `write` makes the file under the temporary name it is given and returns an empty
  // string, or one line on failure (the PNG writers of host/png/png_writer.h fit).
  Failure WriteWith(const std::string& path,
                    const std::function<std::string(const std::string&)>& write);
  Failure Commit();

 private:
  struct Output {
    std::string path;
    std::string temporary;
  };
  const Output* Find(const std::string& path) const;

  bool replace_;
  std::vector<Output> outputs_;
};

#endif  // ZIDURIZ_PICTURE_PICTURE_FILES_H
