#include "host/backends/terminal/terminal_sixel.h"

#include <algorithm>
#include <new>

// Sixel draws six rows at a time: a band is drawn in passes from its left edge ("$" goes
// back to it, "-" on to the next band), each pass painting, column by column, the pixels
// whose bits are set in the selected colour ("#n") and leaving the others as they are.
//
// A band is read once, column by column (columns alike, as an enlarged picture has them,
// in one step), into runs: a run is a stretch of columns of one colour, from the first
// where the colour is to the last before it is missing for more than kGapColumns, with
// its sixels as pieces (a sixel and how many columns have it; a gap is a piece of none).
// The runs are then packed into passes in the order they start: each pass takes the first
// run left and then, again and again, the first that starts after the last one taken ends.
// The first pass paints its runs over every row of the band, gaps and all, so each is a
// single repeat; the passes after it paint every other pixel over it in its own colour.
// No two runs of one colour overlap, and the runs of a pass do not, so each pixel is
// painted by the run of its own colour and, at most, by a run of the first pass before it.
//
// The runs, their order and the passes are those libsixel's encoder makes (it looks at
// each colour's row of bits across the whole band in turn, and keeps its runs in a sorted
// list): the bytes are the same, only made in one read of the band.

namespace {

// A colour missing for up to this many columns keeps its run (as libsixel's runs do): a
// short gap costs fewer bytes than selecting the colour again in another place.
constexpr int kGapColumns = 9;

char* PutNumber(char* out, unsigned number) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The largest repeat count: what the first sixel terminals took, and all libsixel sends.
constexpr int kMostRepeated = 255;

// `count` (at least 1) columns of the same sixel: written out up to three, which is no
// longer than the repeat ("!4~" is as long as "~~~~"). It takes no more bytes than columns.
char* PutColumns(char* out, int count, int bits) {
  const char sixel = static_cast<char>('?' + bits);
  for (; count > kMostRepeated; count -= kMostRepeated) {
    *out++ = '!';
    out = PutNumber(out, kMostRepeated);
    *out++ = sixel;
  }
  if (count <= 3) {
    for (int i = 0; i < count; ++i) *out++ = sixel;
    return out;
  }
  *out++ = '!';
  out = PutNumber(out, static_cast<unsigned>(count));
  *out++ = sixel;
  return out;
}

char* PutSelection(char* out, int colour) {
  *out++ = '#';
  return PutNumber(out, static_cast<unsigned>(colour));
}

// The most a selection takes ("#255").
constexpr std::size_t kSelectionBytes = 4;

}  // namespace

char* SixelEncoder::Room(std::size_t bytes) {
  if (text_.size() - used_ < bytes) text_.resize(std::max(2 * text_.size(), used_ + bytes));
  return text_.data() + used_;
}

void SixelEncoder::Put(char byte) {
  *Room(1) = byte;
  ++used_;
}

void SixelEncoder::EndRun(int colour) {
  Open& open = open_[colour];
  std::vector<Piece>& pieces = pieces_[colour];
  if (open.bits != 0) pieces.push_back({open.count, open.bits});
  Run& run = runs_[static_cast<std::size_t>(open.run)];
  run.end_x = x_ + step_columns_ - open.tail;
  run.last = static_cast<uint32_t>(pieces.size());
  open.run = -1;
}

void SixelEncoder::ReadBand(const uint8_t* rows, int band_rows) {
  const int width = width_;
  const uint8_t* row[6] = {};
  for (int r = 0; r < band_rows; ++r) row[r] = rows + static_cast<std::size_t>(r) * width;
  runs_.clear();
  for (const uint8_t colour : used_colours_) pieces_[colour].clear();
  used_colours_.clear();
  open_count_ = 0;
  for (int x = 0; x < width;) {
    uint8_t column[6] = {};
    for (int r = 0; r < band_rows; ++r) column[r] = row[r][x];
    // The columns that follow and are the same, taken with it in one step.
    int count = 1;
    for (; x + count < width; ++count) {
      bool same = true;
      for (int r = 0; r < band_rows; ++r) same = same && row[r][x + count] == column[r];
      if (!same) break;
    }
    ++step_;
    x_ = x;
    step_columns_ = count;
    int colours[6], bits[6], present = 0;
    for (int r = 0; r < band_rows; ++r) {
      const int colour = column[r];
      int i = 0;
      if (open_[colour].seen != step_) {
        open_[colour].seen = step_;
        colours[present] = colour;
        bits[present] = 0;
        i = present++;
      } else {
        while (colours[i] != colour) ++i;
      }
      bits[i] |= 1 << r;
    }
    // Runs whose colour is missing here: a gap in them, or their end.
    for (int i = 0; i < open_count_;) {
      const int colour = open_colours_[i];
      Open& open = open_[colour];
      if (open.seen == step_) {
        ++i;
        continue;
      }
      if (open.bits != 0) {
        pieces_[colour].push_back({open.count, open.bits});
        open.bits = 0;
        open.count = 0;
      }
      open.count += count;
      open.tail += count;
      if (open.tail > kGapColumns) {
        EndRun(colour);
        open_colours_[i] = open_colours_[--open_count_];
      } else {
        ++i;
      }
    }
    for (int i = 0; i < present; ++i) {
      const int colour = colours[i];
      Open& open = open_[colour];
      if (open.run < 0) {
        if (pieces_[colour].empty()) used_colours_.push_back(static_cast<uint8_t>(colour));
        open.run = static_cast<int>(runs_.size());
        runs_.push_back({colour, x, 0, static_cast<uint32_t>(pieces_[colour].size()), 0, 0});
        open.bits = bits[i];
        open.count = 0;
        open_colours_[open_count_++] = static_cast<uint8_t>(colour);
      } else if (open.bits != bits[i]) {
        pieces_[colour].push_back({open.count, open.bits});  // a gap, too
        open.bits = bits[i];
        open.count = 0;
      }
      open.count += count;
      open.tail = 0;
    }
    x += count;
  }
  // The band's end ends every run; a gap at the end of one is left out.
  for (int i = 0; i < open_count_; ++i) EndRun(open_colours_[i]);
  open_count_ = 0;
}

void SixelEncoder::WriteBand(int band_rows) {
  // Of runs that start together, the longest first (it leaves the others more room), and
  // of those as long the lower register. They come in the order they start, so only those
  // of one step are out of order, and sorting by insertion is quick.
  for (std::size_t i = 1; i < runs_.size(); ++i) {
    const Run run = runs_[i];
    std::size_t j = i;
    for (; j > 0 && runs_[j - 1].start_x == run.start_x &&
           (runs_[j - 1].end_x < run.end_x ||
            (runs_[j - 1].end_x == run.end_x && runs_[j - 1].colour > run.colour));
         --j)
      runs_[j] = runs_[j - 1];
    runs_[j] = run;
  }
  // The runs not yet in a pass, in that order, linked by `next`.
  const int count = static_cast<int>(runs_.size());
  for (int i = 0; i < count; ++i) runs_[static_cast<std::size_t>(i)].next = i + 1;
  int head = 0;
  // Every row of the band: the last one may have fewer than six, and painting below the
  // image would make it taller.
  const int full = (1 << band_rows) - 1;
  bool filling = true;
  while (head < count) {
    if (!filling) Put('$');
    int x = 0;
    int* link = &head;
    while (*link < count) {
      Run& run = runs_[static_cast<std::size_t>(*link)];
      if (run.start_x < x) {
        link = &run.next;
        continue;
      }
      *link = run.next;  // taken into this pass
      const std::vector<Piece>& pieces = pieces_[run.colour];
      // The gap before the run and its pieces take no more bytes than columns.
      char* out = Room(kSelectionBytes + static_cast<std::size_t>(run.end_x - x));
      char* const start = out;
      if (selected_ != run.colour) out = PutSelection(out, run.colour);
      selected_ = run.colour;
      if (run.start_x > x) out = PutColumns(out, run.start_x - x, 0);
      if (filling) {
        out = PutColumns(out, run.end_x - run.start_x, full);
      } else {
        for (uint32_t p = run.first; p < run.last; ++p)
          out = PutColumns(out, pieces[p].count, pieces[p].bits);
      }
      used_ += static_cast<std::size_t>(out - start);
      x = run.end_x;
    }
    filling = false;
  }
}

bool SixelEncoder::Encode(const uint8_t* indices, int width, int height, const uint32_t* colours,
                          std::string& out) {
  if (width <= 0 || height <= 0) return false;
  try {
    width_ = width;
    for (Open& open : open_) open = Open{};
    step_ = 0;
    selected_ = -1;
    used_ = 0;
    if (text_.empty()) text_.resize(1 << 16);

    // 7-bit controls (ESC P, ESC \): what every terminal and multiplexer takes. The raster
    // attributes: square pixels, and the image's size.
    char* end = Room(64 + 256 * 18);
    char* const start = end;
    for (const char c : std::string_view("\x1bPq\"1;1;")) *end++ = c;
    end = PutNumber(end, static_cast<unsigned>(width));
    *end++ = ';';
    end = PutNumber(end, static_cast<unsigned>(height));
    // Every register, in RGB percents.
    for (int i = 0; i < 256; ++i) {
      end = PutSelection(end, i);
      *end++ = ';';
      *end++ = '2';
      for (const int shift : {16, 8, 0}) {
        *end++ = ';';
        end = PutNumber(
            end, static_cast<unsigned>(SixelPercent(static_cast<uint8_t>(colours[i] >> shift))));
      }
    }
    used_ += static_cast<std::size_t>(end - start);

    for (int y = 0; y < height; y += 6) {
      if (y > 0) Put('-');
      const int band_rows = std::min(6, height - y);
      ReadBand(indices + static_cast<std::size_t>(y) * width, band_rows);
      WriteBand(band_rows);
    }
    Put('\x1b');  // the string terminator
    Put('\\');
    out.append(text_.data(), used_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
