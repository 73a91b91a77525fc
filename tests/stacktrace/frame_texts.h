// Frames as the text of their report lines, and searches over them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stacktrace/stacktrace.h"

namespace stacktrace_test {

inline std::vector<std::string> FrameTexts(const std::vector<platform::stacktrace::Frame>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) texts.push_back(frame.file + "," + std::to_string(frame.line));
  return texts;
}

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Index of the first text at or after `from` that contains `part`.
inline std::size_t FindContaining(const std::vector<std::string>& texts, std::string_view part,
                                  std::size_t from = 0) {
  for (std::size_t i = from; i < texts.size(); ++i) {
    if (texts[i].find(part) != std::string::npos) return i;
  }
  return kNotFound;
}

// Index of the first text at or after `from` equal to `text`.
inline std::size_t FindExactly(const std::vector<std::string>& texts, std::string_view text,
                               std::size_t from = 0) {
  for (std::size_t i = from; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return kNotFound;
}

// The C library's frames below main and below a thread's start routine: named by their sources
// where its debugging information is installed, else by the library itself.
inline std::size_t FindCLibraryFrame(const std::vector<std::string>& texts, std::size_t from) {
  for (std::string_view part : {"libc.so", "csu/libc-start.c", "nptl/pthread_create.c"}) {
    std::size_t found = FindContaining(texts, part, from);
    if (found != kNotFound) return found;
  }
  return kNotFound;
}

inline std::string Listing(const std::vector<std::string>& texts) {
  std::string listing;
  for (const std::string& text : texts) listing += "  " + text + "\n";
  return listing;
}

}  // namespace stacktrace_test
