// Reads a video file back with FFmpeg's libraries, for the tests of the video recordings:
// every picture decoded, with its time as the file holds it, in RGB and in Y'CbCr.
//
// ReadVideo decodes the whole file; an error (no such file, nothing decodable) is in
// `error`. The pictures come back in RGB (0x00RRGGBB) through the BT.601 matrix that the
// file is tagged with, and, for the lossy codecs, also in Y'CbCr 4:4:4 (the colour brought
// to full size) beside the same conversion of any RGB picture (YuvOf), so that a test can
// compare either way. Given `each`, every picture goes to it as it is decoded instead of
// into `pictures`, for files too large to hold.
#ifndef ZIDURIZ_TESTS_SUPPORT_VIDEO_READER_H
#define ZIDURIZ_TESTS_SUPPORT_VIDEO_READER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VideoPicture {
  int64_t pts = 0;  // in the stream's time base
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> yuv;  // Y, then Cb, then Cr, each width x height; empty for RGB video
};

struct VideoFile {
  std::string error;         // empty when the file was read
  std::string container;     // libavformat's name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm")
  std::string codec;         // "h264", "vp9", "ffv1"
  std::string pixel_format;  // "yuv420p", "yuv444p", "bgr0"
  std::string profile;       // "High", "Profile 1", ...
  std::string colour_space, colour_range, colour_primaries, colour_transfer;
  int width = 0, height = 0;
  int time_base_num = 0, time_base_den = 0;
  int64_t duration_us = 0;  // the container's, when it has one
  std::vector<VideoPicture> pictures;

  // A picture's start in seconds.
  double Seconds(int64_t pts) const {
    return static_cast<double>(pts) * time_base_num / time_base_den;
  }
};

VideoFile ReadVideo(const std::string& path,
                    const std::function<void(const VideoPicture&)>& each = nullptr);

// `rgb` (width x height, 0x00RRGGBB) in Y'CbCr 4:4:4 by the BT.601 matrix, limited range.
std::vector<uint8_t> YuvOf(const std::vector<uint32_t>& rgb, int width, int height);

// The peak signal-to-noise ratio in dB of the mean squared error over all the pictures
// added (the way video tools average it over a file); infinity when every sample is equal.
// RGB pictures count their three colours, Y'CbCr ones their bytes.
class Psnr {
 public:
  void Add(const std::vector<uint32_t>& got, const std::vector<uint32_t>& expected);
  void Add(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected);
  double Db() const;

 private:
  double squared_error_ = 0;
  double samples_ = 0;
};

#endif  // ZIDURIZ_TESTS_SUPPORT_VIDEO_READER_H
