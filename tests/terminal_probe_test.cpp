// Finding out what the terminal offers: a pseudo-terminal whose other side plays a
// terminal (one with sixel, one with the kitty protocol, one with neither, one that never
// answers, one that answers too late), and the filter that keeps answers from being taken
// for keys however they are split and mixed with keys.
#include "host/backends/terminal/terminal_probe.h"

#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/handshake.h"
#include "tests/support/played_terminal.h"

namespace {

using ::testing::ElementsAre;

class ProbeTest : public ::testing::Test {
 protected:
  // As the display has it by then: raw, no echo, so no answer is shown.
  void SetUp() override { pty_.MakeRaw(); }

  // Probes the terminal played as `personality`.
  std::string Probe(const Personality& personality, ReplyFilter& filter, int* waited_ms = nullptr,
                    bool ask_kitty = true) {
    pty_.Play(personality);
    std::string keys;
    const int waited =
        ProbeTerminal(terminal_, terminal_, kProbeTimeoutMs, ask_kitty, filter, keys);
    if (waited_ms != nullptr) *waited_ms = waited;
    return keys;
  }

  // What waits for the program side to read, through `filter`.
  std::string ReadKeys(ReplyFilter& filter) {
    std::string keys;
    pollfd ready{terminal_, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0) {
      char buffer[256];
      const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
      if (got <= 0) break;
      filter.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), keys);
    }
    return keys;
  }

  PseudoTerminal pty_;
  int terminal_ = pty_.Program();
};

TEST_F(ProbeTest, GivenEachKindOfTerminal_WhenProbed_ThenItsAnswersSayWhatItOffers) {
  struct Row {
    Personality personality;
    bool sixel, sixel_256, kitty;
    int cell_width, cell_height, registers, max_width;
  };
  const Row rows[] = {
      {kXtermVt340, true, true, false, 0, 0, 256, 1000},
      {kSixteenRegisters, true, false, false, 0, 0, 16, 0},
      {kKitty, false, false, true, 10, 20, 0, 0},
      {kTmux, false, false, false, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.personality.name);
    ReplyFilter filter;
    int waited_ms = 0;
    EXPECT_EQ(Probe(row.personality, filter, &waited_ms), "");
    const TerminalAnswers& answers = filter.Answers();
    EXPECT_TRUE(answers.complete);
    EXPECT_LT(waited_ms, kProbeTimeoutMs) << "done as soon as DA1 came";
    EXPECT_EQ(answers.Sixel(), row.sixel);
    EXPECT_EQ(answers.SixelWith256Colours(), row.sixel_256);
    EXPECT_EQ(answers.kitty_graphics, row.kitty);
    EXPECT_EQ(answers.cell_width_px, row.cell_width);
    EXPECT_EQ(answers.cell_height_px, row.cell_height);
    EXPECT_EQ(answers.colour_registers, row.registers);
    EXPECT_EQ(answers.sixel_max_width, row.max_width);
    EXPECT_FALSE(filter.Pending());
    // The terminal got the request and nothing else: no answer came back as echo.
    EXPECT_EQ(pty_.Received(), kProbeRequest);
  }
}

TEST_F(ProbeTest, GivenAKittyTerminal_WhenProbed_ThenTheTextAreaInPixelsIsKnownToo) {
  ReplyFilter filter;
  Probe(kKitty, filter);
  EXPECT_EQ(filter.Answers().text_width_px, 800);
  EXPECT_EQ(filter.Answers().text_height_px, 480);
  EXPECT_THAT(filter.Answers().attributes, ElementsAre(62, 0));
  EXPECT_EQ(filter.Answers().kitty_reply, "OK");
}

TEST_F(ProbeTest, GivenATerminalThatNeverAnswers_WhenProbed_ThenItGivesUpAtTheDeadlineQuietly) {
  ReplyFilter filter;
  int waited_ms = 0;
  EXPECT_EQ(Probe(kSilent, filter, &waited_ms), "");
  EXPECT_FALSE(filter.Answers().complete);
  EXPECT_GE(waited_ms, kProbeTimeoutMs);
  EXPECT_LT(waited_ms, 2000);  // it did not hang on
  EXPECT_EQ(pty_.Received(), kProbeRequest);
}

TEST_F(ProbeTest, GivenAnswersThatComeAfterTheDeadline_WhenReadLater_ThenNoneIsAKey) {
  Personality slow = kXtermVt340;
  slow.kitty = "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\";  // a late error answer, too
  slow.delay_ms = 3 * kProbeTimeoutMs;
  ReplyFilter filter;
  std::string keys = Probe(slow, filter);
  EXPECT_FALSE(filter.Answers().complete);
  // The run goes on; its key reading passes the same filter.
  ASSERT_TRUE(pty_.WaitForUnreadAnswers("\x1b[c", kHandshakeMs)) << "the terminal never answered";
  keys += ReadKeys(filter);
  EXPECT_EQ(keys, "");
  EXPECT_TRUE(filter.Answers().complete);  // noted all the same
  EXPECT_EQ(filter.Answers().colour_registers, 256);
  EXPECT_FALSE(filter.Answers().kitty_graphics);
}

TEST_F(ProbeTest, GivenKeysTypedDuringTheProbe_WhenProbed_ThenTheyComeOutAsKeys) {
  Personality typing = kKitty;
  typing.typed = "q\x1b[A";  // a letter and the up arrow, before the answers
  ReplyFilter filter;
  EXPECT_EQ(Probe(typing, filter), "q\x1b[A");
  EXPECT_TRUE(filter.Answers().kitty_graphics);
}

// --- The filter on its own --------------------------------------------------------------------

TEST(ReplyFilter, GivenAnswersMixedWithKeys_WhenFedSplitAtEveryByte_ThenOnlyTheKeysComeOut) {
  struct Row {
    const char* name;
    std::string input;
    std::string keys;
  };
  const Row rows[] = {
      {"answers only",
       "\x1b_Gi=31;OK\x1b\\\x1b[4;720;1280t\x1b[6;20;10t\x1b[?1;0;256S\x1b[?2;0;640;360S"
       "\x1b[?63;1;2;4c",
       ""},
      {"keys between answers", "a\x1b[?1;2cb\x1b[Ac\x1bOPd\x1b[15~e", "ab\x1b[Ac\x1bOPd\x1b[15~e"},
      {"Escape, then an answer", "\x1b\x1b[?62;c", "\x1b"},
      {"Alt+_ is a key", "\x1b_x", "\x1b_x"},
      {"Ctrl+C inside what looked like an answer", "\x1b_Gi=31\x03", "\x1b_Gi=31\x03"},
      {"a report of a mode", "\x1b[?80;2$y", ""},
      {"the same final byte without a marker is a key", "\x1b[1c", "\x1b[1c"},
      {"other graphics answers are taken out too", "\x1b_Gi=7,p=1;ENOENT:gone\x1b\\", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      ReplyFilter filter;
      std::string keys;
      filter.Feed(std::string_view(row.input).substr(0, split), keys);
      filter.Feed(std::string_view(row.input).substr(split), keys);
      filter.Flush(keys);
      EXPECT_EQ(keys, row.keys) << "split at " << split;
    }
  }
}

TEST(ReplyFilter, GivenAnswersOfEveryKind_WhenTaken_ThenWhatTheySayIsNoted) {
  ReplyFilter filter;
  std::string keys;
  filter.Feed(
      "\x1b[?1;0;256S\x1b[?2;0;1000;885S\x1b[4;885;1280t\x1b[6;15;8t"
      "\x1b[?63;1;2;4;6;9;15;16;22;28c",
      keys);
  const TerminalAnswers& answers = filter.Answers();
  EXPECT_EQ(answers.colour_registers, 256);
  EXPECT_EQ(answers.sixel_max_width, 1000);
  EXPECT_EQ(answers.sixel_max_height, 885);
  EXPECT_EQ(answers.text_width_px, 1280);
  EXPECT_EQ(answers.text_height_px, 885);
  EXPECT_EQ(answers.cell_width_px, 8);
  EXPECT_EQ(answers.cell_height_px, 15);
  EXPECT_TRUE(answers.complete);
  EXPECT_TRUE(answers.Sixel());
  // A failure status says nothing of the value.
  ReplyFilter failed;
  failed.Feed("\x1b[?1;3S\x1b[?2;3S\x1b[?1;2c", keys);
  EXPECT_EQ(failed.Answers().colour_registers, 0);
  EXPECT_EQ(failed.Answers().sixel_max_width, 0);
  EXPECT_FALSE(failed.Answers().Sixel());  // 2 is not 4, and the class number is no feature
  EXPECT_EQ(keys, "");
}

// A multiplexer's pane takes an application command (the kitty query's envelope) for its
// title: there the query is left out, and the rest is answered as always.
TEST_F(ProbeTest, GivenAMultiplexersPane_WhenProbed_ThenNoApplicationCommandIsSent) {
  ReplyFilter filter;
  EXPECT_EQ(Probe(kTmux, filter, nullptr, false), "");
  EXPECT_TRUE(filter.Answers().complete);
  const std::string asked = pty_.Received();
  EXPECT_EQ(asked.find("\x1b_"), std::string::npos) << asked;
  EXPECT_NE(asked.find("\x1b[c"), std::string::npos) << asked;
}

TEST(InsideMultiplexer, GivenTheEnvironment_WhenAsked_ThenTmuxAndScreenAreKnownByTheirNames) {
  const struct {
    const char* tmux;
    const char* sty;
    const char* term;
    bool inside;
  } rows[] = {
      {nullptr, nullptr, "xterm-256color", false},
      {"/tmp/tmux-0/default,1,0", nullptr, "xterm", true},
      {nullptr, "1234.pts-0.host", "xterm", true},
      {nullptr, nullptr, "screen.xterm-256color", true},
      {nullptr, nullptr, "tmux-256color", true},
      {"", nullptr, "xterm-kitty", false},
  };
  for (const auto& row : rows) {
    const auto put = [](const char* name, const char* value) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    put("TMUX", row.tmux);
    put("STY", row.sty);
    put("TERM", row.term);
    EXPECT_EQ(InsideMultiplexer(), row.inside) << row.term;
  }
  ::unsetenv("TMUX");
  ::unsetenv("STY");
}

}  // namespace
