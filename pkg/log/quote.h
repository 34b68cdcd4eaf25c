// Value quoting of log lines: bare when every character is a letter, a digit or
// one of - . _ / @ ^ +, otherwise a double-quoted literal with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace kestrane::logging {

// s as a double-quoted literal: \" \\ \a \b \f \n \r \t \v, other control bytes
// and invalid UTF-8 bytes as \xhh, non-printing characters as \uhhhh or \Uhhhhhhhh.
std::string QuoteText(std::string_view s);

// A value as a log line writes it: bare, or QuoteText(value).
std::string QuoteValue(std::string_view value);

}  // namespace kestrane::logging
