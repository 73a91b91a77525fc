// Call chains that raise exceptions at known source lines, kept out of line so that the optimiser
// leaves one frame per call.
#pragma once

#include <string>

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

}  // namespace stacktrace_test
