/*
 * Turns arbitrary bytes into log-line values and clips text a peer sent. QuoteValue returns the
 * value as it is, or hands the whole value to QuoteText if any byte is outside the bare set.
 * QuoteText walks the text one UTF-8 sequence at a time through DecodeRune. It escapes invalid
 * bytes singly, escapes quote and backslash, copies printable characters as their own bytes, and
 * gives the rest a C escape or a hex escape sized to the code point. ClipPeerText works on raw
 * bytes and looks only at UTF-8 lead and continuation bits near the cut.
 */
#include "pkg/log/quote.h"

#include <cstdint>

namespace kestrane::logging {
namespace {

// ASCII only: any byte of 0x80 or above forces quoting, even where QuoteText then prints the
// character raw.
bool IsBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// Decodes one UTF-8 sequence at s[i]; -1 for an invalid byte (then len is 1).
int32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  uint32_t r = 0, min = 0;
  // 0xC0 and 0xC1 fall to the invalid branch because they can only start an overlong two-byte
  // form.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid: only its lead byte is escaped, and
  // decoding resumes at the next byte.
  if (i + n > s.size()) return -1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms fall below min (E0 80 80 decodes to 0, under 0x800). Values past U+10FFFF and
  // the surrogates D800-DFFF are also rejected. len stays 1, so each byte is then escaped on its
  // own.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  len = n;
  return static_cast<int32_t>(r);
}

// Characters outside ASCII that are written escaped: the other space
// separators, format characters, C1 controls, private use and non-characters.
bool IsPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // 0x80 to 0xA0 covers the C1 controls and the no-break space; 0xAD is the soft hyphen.
  if (r <= 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F))
    return false;
  if (r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF) return false;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || r == 0x180E) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // The mask test catches the last two code points of every plane, e.g. 0xFFFE, 0x1FFFF and
  // 0x10FFFE.
  if ((r >= 0xE0000 && r <= 0xE007F) || (r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  // Writes exactly digits hex digits, most significant first and zero-padded: v = 0xA0 with 4
  // digits gives 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    int32_t r = DecodeRune(s, i, len);
    if (r < 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const uint32_t u = static_cast<uint32_t>(r);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (IsPrintable(u)) {
      // Appends the original bytes of the character rather than re-encoding r.
      out.append(s.substr(i, len));
    } else {
      switch (u) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Controls without a short escape, such as 0x00, 0x01 and 0x7F, take two hex digits.
          if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            AppendHex(out, u, 2);
          } else if (u < 0x10000) {
            out += "\\u";
            AppendHex(out, u, 4);
          } else {
            out += "\\U";
            AppendHex(out, u, 8);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteValue(std::string_view value) {
  for (unsigned char c : value) {
    if (!IsBare(c)) return QuoteText(value);
  }
  return std::string(value);
}

std::string ClipPeerText(std::string_view text, size_t limit) {
  // At or under the limit the text comes back whole, with no dots.
  if (text.size() <= limit) return std::string(text);
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t cut = limit;
  // A character starts at most three bytes before the cut; when its lead byte
  // says it runs past the cut, the cut moves to its start.
  size_t start = cut;
  while (start > 0 && cut - start < 3 && (byte(start) & 0xC0) == 0x80) --start;
  // Only a lead byte (11xxxxxx) gives a length. If the scan stopped on ASCII or found only
  // continuation bytes, the cut stays at limit.
  if (start < cut && byte(start) >= 0xC0) {
    const size_t length = byte(start) >= 0xF0 ? 4 : byte(start) >= 0xE0 ? 3 : 2;
    // For example, limit 5 on "ab" and a four-byte character: start is 2, length is 4, and 6 > 5,
    // so the cut moves to 2 and "ab..." is returned.
    if (start + length > cut) cut = start;
  }
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace kestrane::logging
