#include "tool_support/shown_text.h"

namespace {

// Appends `text` to `out`, escaped, with `also` escaped too.
void append_escaped(std::string& out, std::string_view text, char also) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != also) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, '\\');
  return out;
}

std::string in_quotes(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  append_escaped(out, text, '\'');
  out += '\'';
  return out;
}
