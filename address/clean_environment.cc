#include "address/clean_environment.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;

namespace address {
namespace {

constexpr char kThisProgram[] = "/proc/self/exe";

void RunAfresh(const char* path, const char* program_name) {
  char* const arguments[] = {const_cast<char*>(program_name), nullptr};
  char* const no_environment[] = {nullptr};
  execve(path, arguments, no_environment);
}

}  // namespace

void RestartWithoutEnvironment(const char* program_name) {
  if (environ == nullptr || environ[0] == nullptr) return;
  // The file's own path first, so that the process keeps its name; the link itself also works
  // when that path is gone.
  char path[PATH_MAX];
  const ssize_t length = readlink(kThisProgram, path, sizeof path - 1);
  if (program_name == nullptr) program_name = "address";
  if (length > 0 && length < static_cast<ssize_t>(sizeof path - 1)) {  // not cut short
    path[length] = '\0';
    RunAfresh(path, program_name);
  }
  RunAfresh(kThisProgram, program_name);
  clearenv();
}

}  // namespace address
