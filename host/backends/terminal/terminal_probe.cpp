/*
 * Asks the terminal what it supports and sorts its answers from the keys typed on the same input.
 * ProbeTerminal writes the request and passes each read to the filter, which holds back bytes from
 * an Escape onwards until Judge can tell what they are. Take records an answer; everything else
 * goes to `keys`. The held bytes and the answers live in the filter, so a sequence split between
 * reads carries on at the next Feed, and the device attributes answer ends the wait.
 */
#include "host/backends/terminal/terminal_probe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

constexpr char kEscape = '\x1b';
// Longer than any answer asked for: a sequence this long is something else.
constexpr std::size_t kLongestAnswer = 256;

bool IsDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

// The numbers of "12;34;5", empty fields as 0.
std::vector<int> Numbers(std::string_view text) {
  // Starting with one field means the result is never empty, so callers may test the size alone
  // before indexing.
  std::vector<int> numbers{0};
  for (const char ch : text) {
    if (ch == ';') {
      numbers.push_back(0);
    } else if (IsDigit(ch) && numbers.back() < 100000) {
      // The limit keeps the int from overflowing: a field stops growing at six digits, so 1234567
      // is read as 123456.
      numbers.back() = numbers.back() * 10 + (ch - '0');
    }
  }
  return numbers;
}

}  // namespace

// The first number is skipped, so "62;4" counts as sixel and a lone "4" does not. The size test
// also keeps begin() + 1 valid before any answer has come.
bool TerminalAnswers::Sixel() const {
  return attributes.size() > 1 &&
         std::find(attributes.begin() + 1, attributes.end(), 4) != attributes.end();
}

// Feed calls this after each byte added to a held sequence, so every shorter prefix has already
// been judged kMore and the newest byte decides.
ReplyFilter::Verdict ReplyFilter::Judge() const {
  const std::string& s = sequence_;
  if (s.size() < 2) return Verdict::kMore;
  // Bounds how much input an unfinished sequence can hold back from the keys.
  if (s.size() > kLongestAnswer) return Verdict::kNotAnswer;
  const char last = s.back();
  if (s[1] == '_') {  // APC: only the graphics protocol's answers, "ESC _ G ... ESC \"
    if (s.size() == 2) return Verdict::kMore;
    if (s[2] != 'G') return Verdict::kNotAnswer;
    const char before = s[s.size() - 2];
    // Inside the command an Escape may only begin the terminator, so any byte but a backslash
    // after it rules out an answer.
    if (before == kEscape) return last == '\\' ? Verdict::kAnswer : Verdict::kNotAnswer;
    if (last == kEscape) return Verdict::kMore;
    // Answers hold printable characters only; a control byte is a key typed.
    return last >= 0x20 && last < 0x7F ? Verdict::kMore : Verdict::kNotAnswer;
  }
  if (s[1] != '[') return Verdict::kNotAnswer;
  if (s.size() == 2) return Verdict::kMore;
  const auto byte = static_cast<unsigned char>(last);
  if (byte >= 0x20 && byte < 0x40) return Verdict::kMore;  // parameters, intermediates
  if (byte < 0x40 || byte > 0x7E) return Verdict::kNotAnswer;
  // The final byte. Keys never use a private marker, nor end in 't'.
  const char marker = s[2];
  if ((marker == '?' || marker == '>') && (last == 'c' || last == 'S' || last == 'y')) {
    return Verdict::kAnswer;
  }
  if (IsDigit(marker) && last == 't' && s.find(';') != std::string::npos) return Verdict::kAnswer;
  return Verdict::kNotAnswer;
}

// Relies on Judge's kAnswer for its offsets: the shortest graphics answer is five bytes, three to
// open and two to close, so size() - 5 cannot wrap.
void ReplyFilter::Take() {
  const std::string_view s = sequence_;
  if (s[1] == '_') {
    const std::string_view body = s.substr(3, s.size() - 5);  // between "ESC _ G" and ST
    const std::size_t semicolon = body.find(';');
    const std::string_view keys = body.substr(0, semicolon);
    // The comma keeps a longer id such as 310 from matching 31. An answer for another id is still
    // removed from the input, but nothing is noted.
    const bool ours = keys == "i=" + std::to_string(kKittyQueryId) ||
                      keys.starts_with("i=" + std::to_string(kKittyQueryId) + ",");
    if (ours && semicolon != std::string_view::npos) {
      answers_.kitty_reply = std::string(body.substr(semicolon + 1));
      answers_.kitty_graphics = answers_.kitty_reply == "OK";
    }
    return;
  }
  const char marker = s[2];
  const char final = s.back();
  if (marker == '?' && final == 'c') {
    answers_.attributes = Numbers(s.substr(3, s.size() - 4));
    answers_.complete = true;
  } else if (marker == '?' && final == 'S') {
    const std::vector<int> n = Numbers(s.substr(3, s.size() - 4));
    // The second number is the status, and 0 is success: "1;0;256" sets 256 registers, while an
    // error leaves the field as it was.
    if (n.size() >= 3 && n[0] == 1 && n[1] == 0) answers_.colour_registers = n[2];
    if (n.size() >= 4 && n[0] == 2 && n[1] == 0) {
      answers_.sixel_max_width = n[2];
      answers_.sixel_max_height = n[3];
    }
  } else if (final == 't') {
    // Height comes before width: "4;600;800" is a text area 800 wide and 600 high.
    const std::vector<int> n = Numbers(s.substr(2, s.size() - 3));
    if (n.size() >= 3 && n[0] == 4) {
      answers_.text_height_px = n[1];
      answers_.text_width_px = n[2];
    } else if (n.size() >= 3 && n[0] == 6) {
      answers_.cell_height_px = n[1];
      answers_.cell_width_px = n[2];
    }
  }
}

void ReplyFilter::Feed(std::string_view bytes, std::string& keys) {
  for (const char ch : bytes) {
    if (sequence_.empty()) {
      if (ch == kEscape) {
        sequence_ = ch;
      } else {
        keys += ch;
      }
      continue;
    }
    sequence_ += ch;
    switch (Judge()) {
      case Verdict::kMore:
        break;
      case Verdict::kAnswer:
        Take();
        sequence_.clear();
        break;
      case Verdict::kNotAnswer: {
        // Keys after all: all but the last byte go on as they are, and the last is
        // looked at again, since an Escape there begins the next sequence.
        keys.append(sequence_, 0, sequence_.size() - 1);
        sequence_.clear();
        // The sequence is empty by now, so this call goes one level deep at most. For ESC ESC, the
        // first goes to the keys and the second is held as a new start.
        Feed(std::string_view(&ch, 1), keys);
        break;
      }
    }
  }
}

void ReplyFilter::Flush(std::string& keys) {
  keys += sequence_;
  sequence_.clear();
}

namespace {
// A variable set to the empty string counts as not set.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
std::string_view TerminalType() {
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "";
}
}  // namespace

bool InsideTmux() {
  return Set("TMUX") || TerminalType().starts_with("tmux");
}

bool InsideMultiplexer() {
  return InsideTmux() || Set("STY") || TerminalType().starts_with("screen");
}

int ProbeTerminal(int input_fd, int output_fd, int timeout_ms, bool ask_kitty, ReplyFilter& filter,
                  std::string& keys) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
  std::string_view request = kProbeRequest;
  // Dropping a prefix works because the request begins with the kitty query, which the header
  // asserts.
  if (!ask_kitty) request.remove_prefix(kKittyQuery.size());
  while (!request.empty()) {
    const ssize_t written = ::write(output_fd, request.data(), request.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // a terminal that takes nothing answers nothing either
    request.remove_prefix(static_cast<std::size_t>(written));
  }
  // If the filter already holds a complete answer from an earlier probe, the request is still
  // written but nothing is waited for.
  while (!filter.Answers().complete) {
    // Rounded up, so that the wait never ends before the deadline.
    const auto left_ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The time left is worked out afresh on each pass, so interrupted calls and typed keys cannot
    // extend the wait.
    if (left_ms <= 0) break;
    pollfd ready{input_fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left_ms));
    if (polled < 0 && errno == EINTR) continue;
    // A timeout, an error or a hangup with nothing to read ends the probe with the answers so far.
    if (polled <= 0 || (ready.revents & POLLIN) == 0) break;
    char buffer[512];
    const ssize_t got = ::read(input_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    filter.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
  }
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
