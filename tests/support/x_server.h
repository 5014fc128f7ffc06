// A virtual X server (Xvfb) of the test's own, and what the window tests do with it: find
// a window by its title, send it keys (xdotool, through XTEST as a keyboard would), take
// its picture (straight from the server), close it as a window manager does, and see
// whether any window was shown at all.
//
// Use: XServer x; run the program with x.Environment(); then x.FindWindow("title", ms)...
// The server can also be killed under a running program, and a window of the test's own
// made for a program to draw into.
//
// Everything that goes wrong (a tool that is not installed, a server that does not start,
// a tool that fails) throws std::runtime_error saying what and, for a missing tool, which
// Debian package has it, so that the test fails rather than passes unseen.
#ifndef ZIDURIZ_TESTS_SUPPORT_X_SERVER_H
#define ZIDURIZ_TESTS_SUPPORT_X_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct _XDisplay;

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width x height x (red, green, blue)
  const uint8_t* At(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

// A rectangle of a picture, in pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const Box&) const = default;
};

// "W x H at X,Y", for failure messages.
std::ostream& operator<<(std::ostream& out, const Box& box);

// The smallest box round every pixel of `shot` that is not black; empty when all are.
Box LitBox(const RgbImage& shot);

// A picture file (PNG and the like) read through ImageMagick.
RgbImage DecodeImage(const std::string& path);

// The full path of `program` on PATH; throws naming `package` when it is not there.
std::string FindTool(const std::string& program, const std::string& package);

class XServer {
 public:
  // Starts Xvfb on a free display of the given size and waits until it takes clients.
  explicit XServer(int width = 1280, int height = 1024);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& Display() const { return display_; }
  // The environment entries that send a program to this server (and to no Wayland one).
  std::vector<std::string> Environment() const;

  // The shown window titled exactly `title`, waiting up to `timeout_ms`; 0 when there is none.
  unsigned long FindWindow(const std::string& title, int timeout_ms) const;
  void WindowSize(unsigned long window, int& width, int& height) const;
  // Also moves the window to the top left corner, so that all of it is on the screen: the
  // parts of a window beyond the screen's edge photograph black.
  void Resize(unsigned long window, int width, int height) const;
  // Gives `window` the keyboard and types `keys` in xdotool's names ("space", "ctrl+c").
  void Type(unsigned long window, const std::vector<std::string>& keys) const;
  RgbImage Screenshot(unsigned long window) const;
  // How many pixels of `window` are not fully opaque: 0 for a window without alpha.
  std::size_t SeeThroughPixels(unsigned long window) const;
  // What a window manager sends when its close button is clicked.
  void AskToClose(unsigned long window) const;
  // Types `keys` to whatever has the keyboard, without giving it to a window first.
  void TypeToFocus(const std::vector<std::string>& keys) const;
  // What a user sees when a window is unmapped (hidden, or minimised by a window manager)
  // and mapped again.
  void Unmap(unsigned long window) const;
  void Map(unsigned long window) const;
  // Sends `window` a window manager's ping (_NET_WM_PING) and waits up to `timeout_ms` for
  // its answer, as a window manager tells a client that hangs: once it came, the client has
  // read every event that reached it before (a key typed, an unmap). Whether it came.
  bool Ping(unsigned long window, int timeout_ms) const;
  // Destroys a window from another client, as a screensaver's owner destroys its window.
  void DestroyWindow(unsigned long window) const;
  // The server closes the connection of the client that made `window` (xdotool windowkill).
  void KillClient(unsigned long window) const;
  unsigned long Root() const;
  // Ends the server with `signal_number` and waits for it to go.
  void Kill(int signal_number);

 private:
  std::string XDoTool(const std::vector<std::string>& arguments) const;

  pid_t pid_ = -1;
  std::string display_;
};

// A window of the test's own on the server, shown, at (x, y) on the root: for a program to
// draw into. It lives as long as this object, unless destroyed before.
class TestWindow {
 public:
  // `depth` 24, or 32 for a window whose pixels have alpha (as a compositing desktop's).
  TestWindow(const std::string& display, int x, int y, int width, int height, int depth = 24);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  unsigned long id() const { return window_; }
  void Resize(int width, int height) const;
  // A shown child window over the part (x, y, width, height) of it, as a toolkit's
  // top-level window has them (xterm's text area, a dialog's widgets), in a grey of its own
  // (0x808080); it lives as long as its parent.
  void AddChild(int x, int y, int width, int height) const;
  void Destroy();

 private:
  _XDisplay* connection_ = nullptr;
  unsigned long window_ = 0;
};

// Counts the windows mapped (shown) on a server from the moment it is made.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  int WindowsShown();

 private:
  _XDisplay* connection_ = nullptr;
  int shown_ = 0;
};

#endif  // ZIDURIZ_TESTS_SUPPORT_X_SERVER_H
