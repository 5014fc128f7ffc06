/*
 * Packs a picture into URL-safe text and splices it into the web page's template. PictureText
 * deflates pixels and palette as one block and spells the result in six-bit letters.
 * FillPageTemplate inserts that text unescaped, which works because its alphabet holds no HTML
 * characters.
 */
#include "picture/page_file.h"

#include <zlib.h>

#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include "picture/picture_files.h"

// The link is resolved to the real program, so a start through a symbolic link still finds the
// files. ReadPageTemplate reports the empty result as a page that is not installed.
std::string PageTemplatePath() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path().string() + "/" ZIDURIZ_DATA_RELATIVE "/web/page-template.html";
}

std::string PictureText(const Picture& picture) {
  std::vector<uint8_t> bytes = PictureBytes(picture);
  const std::vector<uint8_t> levels = PaletteBytes(picture);
  bytes.insert(bytes.end(), levels.begin(), levels.end());

  z_stream stream{};
  // Raw deflate (no zlib header), at its best: what the page inflates as 'deflate-raw'.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // The bound covers the worst case for the settings above, so the single Z_FINISH call has room
  // to end the stream.
  std::vector<uint8_t> packed(deflateBound(&stream, bytes.size()));
  stream.next_in = bytes.data();
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  const int result = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::bad_alloc();  // only memory can stop a bounded one

  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  uint32_t held = 0;
  int bits = 0;
  for (const uint8_t byte : packed) {
    // Bits already written may shift off the top, since the mask takes six at a time. Bytes FB FF
    // give 62, 63 and, from the four bits left over, 60: "-_8", with no padding sign.
    held = held << 8 | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += kLetters[(held >> bits) & 63];
    }
  }
  if (bits > 0) text += kLetters[(held << (6 - bits)) & 63];
  return text;
}

std::string FillPageTemplate(const std::string& page_template, const std::string& name,
                             const std::string& picture_text) {
  static constexpr std::string_view kName = "{{ZIDURIZ_NAME}}";
  static constexpr std::string_view kPicture = "{{ZIDURIZ_PICTURE}}";
  std::string escaped;
  for (const char c : name) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  std::string page;
  std::size_t at = 0;
  for (;;) {
    // Only the template is searched, never the inserted text, so a mark inside the name stays
    // plain text.
    const std::size_t mark = page_template.find("{{ZIDURIZ_", at);
    if (mark == std::string::npos) break;
    const std::string_view rest = std::string_view(page_template).substr(mark);
    page.append(page_template, at, mark - at);
    if (rest.starts_with(kName)) {
      page += escaped;
      at = mark + kName.size();
    } else if (rest.starts_with(kPicture)) {
      page += picture_text;
      at = mark + kPicture.size();
    } else {
      // An unknown mark stays as it is: its braces are copied and the search goes on behind them.
      page += "{{";
      at = mark + 2;
    }
  }
  page.append(page_template, at);
  return page;
}
