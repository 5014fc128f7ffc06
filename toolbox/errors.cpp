#include "toolbox/errors.h"

#include <cerrno>
#include <cstdio>

const ErrnoMapping kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},  // a name on the way is not a folder
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},  // DOS refused to open a directory as a file
    {ENXIO, kErrorDriveNotReady},  // no device behind the name (a socket, a gone device)
    {ENODEV, kErrorDriveNotReady},
    {ENOMEDIUM, kErrorDriveNotReady},
    {EIO, kErrorGeneralFailure},
};
const int kErrnoTableSize = sizeof(kErrnoTable) / sizeof(kErrnoTable[0]);

namespace {
// Numbers that already say something else: the DOS errors 2 to 5 and 100, the device
// failures 150 to 162, the machine's sysexits.h statuses 64 to 74, the end by signal N
// (128 + N) and the break key's 255.
bool ReadsAsAnotherMeaning(int number) {
  return (number >= 2 && number <= 5) || number == 100 || (number >= 150 && number <= 162) ||
         (number >= 64 && number <= 74) || number > 128;
}
}  // namespace

uint16_t DosErrorNumber(int errno_value) {
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.number;
  }
  if (ReadsAsAnotherMeaning(errno_value)) return kErrorGeneralFailure;
  return static_cast<uint16_t>(errno_value);
}

namespace {

// The length of the valid UTF-8 sequence of a printable character at the start of `text`;
// 0 when it starts with no such character. Controls (C0, DEL, C1) do not print.
std::size_t PrintableLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first >= 0x20 && first < 0x7F) return 1;
  std::size_t length = 0;
  uint32_t code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    code = first & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;  // the C1 controls
  return length;
}

void AppendEscape(unsigned char byte, std::string& out) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "\\%03o", unsigned{byte});
  out += octal;
}

}  // namespace

std::string Quoted(std::string_view name) {
  std::string out;
  bool in_quotes = false;   // inside '...'
  bool in_escapes = false;  // inside $'...'
  const auto close = [&] {
    if (in_quotes || in_escapes) out += '\'';
    in_quotes = in_escapes = false;
  };
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = PrintableLength(name.substr(at));
    if (length == 0) {
      if (!in_escapes) {
        close();
        out += "$'";
        in_escapes = true;
      }
      AppendEscape(static_cast<unsigned char>(name[at]), out);
      ++at;
      continue;
    }
    if (!in_quotes) {
      close();
      out += '\'';
      in_quotes = true;
    }
    if (name[at] == '\'') {
      out += "'\\''";  // out of the quotes, an escaped quote, back in
    } else {
      out.append(name, at, length);
    }
    at += length;
  }
  if (out.empty()) return "''";
  close();
  return out;
}
