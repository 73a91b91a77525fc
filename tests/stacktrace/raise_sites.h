// Call chains that raise exceptions at known source lines, kept out of line so that the optimiser
// leaves one frame per call.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace stacktrace_test {

// A frame line as the report writes it after the date and time: "<file>,<line>".
std::string FrameText(const char* file, int line);

// This file's path as the compiler saw it.
extern const char* const kRaiseSitesFile;

// Outer calls Middle calls Inner, which throws std::runtime_error("raised deep").
struct ChainLines {
  int inner_throws = 0;
  int middle_calls_inner = 0;
  int outer_calls_middle = 0;
};
extern ChainLines chain_lines;
int RaiseThroughChain();

// Recurses `depth` times, each level a frame of its own at `recursion_call_line`, then throws.
extern int recursion_call_line;
int RecurseThenRaise(int depth);

// Exceptions thrown inside the standard library; the line is that of the library call.
extern int vector_at_call_line;
int CallVectorAtOutOfRange();
extern int stoi_call_line;
int CallStoiOnText();

// Defined in this header, so that each file that uses them carries a copy and the linker keeps
// one of each: their lines must still be found. Each throws std::logic_error("shared").
inline int shared_template_throw_line = 0;
template <int Id>
[[gnu::noinline]] int RaiseFromSharedTemplate(bool raise) {
  if (raise) (shared_template_throw_line = __LINE__, throw std::logic_error("shared"));
  return Id;
}
template <int... Ids>
constexpr std::array<int (*)(bool), sizeof...(Ids)> SharedTemplateRaisers(
    std::integer_sequence<int, Ids...>) {
  return {&RaiseFromSharedTemplate<Ids>...};
}
// Many of them: a lookup that fails on merged copies fails only at some code positions.
inline constexpr auto kSharedTemplateRaisers =
    SharedTemplateRaisers(std::make_integer_sequence<int, 64>());
// Makes this file's own copies.
int CallSharedTemplates();

}  // namespace stacktrace_test
