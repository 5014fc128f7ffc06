#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/run_program.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with much else.
#include <X11/Xlib.h>

namespace {

constexpr int kStartTimeoutMs = 10'000;

using Clock = std::chrono::steady_clock;

bool Executable(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The "P6" form that ImageMagick writes for ppm:-.
RgbImage ParsePpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();  // the one white-space character before the pixels
  if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) {
    throw std::runtime_error("import gave no 8-bit PPM picture");
  }
  RgbImage image{width, height, {}};
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  if (!in) throw std::runtime_error("import gave a PPM picture cut short");
  return image;
}

}  // namespace

std::string FindTool(const std::string& program, const std::string& package) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && Executable(candidate)) return candidate;
  }
  throw std::runtime_error(program + " is not installed; the Debian package " + package +
                           " has it (scripts/packages.txt)");
}

RgbImage DecodeImage(const std::string& path) {
  static const std::string convert = FindTool("convert", "imagemagick");
  const ProgramRun run = RunProgram(convert, {path, "-depth", "8", "ppm:-"});
  if (run.status != 0) throw std::runtime_error("convert " + path + " failed: " + run.err);
  return ParsePpm(run.out);
}

XServer::XServer(int width, int height) {
  const std::string xvfb = FindTool("Xvfb", "xvfb");
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Xvfb picks a free display itself and writes its number to -displayfd when it is ready.
    ::close(ready[0]);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
            "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(ready[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd wait_for{ready[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait_for, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not start within " + std::to_string(kStartTimeoutMs) +
                             " ms");
  }
  number.pop_back();
  display_ = ":" + number;
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> XServer::Environment() const {
  return {"DISPLAY=" + display_, "WAYLAND_DISPLAY="};
}

std::string XServer::XDoTool(const std::vector<std::string>& arguments) const {
  static const std::string xdotool = FindTool("xdotool", "xdotool");
  const ProgramRun run = RunProgram(xdotool, arguments, "", Environment());
  if (run.status != 0) {
    std::string words;
    for (const auto& argument : arguments) words += " " + argument;
    throw std::runtime_error("xdotool" + words + " failed: " + run.err);
  }
  return run.out;
}

unsigned long XServer::FindWindow(const std::string& title, int timeout_ms) const {
  static const std::string xdotool = FindTool("xdotool", "xdotool");
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // Exit status 1 only says that no window matched yet.
    const ProgramRun run =
        RunProgram(xdotool, {"search", "--name", "^" + title + "$"}, "", Environment());
    if (run.status == 0 && !run.out.empty()) return std::stoul(run.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return 0;
}

void XServer::WindowSize(unsigned long window, int& width, int& height) const {
  std::istringstream lines(XDoTool({"getwindowgeometry", "--shell", std::to_string(window)}));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
}

void XServer::Resize(unsigned long window, int width, int height) const {
  XDoTool({"windowmove", "--sync", std::to_string(window), "0", "0"});
  XDoTool({"windowsize", "--sync", std::to_string(window), std::to_string(width),
           std::to_string(height)});
}

void XServer::Type(unsigned long window, const std::vector<std::string>& keys) const {
  XDoTool({"windowfocus", "--sync", std::to_string(window)});
  std::vector<std::string> arguments = {"key"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  XDoTool(arguments);
}

RgbImage XServer::Screenshot(unsigned long window) const {
  static const std::string import = FindTool("import", "imagemagick");
  const ProgramRun run = RunProgram(
      import, {"-window", std::to_string(window), "-depth", "8", "ppm:-"}, "", Environment());
  if (run.status != 0) throw std::runtime_error("import failed: " + run.err);
  return ParsePpm(run.out);
}

void XServer::AskToClose(unsigned long window) const {
  ::Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) throw std::runtime_error("cannot connect to " + display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection, window, False, NoEventMask, &event);
  XSync(connection, False);
  XCloseDisplay(connection);
}

MapWatcher::MapWatcher(const std::string& display) {
  connection_ = XOpenDisplay(display.c_str());
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + display);
  XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
  XSync(connection_, False);
}

MapWatcher::~MapWatcher() {
  XCloseDisplay(connection_);
}

int MapWatcher::WindowsShown() {
  XSync(connection_, False);
  while (XPending(connection_) > 0) {
    XEvent event;
    XNextEvent(connection_, &event);
    if (event.type == MapNotify) ++shown_;
  }
  return shown_;
}
