/*
 * Expands Go-style format texts. Each verb, after any flags, width or precision, takes the next
 * argument, which is already text. %q quotes it through QuoteText, and %% gives a single %.
 */
#include "pkg/log/format.h"

#include "pkg/log/quote.h"

namespace kestrane::logging::detail {

std::string Substitute(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A % that ends the text is copied as plain text.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    // Skip flags such as '#', '+', '-', ' ' and '0' and a width.
    size_t j = i + 1;
    while (j < format.size() && std::string_view("#+- 0123456789.").find(format[j]) != std::string_view::npos) ++j;
    // Flags that run to the end, as in "5 %0", are copied unchanged from the %.
    if (j == format.size()) {
      out.append(format.substr(i));
      break;
    }
    char verb = format[j];
    if (verb == '%') {
      out += '%';
    } else if (next < args.size()) {
      if (verb == 'q') {
        out += QuoteText(args[next++]);
      } else {
        out += args[next++];
      }
    } else {
      // For example, "%d of %d" with the single argument "3" gives "3 of %!d(MISSING)".
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
    i = j;
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k];
    }
    out += ")";
  }
  return out;
}

}  // namespace kestrane::logging::detail
