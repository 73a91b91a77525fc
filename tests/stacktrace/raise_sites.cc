#include "tests/stacktrace/raise_sites.h"

#include <stdexcept>
#include <vector>

// Records the line of the expression it wraps, on that very line.
#define AT_THIS_LINE(line_var, expression) ((line_var) = __LINE__, (expression))

namespace stacktrace_test {
namespace {

// Read at run time so that the compiler cannot tell that the raising functions never return,
// which would let it drop the callers' frames.
volatile bool raise_now = true;
// Written after each call, so that no call is a tail call and recursion is not turned into a loop.
volatile int observed = 0;

int Observe(int value) {
  observed = value;
  return value;
}

}  // namespace

std::string FrameText(const char* file, int line) {
  return std::string(file) + "," + std::to_string(line);
}

const char* const kRaiseSitesFile = __FILE__;

ChainLines chain_lines;
int recursion_call_line = 0;
int vector_at_call_line = 0;
int stoi_call_line = 0;

[[gnu::noinline]] int Inner() {
  if (raise_now) AT_THIS_LINE(chain_lines.inner_throws, throw std::runtime_error("raised deep"));
  return 1;
}

[[gnu::noinline]] int Middle() {
  return Observe(AT_THIS_LINE(chain_lines.middle_calls_inner, Inner()));
}

[[gnu::noinline]] int RaiseThroughChain() {
  return Observe(AT_THIS_LINE(chain_lines.outer_calls_middle, Middle()));
}

[[gnu::noinline]] int RecurseThenRaise(int depth) {
  if (depth == 0) {
    if (raise_now) throw std::runtime_error("bottom of the recursion");
    return 0;
  }
  return Observe(AT_THIS_LINE(recursion_call_line, RecurseThenRaise(depth - 1)));
}

[[gnu::noinline]] int CallVectorAtOutOfRange() {
  std::vector<int> values(3);
  return Observe(AT_THIS_LINE(vector_at_call_line, values.at(raise_now ? 7 : 0)));
}

int CallSharedTemplates() {
  int sum = 0;
  for (auto raise : kSharedTemplateRaisers) sum += raise(false);
  return sum;
}

[[gnu::noinline]] int CallStoiOnText() {
  return Observe(AT_THIS_LINE(stoi_call_line, std::stoi(raise_now ? "not a number" : "1")));
}

}  // namespace stacktrace_test
