#include "tool_support/shown_text.h"

#include <cstring>

namespace {

// Whether a byte is shown as \xHH: in a name only a control character; in a
// quoted value anything but printable ASCII, and the quote and backslash.
enum class escaping { controls, all_but_printable };

bool escaped(unsigned char byte, escaping how) {
  if (byte < 0x20 || byte == 0x7F) return true;
  return how == escaping::all_but_printable && (byte >= 0x80 || byte == '\\' || byte == '\'');
}

// Writes `text` escaped into out[0..room - 1], ending it with a NUL;
// returns its length. Where it does not fit, it ends in "...".
size_t escape_into(char* out, size_t room, std::string_view text, escaping how) {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr size_t kLongest = 4;  // "\xHH"
  size_t length = 0;
  for (const char c : text) {
    if (length + kLongest + 1 > room) {
      const size_t from = length < room - 4 ? length : room - 4;
      std::memcpy(out + from, "...", 4);
      return from + 3;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (!escaped(byte, how)) {
      out[length++] = c;
    } else {
      out[length++] = '\\';
      out[length++] = 'x';
      out[length++] = kHex[byte >> 4];
      out[length++] = kHex[byte & 0xF];
    }
  }
  out[length] = '\0';
  return length;
}

}  // namespace

size_t append_shown(char* out, size_t room, std::string_view text) {
  return escape_into(out, room, text, escaping::controls);
}

const char* shown(std::string_view text, char (&buffer)[kShownSize]) {
  escape_into(buffer, sizeof buffer, text, escaping::controls);
  return buffer;
}

const char* quoted(std::string_view text, char (&buffer)[kShownSize]) {
  buffer[0] = '\'';
  // Room is left for the closing quote.
  const size_t length =
      1 + escape_into(buffer + 1, sizeof buffer - 2, text, escaping::all_but_printable);
  buffer[length] = '\'';
  buffer[length + 1] = '\0';
  return buffer;
}
