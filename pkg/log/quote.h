// Value quoting of log lines: bare when every character is a letter, a digit or
// one of - . _ / @ ^ +, otherwise a double-quoted literal with backslash escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::logging {

// s as a double-quoted literal: \" \\ \a \b \f \n \r \t \v, other control bytes
// and invalid UTF-8 bytes as \xhh, non-printing characters as \uhhhh or \Uhhhhhhhh.
std::string QuoteText(std::string_view s);

// A value as a log line writes it: bare, or QuoteText(value).
std::string QuoteValue(std::string_view value);

// How much of a text a peer sent is quoted in a message.
inline constexpr size_t kPeerTextLimit = 512;

// A peer's text as a message quotes it: at most limit bytes, then "..." when
// cut; the cut never splits a UTF-8 character.
std::string ClipPeerText(std::string_view text, size_t limit = kPeerTextLimit);

}  // namespace kestrane::logging
