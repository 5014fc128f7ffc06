#include "host/backends/video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string_view>

#include "host/backend.h"
#include "toolbox/errors.h"

namespace {

// What each format is made of.
struct Choice {
  const char* encoder;   // libavcodec's name
  const char* codec;     // for messages
  const char* muxer;     // libavformat's name
  AVPixelFormat pixels;  // what the encoder is handed
};

// H.264 in 4:2:0, the colour kept at half the size each way: what every player, browser
// and video site decodes (4:4:4 H.264 is refused by some browsers' players), though it
// softens this picture's colour edges. VP9 in 4:4:4 (its profile 1), which the browsers
// measured took. FFV1 keeps the RGB pixels themselves.
Choice ChoiceFor(RecordFormat format) {
  switch (format) {
    case RecordFormat::kWebm:
      return {"libvpx-vp9", "VP9", "webm", AV_PIX_FMT_YUV444P};
    case RecordFormat::kMkv:
      return {"ffv1", "FFV1", "matroska", AV_PIX_FMT_BGR0};
    default:
      return {"libx264", "H.264", "mp4", AV_PIX_FMT_YUV420P};
  }
}

// Allocations that the libraries said had failed, on any of their threads: a codec that runs
// out of memory on a thread of its own reports no more than a generic error to the caller.
std::atomic<uint64_t> allocations_failed{0};

bool SaysAllocationFailed(std::string_view text) {
  // libavcodec's "Failed to allocate packet of size N" and strerror(ENOMEM); libvpx's text for
  // VPX_CODEC_MEM_ERROR and its details ("Failed to allocate lag buffers"); x264's own line.
  for (const std::string_view words : {"Failed to allocate", "Cannot allocate memory",
                                       "Memory allocation error", "malloc of size"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

// The libraries' own messages go nowhere but into the last error of the thread that made
// them, for the line that reports a failure; their notes and warnings are not the user's.
thread_local std::string last_library_error;

void KeepErrors(void*, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  if (SaysAllocationFailed(line)) ++allocations_failed;
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' ')) line[--length] = 0;
  if (length > 0) last_library_error = line;
}

// x264 reports an allocation that failed on standard error itself ("x264 [error]: malloc of
// size N failed"), not through the log callback, whichever thread it is on. Its default
// logger writes "x264 [LEVEL]: " in one write and the message in the next: from a write that
// begins so up to the end of its line nothing reaches descriptor 2. Everything else is
// written there at once, unbuffered, as standard error always is. Called with the stream
// locked; it allocates nothing.
class StandardErrorFilter {
 public:
  static ssize_t Write(void* cookie, const char* bytes, std::size_t size) {
    auto& self = *static_cast<StandardErrorFilter*>(cookie);
    std::string_view rest(bytes, size);
    if (!self.dropping_ && rest.starts_with("x264 [")) self.dropping_ = true;
    if (self.dropping_) {
      const std::size_t end = rest.find('\n');
      const std::string_view dropped = rest.substr(0, end);
      const std::size_t room = sizeof self.line_ - self.length_;
      std::memcpy(self.line_ + self.length_, dropped.data(), std::min(room, dropped.size()));
      self.length_ += std::min(room, dropped.size());
      if (end == std::string_view::npos) return static_cast<ssize_t>(size);
      if (SaysAllocationFailed(std::string_view(self.line_, self.length_))) ++allocations_failed;
      self.dropping_ = false;
      self.length_ = 0;
      rest.remove_prefix(end + 1);
    }
    while (!rest.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return -1;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return static_cast<ssize_t>(size);
  }

 private:
  bool dropping_ = false;
  char line_[256] = {};  // the dropped line, as much as fits
  std::size_t length_ = 0;
};

void FilterStandardError() {
  static StandardErrorFilter filter;
  FILE* stream = fopencookie(&filter, "w", {nullptr, StandardErrorFilter::Write, nullptr, nullptr});
  if (stream == nullptr) return;  // x264's lines would show, nothing worse
  std::setvbuf(stream, nullptr, _IONBF, 0);
  std::fflush(stderr);
  stderr = stream;  // the C library's stderr is a variable that may be set
}

std::string Reason(int error) {
  if (!last_library_error.empty()) return last_library_error;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

std::string VersionOf(const char* name, unsigned version) {
  return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
         std::to_string(AV_VERSION_MINOR(version)) + "." +
         std::to_string(AV_VERSION_MICRO(version));
}

constexpr int kIoBytes = 1 << 16;
// A fixed number rather than one a machine chooses: x264's output depends on it, and a file
// should not depend on the machine that made it. Eight made H.264 4.4 times faster than one
// thread for 3.6% more bytes.
constexpr int kEncoderThreads = 8;

// The muxer reads back what it wrote when it moves an MP4's index to the front: a reader of
// the output's own descriptor, at a place of its own.
struct ReadBack {
  int fd;
  int64_t at = 0;
};

int ReadOutput(void* opaque, uint8_t* bytes, int size) {
  auto* back = static_cast<ReadBack*>(opaque);
  ssize_t got = -1;
  do {
    got = ::pread(back->fd, bytes, static_cast<std::size_t>(size), back->at);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  back->at += got;
  return static_cast<int>(got);
}

int64_t FileSize(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : AVERROR(errno);
}

int64_t SeekReadBack(void* opaque, int64_t offset, int whence) {
  auto* back = static_cast<ReadBack*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) return FileSize(back->fd);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      return back->at = offset;
    case SEEK_CUR:
      return back->at += offset;
    case SEEK_END:
      return back->at = FileSize(back->fd) + offset;
    default:
      return AVERROR(EINVAL);
  }
}

void FreeIo(AVIOContext*& io) {
  if (io == nullptr) return;
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace

void QuietVideoLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback(KeepErrors);
    FilterStandardError();
  });
}

std::string VideoLibraryVersions() {
  return std::string("FFmpeg ") + av_version_info() + ": " +
         VersionOf("libavcodec", avcodec_version()) + ", " +
         VersionOf("libavformat", avformat_version()) + ", " +
         VersionOf("libswscale", swscale_version()) + ", " +
         VersionOf("libavutil", avutil_version());
}

struct VideoEncoder::Impl {
  ~Impl() {
    sws_freeContext(convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_free_context(format);
    FreeIo(io);
  }

  // Whether the library call that returned `error` failed because memory ran out. Right
  // after the call, with errno cleared before it: the C library sets ENOMEM at an allocation
  // that fails, also inside a codec that reports only a generic error (x264, libvpx).
  bool RanOutOfMemory(int error) const {
    return error == AVERROR(ENOMEM) || errno == ENOMEM ||
           allocations_failed.load() != allocations_failed_before;
  }

  Failure Fail(const std::string& doing, int error) {
    if (!failure.failed()) {
      failure = RanOutOfMemory(error)
                    ? Failure{kExitOutOfMemory, "out of memory"}
                    : Failure{kExitSoftware, doing + " " + Quoted(path) + ": " + Reason(error)};
    }
    return failure;
  }

  static int Write(void* opaque, uint8_t* bytes, int size) {
    auto& self = *static_cast<Impl*>(opaque);
    if (self.failure.failed()) return AVERROR(EIO);
    if (Failure failure = self.output->Write(self.path, bytes, static_cast<std::size_t>(size));
        failure.failed()) {
      self.failure = std::move(failure);
      return AVERROR(EIO);
    }
    return size;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<Impl*>(opaque)->fd;
    if ((whence & AVSEEK_SIZE) != 0) return FileSize(fd);
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  static int OpenForReading(AVFormatContext* format, AVIOContext** io, const char*, int flags,
                            AVDictionary**) {
    if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);  // no other file is written
    auto* back = new (std::nothrow) ReadBack{static_cast<Impl*>(format->opaque)->fd};
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBytes));
    *io = back != nullptr && buffer != nullptr
              ? avio_alloc_context(buffer, kIoBytes, 0, back, ReadOutput, nullptr, SeekReadBack)
              : nullptr;
    if (*io == nullptr) {
      av_free(buffer);
      delete back;
      return AVERROR(ENOMEM);
    }
    return 0;
  }

  static int CloseReading(AVFormatContext*, AVIOContext* io) {
    delete static_cast<ReadBack*>(io->opaque);
    FreeIo(io);
    return 0;
  }

  Failure Drain() {
    for (;;) {
      errno = 0;
      const int result = avcodec_receive_packet(context, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return {};
      if (result < 0) return Fail("cannot encode the recording", result);
      if (const auto found = durations.find(packet->pts); found != durations.end()) {
        packet->duration = found->second;
        durations.erase(found);
      }
      av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      errno = 0;
      if (const int written = av_interleaved_write_frame(format, packet); written < 0) {
        return failure.failed() ? failure : Fail("cannot write the recording", written);
      }
    }
  }

  VideoSettings settings;
  Choice choice{};
  const AVOutputFormat* muxer = nullptr;
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  SwsContext* convert = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVIOContext* io = nullptr;
  OutputSet* output = nullptr;
  std::string path;
  int fd = -1;
  bool started = false;
  std::map<int64_t, int64_t> durations;  // of the pictures in the encoder, by start
  Failure failure;
  uint64_t allocations_failed_before = allocations_failed.load();
};

namespace {

// What the format needs of the libraries, and whether its codec takes the size; throws as
// the constructor does.
Choice Check(const VideoSettings& settings, const AVOutputFormat*& muxer, const AVCodec*& codec) {
  QuietVideoLibraries();
  Choice choice = ChoiceFor(settings.format);
  const std::string name = RecordFormatName(settings.format);
  muxer = av_guess_format(choice.muxer, nullptr, nullptr);
  if (muxer == nullptr) {
    throw BackendError("the installed libavformat cannot write ." + name + " files",
                       kExitUnavailable);
  }
  if (!settings.encoder.empty()) choice.encoder = settings.encoder.c_str();
  codec = avcodec_find_encoder_by_name(choice.encoder);
  if (codec == nullptr) {
    throw BackendError("the installed libavcodec has no " + std::string(choice.encoder) +
                           " encoder, which ." + name + " recordings (" + choice.codec + ") need",
                       kExitUnavailable);
  }
  if (const std::string refusal = RecordSizeRefusal(settings.format, settings.size);
      !refusal.empty()) {
    throw BackendError(refusal, kExitUsage);
  }
  return choice;
}

}  // namespace

// Measured on the demonstration at 1600 x 1200: quality 75 (crf 18 and 34) is 1.8 and 1.7 dB
// above 35 dB PSNR; each step of 25 costs 1.35 to 1.9 times the bytes.
uint32_t CrfFor(RecordFormat format, uint32_t quality) {
  const double crf = format == RecordFormat::kWebm ? 52 - 0.24 * quality : 33 - quality / 5.0;
  return static_cast<uint32_t>(crf + 0.5);
}

void VideoEncoder::Check(const VideoSettings& settings) {
  const AVOutputFormat* muxer = nullptr;
  const AVCodec* codec = nullptr;
  ::Check(settings, muxer, codec);
}

VideoEncoder::VideoEncoder(const VideoSettings& settings) : impl_(std::make_unique<Impl>()) {
  last_library_error.clear();
  Impl& self = *impl_;
  self.settings = settings;
  self.choice = ::Check(self.settings, self.muxer, self.codec);
  const std::string name = RecordFormatName(settings.format);
  const std::string size = RecordSizeText(settings.size);

  AVCodecContext* context = self.context = avcodec_alloc_context3(self.codec);
  self.frame = av_frame_alloc();
  self.packet = av_packet_alloc();
  if (context == nullptr || self.frame == nullptr || self.packet == nullptr) throw std::bad_alloc();
  context->width = static_cast<int>(settings.size.width);
  context->height = static_cast<int>(settings.size.height);
  context->pix_fmt = self.choice.pixels;
  context->time_base = {1, static_cast<int>(settings.units_per_second)};
  context->framerate = {static_cast<int>(settings.frame_rate), 1};
  context->sample_aspect_ratio = {1, 1};
  context->thread_count = kEncoderThreads;
  // The screen's colours are sRGB. The lossy codecs get them through the BT.601 matrix in
  // the usual limited range, tagged as such: both browsers measured showed that within 3
  // levels, where BT.709 tags came out up to 10 levels off and untagged video worse.
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_IEC61966_2_1;
  if (settings.format == RecordFormat::kMkv) {
    context->gop_size = 1;  // every picture stands alone: any one can be cut out exactly
    context->color_range = AVCOL_RANGE_JPEG;
    context->colorspace = AVCOL_SPC_RGB;
  } else {
    // A key picture every 2 s: seeking, and a stream's fragments, in steps of 2 s.
    context->gop_size = static_cast<int>(2 * settings.frame_rate);
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
  }
  if ((self.muxer->flags & AVFMT_GLOBALHEADER) != 0) {
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  AVDictionary* options = nullptr;
  const std::string crf = std::to_string(CrfFor(settings.format, settings.quality));
  switch (settings.format) {
    case RecordFormat::kMp4:
      // medium: slow saved 3% for 1.5 times the time, veryfast cost 10% and 0.4 dB. What is
      // watched takes ultrafast: 1.3 to 1.8 times as fast as veryfast here, so that a 60 Hz
      // window's pictures at 1600 x 1200 are kept up with, for 1.7 times the bytes.
      av_dict_set(&options, "preset", settings.fast || settings.live ? "ultrafast" : "medium", 0);
      av_dict_set(&options, "crf", crf.c_str(), 0);
      break;
    case RecordFormat::kWebm:
      context->bit_rate = 0;  // constant quality alone
      av_dict_set(&options, "crf", crf.c_str(), 0);
      // good with cpu-used 4: realtime made files 2.2 times larger, cpu-used 2 12% smaller
      // in 1.5 times the time.
      av_dict_set(&options, "deadline", settings.fast ? "realtime" : "good", 0);
      av_dict_set(&options, "cpu-used", settings.fast ? "8" : "4", 0);
      av_dict_set(&options, "row-mt", "1", 0);
      av_dict_set(&options, "tile-columns", "2", 0);
      break;
    default:
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "coder", "range_def", 0);  // 21 to 30% smaller than Golomb-Rice
      av_dict_set(&options, "slices", "16", 0);
      av_dict_set(&options, "slicecrc", "1", 0);  // each slice carries a check of its own
      break;
  }
  errno = 0;
  const int opened = avcodec_open2(context, self.codec, &options);
  const bool out_of_memory = opened < 0 && self.RanOutOfMemory(opened);
  av_dict_free(&options);
  // A codec that ran out of memory says no more than that it cannot be opened.
  if (out_of_memory) throw std::bad_alloc();
  if (opened < 0) {
    throw BackendError("the " + std::string(self.choice.encoder) + " encoder cannot make a " +
                           size + " ." + name + " recording: " + Reason(opened),
                       kExitUsage);
  }
  self.frame->format = context->pix_fmt;
  self.frame->width = context->width;
  self.frame->height = context->height;
  if (av_frame_get_buffer(self.frame, 0) < 0) throw std::bad_alloc();
  if (self.choice.pixels != AV_PIX_FMT_BGR0) {
    // The same size: only the colours change, by the matrix the stream is tagged with.
    self.convert =
        sws_getContext(context->width, context->height, AV_PIX_FMT_BGR0, context->width,
                       context->height, self.choice.pixels,
                       SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (self.convert == nullptr) throw std::bad_alloc();
    sws_setColorspaceDetails(self.convert, sws_getCoefficients(SWS_CS_SMPTE170M), 1,
                             sws_getCoefficients(SWS_CS_SMPTE170M), 0, 0, 1 << 16, 1 << 16);
  }
}

VideoEncoder::~VideoEncoder() = default;

Failure VideoEncoder::Start(OutputSet& output, const std::string& path) {
  Impl& self = *impl_;
  self.output = &output;
  self.path = path;
  self.fd = output.Descriptor(path);
  struct stat status {};
  const bool whole_file = path != "-" && ::fstat(self.fd, &status) == 0 && S_ISREG(status.st_mode);

  if (avformat_alloc_output_context2(&self.format, self.muxer, nullptr, nullptr) < 0) {
    throw std::bad_alloc();
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBytes));
  self.io = buffer != nullptr ? avio_alloc_context(buffer, kIoBytes, 1, &self, nullptr, Impl::Write,
                                                   whole_file ? Impl::Seek : nullptr)
                              : nullptr;
  self.format->url = av_strdup(path.c_str());
  self.stream = avformat_new_stream(self.format, nullptr);
  if (self.io == nullptr) av_free(buffer);
  if (self.io == nullptr || self.format->url == nullptr || self.stream == nullptr) {
    throw std::bad_alloc();
  }
  self.io->seekable = whole_file ? AVIO_SEEKABLE_NORMAL : 0;
  self.format->pb = self.io;
  self.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  self.format->opaque = &self;
  self.format->io_open = Impl::OpenForReading;
  self.format->io_close2 = Impl::CloseReading;
  self.stream->time_base = self.context->time_base;
  // The usual rate, for players that show one (the pictures keep their own times).
  self.stream->avg_frame_rate = self.stream->r_frame_rate = self.context->framerate;
  if (avcodec_parameters_from_context(self.stream->codecpar, self.context) < 0) {
    throw std::bad_alloc();
  }

  AVDictionary* options = nullptr;
  if (self.settings.format == RecordFormat::kMp4) {
    av_dict_set(&options, "movflags",
                whole_file ? "+faststart" : "+frag_keyframe+empty_moov+default_base_moof", 0);
  }
  errno = 0;
  const int written = avformat_write_header(self.format, &options);
  const Failure failed =
      written < 0 && !self.failure.failed() ? self.Fail("cannot start", written) : self.failure;
  av_dict_free(&options);
  if (written < 0) return failed;
  self.started = true;
  return {};
}

Failure VideoEncoder::Add(const uint32_t* rgb, uint64_t start, uint64_t duration) {
  Impl& self = *impl_;
  if (self.failure.failed()) return self.failure;
  errno = 0;
  if (const int ready = av_frame_make_writable(self.frame); ready < 0) {
    return self.Fail("cannot encode the recording", ready);
  }
  const int width = self.context->width, height = self.context->height;
  if (self.convert != nullptr) {
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(rgb)};
    const int strides[1] = {width * 4};
    errno = 0;
    if (const int scaled = sws_scale(self.convert, planes, strides, 0, height, self.frame->data,
                                     self.frame->linesize);
        scaled < 0) {
      return self.Fail("cannot encode the recording", scaled);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      std::memcpy(self.frame->data[0] + std::ptrdiff_t{y} * self.frame->linesize[0],
                  rgb + std::size_t(y) * static_cast<std::size_t>(width),
                  static_cast<std::size_t>(width) * 4);
    }
  }
  self.frame->pts = static_cast<int64_t>(start);
  self.durations[self.frame->pts] = static_cast<int64_t>(duration);
  errno = 0;
  if (const int sent = avcodec_send_frame(self.context, self.frame); sent < 0) {
    return self.Fail("cannot encode the recording", sent);
  }
  return self.Drain();
}

Failure VideoEncoder::End() {
  Impl& self = *impl_;
  if (!self.started || self.failure.failed()) return self.failure;
  errno = 0;
  if (const int sent = avcodec_send_frame(self.context, nullptr); sent < 0) {
    return self.Fail("cannot encode the recording", sent);
  }
  if (const Failure drained = self.Drain(); drained.failed()) return drained;
  errno = 0;
  const int ended = av_write_trailer(self.format);
  if (ended < 0) return self.failure.failed() ? self.failure : self.Fail("cannot complete", ended);
  avio_flush(self.io);
  return self.failure;
}
