/*
 * Decodes a video file into plain pictures and measures how far two sets of samples lie apart.
 * ReadVideo opens the container and a decoder, notes the stream's description, then feeds packets
 * in and passes the frames that come out to Keep, which converts them. YuvOf sends an RGB picture
 * through the same Converter, so expected and decoded pictures share one matrix and range before
 * Psnr adds up their differences.
 */
#include "tests/support/video_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// FFmpeg's name lookups return null for a value they do not know, and a std::string must not be
// built from null; such a field stays empty.
std::string NameOr(const char* name) {
  return name != nullptr ? name : "";
}

// One conversion by the BT.601 matrix, limited range; `to` is BGR0 (0x00RRGGBB in memory)
// or YUV 4:4:4.
SwsContext* Converter(int width, int height, AVPixelFormat from, AVPixelFormat to) {
  // Input and output have the same size, so scaling affects just the colour planes of subsampled
  // video. The caller frees the context with sws_freeContext.
  SwsContext* context = sws_getContext(width, height, from, width, height, to,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr);
  if (context == nullptr) return nullptr;
  // Below, brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) leaves the
  // levels unchanged.
  const int* bt601 = sws_getCoefficients(SWS_CS_SMPTE170M);
  // RGB is full range, Y'CbCr limited.
  sws_setColorspaceDetails(context, bt601, from == AV_PIX_FMT_BGR0 ? 1 : 0, bt601,
                           to == AV_PIX_FMT_BGR0 ? 1 : 0, 0, 1 << 16, 1 << 16);
  return context;
}

void Keep(const AVFrame* frame, SwsContext* to_rgb, SwsContext* to_yuv, VideoFile& file,
          const std::function<void(const VideoPicture&)>& each) {
  VideoPicture picture;
  picture.pts = frame->best_effort_timestamp;
  const int width = frame->width, height = frame->height;
  picture.rgb.resize(static_cast<std::size_t>(width) * height);
  // On a little-endian machine BGR0 already has the bytes of a 0x00RRGGBB word, so no conversion
  // is needed and `yuv` stays empty. Rows are copied singly because linesize may exceed width * 4.
  if (frame->format == AV_PIX_FMT_BGR0) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(&picture.rgb[static_cast<std::size_t>(y) * width],
                  frame->data[0] + std::ptrdiff_t{y} * frame->linesize[0],
                  static_cast<std::size_t>(width) * 4);
    }
  } else {
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(picture.rgb.data())};
    const int strides[1] = {width * 4};
    sws_scale(to_rgb, frame->data, frame->linesize, 0, height, out, strides);
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    // For 4 x 2 pixels a plane is 8 bytes: Cb starts at 8, Cr at 16, and the buffer holds 24.
    picture.yuv.resize(plane * 3);
    uint8_t* planes[3] = {picture.yuv.data(), picture.yuv.data() + plane,
                          picture.yuv.data() + 2 * plane};
    const int plane_strides[3] = {width, width, width};
    sws_scale(to_yuv, frame->data, frame->linesize, 0, height, planes, plane_strides);
  }
  // The picture is local to this call, so a callback must copy what it wants to keep.
  if (each) {
    each(picture);
  } else {
    file.pictures.push_back(std::move(picture));
  }
}

}  // namespace

VideoFile ReadVideo(const std::string& path, const std::function<void(const VideoPicture&)>& each) {
  VideoFile file;
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  // avformat_open_input frees its context when it fails, so this return has nothing to release.
  if (const int opened = avformat_open_input(&format, path.c_str(), nullptr, nullptr); opened < 0) {
    file.error = "cannot open " + path + ": " + ErrorText(opened);
    return file;
  }
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* to_rgb = nullptr;
  SwsContext* to_yuv = nullptr;
  // The first failure is kept; later ones are often just its consequences.
  const auto fail = [&](const std::string& what) {
    if (file.error.empty()) file.error = what;
  };
  const int stream_index =
      avformat_find_stream_info(format, nullptr) < 0
          ? -1
          : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_index < 0) {
    fail("no video stream in " + path);
  } else {
    const AVStream* stream = format->streams[stream_index];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, parameters) < 0 ||
        avcodec_open2(decoder, codec, nullptr) < 0) {
      fail("cannot decode " + path);
    } else {
      file.container = NameOr(format->iformat->name);
      file.codec = NameOr(codec->name);
      file.pixel_format = NameOr(av_get_pix_fmt_name(decoder->pix_fmt));
      file.profile = NameOr(avcodec_profile_name(parameters->codec_id, parameters->profile));
      file.colour_space = NameOr(av_color_space_name(parameters->color_space));
      file.colour_range = NameOr(av_color_range_name(parameters->color_range));
      file.colour_primaries = NameOr(av_color_primaries_name(parameters->color_primaries));
      file.colour_transfer = NameOr(av_color_transfer_name(parameters->color_trc));
      file.width = parameters->width;
      file.height = parameters->height;
      file.time_base_num = stream->time_base.num;
      file.time_base_den = stream->time_base.den;
      file.duration_us = format->duration;
      if (decoder->pix_fmt != AV_PIX_FMT_BGR0) {
        to_rgb = Converter(file.width, file.height, decoder->pix_fmt, AV_PIX_FMT_BGR0);
        to_yuv = Converter(file.width, file.height, decoder->pix_fmt, AV_PIX_FMT_YUV444P);
      }
      // A packet may yield no frame, one or several, so frames are taken until the decoder wants
      // more input or has ended.
      const auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) Keep(frame, to_rgb, to_yuv, file, each);
      };
      int read = 0;
      while ((read = av_read_frame(format, packet)) >= 0) {
        if (packet->stream_index == stream_index && avcodec_send_packet(decoder, packet) < 0) {
          fail("a packet of " + path + " does not decode");
        }
        av_packet_unref(packet);
        drain();
      }
      // av_read_frame is negative both at the end of the file and on an error; AVERROR_EOF tells
      // them apart.
      if (read != AVERROR_EOF) fail("cannot read " + path + ": " + ErrorText(read));
      // A null packet tells the decoder that the input is over, and it then gives up the frames it
      // held back for reordering. Without this the last pictures could be missing.
      avcodec_send_packet(decoder, nullptr);
      drain();
    }
  }
  // Failed runs come through here too: these calls accept the pointers that are still null.
  sws_freeContext(to_rgb);
  sws_freeContext(to_yuv);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return file;
}

std::vector<uint8_t> YuvOf(const std::vector<uint32_t>& rgb, int width, int height) {
  SwsContext* convert = Converter(width, height, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P);
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  std::vector<uint8_t> yuv(plane * 3);
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(rgb.data())};
  const int in_strides[1] = {width * 4};
  uint8_t* planes[3] = {yuv.data(), yuv.data() + plane, yuv.data() + 2 * plane};
  const int strides[3] = {width, width, width};
  sws_scale(convert, in, in_strides, 0, height, planes, strides);
  sws_freeContext(convert);
  return yuv;
}

// The top byte is ignored. Got 0x102030 against expected 0x102233 differs by 0, -2 and -3, which
// adds 13 to the squared error and 3 to the samples.
void Psnr::Add(const std::vector<uint32_t>& got, const std::vector<uint32_t>& expected) {
  for (std::size_t p = 0; p < got.size() && p < expected.size(); ++p) {
    for (const int shift : {16, 8, 0}) {
      const int difference =
          static_cast<int>(got[p] >> shift & 0xFF) - static_cast<int>(expected[p] >> shift & 0xFF);
      squared_error_ += difference * difference;
    }
  }
  samples_ += 3.0 * static_cast<double>(std::min(got.size(), expected.size()));
}

void Psnr::Add(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected) {
  for (std::size_t p = 0; p < got.size() && p < expected.size(); ++p) {
    const int difference = got[p] - expected[p];
    squared_error_ += difference * difference;
  }
  samples_ += static_cast<double>(std::min(got.size(), expected.size()));
}

// This is 10 * log10(255² / mean squared error): an error of 1 per sample gives about 48.1 dB. The
// early return also covers the case where nothing was added, which would divide zero by zero.
double Psnr::Db() const {
  if (squared_error_ == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * samples_ / squared_error_);
}
