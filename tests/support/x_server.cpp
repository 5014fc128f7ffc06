/*
 * Runs an Xvfb server as a child process, acts on its windows, and reads their pictures back as
 * RGB. The XServer constructor returns once the server has reported a display number, and display_
 * then tells xdotool and Xlib where to connect; pid_ stays positive while there is a child to
 * stop. Some calls run xdotool through RunTool under a time limit, others open a Connection that
 * closes when the call ends. TestWindow and MapWatcher keep one connection for their whole life,
 * because their window and their queue of events depend on it. A connection that cannot be opened
 * throws std::runtime_error.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <X11/Xutil.h>

namespace {

// Limits both the wait for Xvfb's display number and the wait in Type for a window to take the
// focus.
constexpr int kStartTimeoutMs = 10'000;

using Clock = std::chrono::steady_clock;

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders usually pass X_OK as well.
bool Executable(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The "P6" form that ImageMagick writes for ppm:- with -depth 8.
RgbImage ParsePpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Exactly one byte is skipped: skipping white space in general would also swallow a first pixel
  // byte of 10 or 32.
  in.get();  // the one white-space character before the pixels
  // A maximum of 255 means one byte per sample, which the size computed below relies on.
  if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0) {
    throw std::runtime_error("convert gave no 8-bit PPM picture");
  }
  RgbImage image{width, height, {}};
  // The cast comes first so that the product is formed in size_t, not int. A 640 x 400 picture
  // takes 768,000 bytes.
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()),
          static_cast<std::streamsize>(image.rgb.size()));
  // A short read sets the stream's fail state. Bytes after the last pixel are not looked at.
  if (!in) throw std::runtime_error("convert gave a PPM picture cut short");
  return image;
}

// A tool's run, ended as a failure when it takes longer than any of them should.
ProgramRun RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
  constexpr int kToolTimeoutMs = 20'000;
  RunningProgram program = StartProgram(tool, arguments, "", environment);
  std::optional<ProgramRun> run = program.WaitFor(kToolTimeoutMs);
  // The exception leaves `program` to its destructor, which kills the tool that is still running.
  if (!run) {
    std::string words;
    for (const auto& argument : arguments) words += " " + argument;
    throw std::runtime_error(tool + words + " did not finish within " +
                             std::to_string(kToolTimeoutMs) + " ms");
  }
  return *run;
}

// Xlib's own handler ends the process on any error; a window that went away while it was
// being read must only fail the call.
int IgnoreXError(::Display*, XErrorEvent*) {
  // Xlib ignores this value. The caller learns of the error from the call's own result, such as a
  // zero status or a null image.
  return 0;
}

// One Xlib connection for the length of a scope, closed also when the caller throws. It is not
// copyable, since two owners would close the same display twice.
class Connection {
 public:
  explicit Connection(const std::string& display) : connection_(XOpenDisplay(display.c_str())) {
    if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + display);
    // The handler belongs to the whole process, not to this connection, so it stays in place after
    // the connection closes.
    XSetErrorHandler(IgnoreXError);
  }
  ~Connection() { XCloseDisplay(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ::Display* get() const { return connection_; }

 private:
  ::Display* connection_;
};

}  // namespace

// The first match in PATH order wins. Empty entries, which a shell would take as the current
// folder, are skipped: "/usr/bin::/bin" looks in two folders.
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

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << box.width << " x " << box.height << " at " << box.x << "," << box.y;
}

// The smallest box around the pixels that are not pure black; a single non-zero colour is enough
// to count as lit.
Box LitBox(const RgbImage& shot) {
  // The limits start inside out, so the first lit pixel sets all four.
  int left = shot.width, right = -1, top = shot.height, bottom = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.At(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // `right` is still -1 only when no pixel was lit.
  if (right < 0) return {};
  // Both edges are inclusive, hence the + 1: lit columns 10 to 13 give a width of 4.
  return {left, top, right - left + 1, bottom - top + 1};
}

RgbImage DecodeImage(const std::string& path) {
  // Looked up on the first call and kept. If FindTool throws, the static stays unset and the next
  // call looks again.
  static const std::string convert = FindTool("convert", "imagemagick");
  const ProgramRun run = RunTool(convert, {path, "-depth", "8", "ppm:-"}, {});
  if (run.status != 0) throw std::runtime_error("convert " + path + " failed: " + run.err);
  return ParsePpm(run.out);
}

XServer::XServer(int width, int height) {
  // Found before the fork, so that a missing Xvfb throws in the test itself with no child to clean
  // up.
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
    // The write end stays open across execl because pipe() does not mark it close-on-exec; Xvfb
    // gets it by number.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // No reset when the last client goes: a reset server drops the clients that connect
    // meanwhile, and the tests connect and go all the time.
    ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps this copy of the test process from running its
    // exit handlers or flushing its buffers a second time.
    _exit(127);
  }
  ::close(ready[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // The newline marks the number as complete: without it, "1" could be the start of "12". As the
  // parent has closed its own write end, a child that dies early gives end of file, which ends the
  // loop before the deadline.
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
  // The destructor does not run for a constructor that throws, so the child has to be killed and
  // reaped here.
  if (number.empty() || number.back() != '\n') {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not start within " + std::to_string(kStartTimeoutMs) +
                             " ms");
  }
  // "12" and its newline become the display name ":12".
  number.pop_back();
  display_ = ":" + number;
}

// Returns after the server has ended, so the signal must be one that ends it; otherwise waitpid
// blocks. A second call does nothing.
void XServer::Kill(int signal_number) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal_number);
  ::waitpid(pid_, nullptr, 0);
  // Keeps the destructor from signalling a process number that the system may have given to
  // another process.
  pid_ = -1;
}

XServer::~XServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A server that does not stop within a few seconds is stopped for good.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // With WNOHANG, 0 means still running. The server's own number, once it is reaped, ends the
  // loop, and so does an error.
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> XServer::Environment() const {
  // Not a screensaver's, whatever the test's own environment says.
  return {"DISPLAY=" + display_, "WAYLAND_DISPLAY=", "XSCREENSAVER_WINDOW="};
}

// The server is chosen through DISPLAY in the environment. Any non-zero exit status throws, which
// is why FindWindow, where a failed search is normal, calls RunTool itself.
std::string XServer::XDoTool(const std::vector<std::string>& arguments) const {
  static const std::string xdotool = FindTool("xdotool", "xdotool");
  const ProgramRun run = RunTool(xdotool, arguments, Environment());
  if (run.status != 0) {
    std::string words;
    for (const auto& argument : arguments) words += " " + argument;
    throw std::runtime_error("xdotool" + words + " failed: " + run.err);
  }
  return run.out;
}

// Returns 0, which is no window's number, when the time runs out. The search runs at least once,
// even with a timeout of 0.
unsigned long XServer::FindWindow(const std::string& title, int timeout_ms) const {
  static const std::string xdotool = FindTool("xdotool", "xdotool");
  // xdotool matches a regular expression; the title is meant exactly.
  std::string pattern = "^";
  for (const char c : title) {
    // The title "a.b (1)" becomes the pattern ^a\.b \(1\)$, which matches that title alone.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  pattern += '$';
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    // Exit status 1 only says that no window matched yet.
    const ProgramRun run =
        RunTool(xdotool, {"search", "--onlyvisible", "--name", pattern}, Environment());
    // xdotool prints one number per line and stoul stops at the first line's end, so the first of
    // several matches is returned.
    if (run.status == 0 && !run.out.empty()) return std::stoul(run.out);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return 0;
}

// A value whose line is absent from the output leaves the caller's variable as it was.
void XServer::WindowSize(unsigned long window, int& width, int& height) const {
  std::istringstream lines(XDoTool({"getwindowgeometry", "--shell", std::to_string(window)}));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
  }
}

// With --sync, xdotool returns after the window has moved or changed size, so the caller can look
// at the result at once. RunTool's time limit bounds that wait.
void XServer::Resize(unsigned long window, int width, int height) const {
  XDoTool({"windowmove", "--sync", std::to_string(window), "0", "0"});
  XDoTool({"windowsize", "--sync", std::to_string(window), std::to_string(width),
           std::to_string(height)});
}

void XServer::Type(unsigned long window, const std::vector<std::string>& keys) const {
  // Not --sync, which waits for the focus without end.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    XDoTool({"windowfocus", std::to_string(window)});
    // Asking for the focus does not prove that the window has it, so the request is repeated until
    // the server names this window.
    if (std::stoul(XDoTool({"getwindowfocus"})) == window) break;
    if (Clock::now() >= deadline) throw std::runtime_error("the window does not take the focus");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without a window argument, xdotool sends the keys to whatever has the focus, so the focus must
  // be settled before this.
  std::vector<std::string> arguments = {"key"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  XDoTool(arguments);
}

RgbImage XServer::Screenshot(unsigned long window) const {
  Connection connection(display_);
  XWindowAttributes attributes{};
  // A window that is gone gives 0 here, because IgnoreXError lets the call return instead of
  // ending the process.
  if (XGetWindowAttributes(connection.get(), window, &attributes) == 0) {
    throw std::runtime_error("no window " + std::to_string(window));
  }
  // XGetImage needs a window that is viewable and lies within the screen; otherwise it gives null.
  XImage* image = XGetImage(connection.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the picture of the window");
  RgbImage shot{attributes.width, attributes.height, {}};
  shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* out = &shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // The shift is the number of zero bits below the mask: pixel 0xAABBCC with green mask
        // 0x00FF00 gives 0xBB00, shifted by 8 to 0xBB. This relies on masks of eight adjoining
        // bits.
        out[c] = static_cast<uint8_t>((pixel & masks[c]) >> __builtin_ctzl(masks[c]));
      }
    }
  }
  XDestroyImage(image);
  return shot;
}

// Counts the pixels that are less than fully opaque, whatever their colour.
std::size_t XServer::SeeThroughPixels(unsigned long window) const {
  Connection connection(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(connection.get(), window, &attributes) == 0) {
    throw std::runtime_error("no window " + std::to_string(window));
  }
  // At other depths there is no alpha to read, so the window counts as opaque.
  if (attributes.depth != 32) return 0;
  XImage* image = XGetImage(connection.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("cannot read the picture of the window");
  // Alpha is what the three colour masks leave of the 32 bits: masks covering the low 24 leave
  // 0xFF000000. A pixel of 0xFE000000 then counts as see-through, and 0xFF000000 does not.
  const unsigned long alpha =
      0xFFFFFFFFul & ~(image->red_mask | image->green_mask | image->blue_mask);
  std::size_t see_through = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      if ((XGetPixel(image, x, y) & alpha) != alpha) ++see_through;
    }
  }
  XDestroyImage(image);
  return see_through;
}

// Sends the message a window manager sends when the user closes a window. The client decides what
// to do with it, so the window may still exist on return.
void XServer::AskToClose(unsigned long window) const {
  Connection connection(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(connection.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the server delivers the event to the client that created the window.
  XSendEvent(connection.get(), window, False, NoEventMask, &event);
  XSync(connection.get(), False);
}

// Unlike Type, this leaves the focus alone, for keys that should go wherever it already is.
void XServer::TypeToFocus(const std::vector<std::string>& keys) const {
  std::vector<std::string> arguments = {"key"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  XDoTool(arguments);
}

// The window still exists afterwards and keeps its number, so Map can show it again.
void XServer::Unmap(unsigned long window) const {
  XDoTool({"windowunmap", "--sync", std::to_string(window)});
}

void XServer::Map(unsigned long window) const {
  XDoTool({"windowmap", "--sync", std::to_string(window)});
}

// True when the window's client answers within the time, which shows that it still handles its
// events. The root window's events are selected before the ping goes out, so that a quick answer
// is not missed.
bool XServer::Ping(unsigned long window, int timeout_ms) const {
  Connection connection(display_);
  ::Display* x = connection.get();
  const Window root = DefaultRootWindow(x);
  // The answer is the same message sent back to the root window.
  XSelectInput(x, root, SubstructureNotifyMask);
  // Shared by all calls, so a late answer to ping 1 is not taken for the answer to ping 2.
  static long pings = 0;
  const long stamp = ++pings;  // in the place of the time, to know the answer to this ping
  XEvent ping{};
  ping.xclient.type = ClientMessage;
  ping.xclient.window = window;
  ping.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  ping.xclient.format = 32;
  ping.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "_NET_WM_PING", False));
  ping.xclient.data.l[1] = stamp;
  ping.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(x, window, False, NoEventMask, &ping);
  XSync(x, False);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The queue is emptied before poll, since Xlib may already have read the answer from the
    // socket, and poll would then wait for bytes that never come.
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == ClientMessage && event.xclient.window == root &&
          event.xclient.data.l[0] == ping.xclient.data.l[0] && event.xclient.data.l[1] == stamp)
        return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The result of poll is not needed: after data, a timeout or an interruption, the loop checks
    // the queue and the deadline again.
    pollfd readable{ConnectionNumber(x), POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

// Removes the window from outside while its client stays connected, unlike KillClient, which cuts
// the client's connection.
void XServer::DestroyWindow(unsigned long window) const {
  Connection connection(display_);
  XDestroyWindow(connection.get(), window);
  XSync(connection.get(), False);
}

void XServer::KillClient(unsigned long window) const {
  XDoTool({"windowkill", std::to_string(window)});
}

unsigned long XServer::Root() const {
  Connection connection(display_);
  // The number belongs to the server, so it stays valid after this connection closes.
  return DefaultRootWindow(connection.get());
}

TestWindow::TestWindow(const std::string& display, int x, int y, int width, int height, int depth) {
  connection_ = XOpenDisplay(display.c_str());
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + display);
  XSetErrorHandler(IgnoreXError);
  // A grey of its own, so that what the program does not draw is told from black bars.
  if (depth == 32) {
    XVisualInfo visual{};
    if (XMatchVisualInfo(connection_, DefaultScreen(connection_), 32, TrueColor, &visual) == 0) {
      throw std::runtime_error("the X server has no 32-bit visual");
    }
    // A window whose depth differs from its parent's needs its own colormap and border pixel; with
    // the inherited ones the server refuses to create it.
    XSetWindowAttributes attributes{};
    attributes.colormap =
        XCreateColormap(connection_, DefaultRootWindow(connection_), visual.visual, AllocNone);
    // The top byte is full alpha, so SeeThroughPixels does not count the bare background.
    attributes.background_pixel = 0xFF404040;
    attributes.border_pixel = 0;
    window_ = XCreateWindow(connection_, DefaultRootWindow(connection_), x, y,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 32,
                            InputOutput, visual.visual, CWColormap | CWBackPixel | CWBorderPixel,
                            &attributes);
  } else {
    // Any depth other than 32 ends here, and the window takes the root window's depth.
    window_ = XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), x, y,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                  0x404040);
  }
  // Must come before the mapping: without this selection MapNotify would not arrive and the loop
  // below would wait forever.
  XSelectInput(connection_, window_, StructureNotifyMask);
  XMapWindow(connection_, window_);
  for (XEvent event;;) {  // shown before anyone draws into it
    XNextEvent(connection_, &event);
    if (event.type == MapNotify) break;
  }
}

TestWindow::~TestWindow() {
  XCloseDisplay(connection_);  // and with it the window, if it is there still
}

// XSync returns after the server has handled the request, so a picture taken next sees the new
// size.
void TestWindow::Resize(int width, int height) const {
  XResizeWindow(connection_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(connection_, False);
}

// The child's number is not kept; the server destroys it together with its parent. Its lighter
// grey tells it from the window's own background.
void TestWindow::AddChild(int x, int y, int width, int height) const {
  const Window child = XCreateSimpleWindow(connection_, window_, x, y, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, 0, 0x808080);
  XMapWindow(connection_, child);
  XSync(connection_, False);
}

// The connection stays open for the destructor to close.
void TestWindow::Destroy() {
  XDestroyWindow(connection_, window_);
  XSync(connection_, False);
}

MapWatcher::MapWatcher(const std::string& display) {
  connection_ = XOpenDisplay(display.c_str());
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + display);
  XSetErrorHandler(IgnoreXError);
  XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
  // Makes the selection take effect before the constructor returns, so a window shown right
  // afterwards is counted.
  XSync(connection_, False);
}

MapWatcher::~MapWatcher() {
  XCloseDisplay(connection_);
}

// XSync first brings in the events the server has already sent, so the count is up to date. It
// adds up over calls, and a window that is hidden and shown again counts twice. Only direct
// children of the root window are seen.
int MapWatcher::WindowsShown() {
  XSync(connection_, False);
  while (XPending(connection_) > 0) {
    XEvent event;
    XNextEvent(connection_, &event);
    if (event.type == MapNotify) ++shown_;
  }
  return shown_;
}
