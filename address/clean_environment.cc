// The program reads no environment, and neither may the libraries that it loads: some read it in
// their start-up code, before main (debug switches that write to standard error, overrides of the
// processor's features, TLS settings), some later on.
//
// So one entry of the executable's pre-initialisation list empties it. The dynamic loader runs
// that list once it has loaded every library and before it runs the start-up code of any of them:
// emptying covers every library's start-up code and all that follows. It comes after what the
// dynamic loader does itself, so the loader's own variables (LD_PRELOAD, LD_LIBRARY_PATH,
// LD_DEBUG, GLIBC_TUNABLES and the like) have acted by then.

namespace {

// Ends the list of environment entries at its first slot. Every reader, whichever copy of the
// list's address it holds, then finds it empty. Runs before the sanitizers' own start-up may
// have, so it is left out of their checks.
__attribute__((no_sanitize("address", "undefined"))) void EndEnvironmentList(int /*argc*/,
                                                                             char** /*argv*/,
                                                                             char** environment) {
  if (environment != nullptr) environment[0] = nullptr;
}

__attribute__((section(".preinit_array"),
               used)) void (*const kEndEnvironmentList)(int, char**, char**) = EndEnvironmentList;

}  // namespace
