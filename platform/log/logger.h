// The process-wide logger: one line per call on standard error, prefixed with the local date and
// time ("2026/03/14 09:05:07 "). Lines are written whole, one write each, and lines of several
// threads never mix. A failed write is ignored: logging must never take the process down.
#pragma once

#include <concepts>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::log {

// Appends the plain form of a value: a text unchanged, an integer in decimal, a bool as
// true/false, anything else as its stream output.
template <typename T>
void AppendPlain(std::string& out, const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::integral<T>) {
    out += std::to_string(value);
  } else {
    std::ostringstream stream;
    stream << value;
    out += stream.str();
  }
}

// Writes the date and time prefix, `body` and a line end, unless `body` ends in one already.
void WriteLine(std::string_view body);

// Items separated by single blanks.
template <typename... Items>
void Println(const Items&... items) {
  std::string body;
  bool first = true;
  ((first ? void(first = false) : void(body += ' '), AppendPlain(body, items)), ...);
  WriteLine(body);
}

// A format: each "%v" takes the next argument in plain form and "%%" is a percent sign.
// A missing argument shows as "%!v(MISSING)"; other verbs are copied as written.
template <typename... Args>
void Printf(std::string_view format, const Args&... args) {
  std::string rendered[sizeof...(Args) + 1];  // +1 keeps the array non-empty
  [[maybe_unused]] std::size_t index = 0;
  ((AppendPlain(rendered[index++], args)), ...);
  std::string body;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 'v') {
        body += next < sizeof...(Args) ? rendered[next] : std::string("%!v(MISSING)");
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        body += '%';
        ++i;
        continue;
      }
    }
    body += format[i];
  }
  WriteLine(body);
}

// Receives each finished line, prefix and line end included. Tests swap it in to capture lines;
// an empty sink restores standard error.
using Sink = std::function<void(std::string_view line)>;
void SetSinkForTesting(Sink sink);

}  // namespace platform::log
