/*
 * Turns the exception being handled into log lines, and lets nothing escape while doing so.
 * ReportCaughtException takes the current exception and logs "[E]" with a text form from
 * PlainForm. It then hands each frame of the exception's recorded stack to a detached thread that
 * writes "file,line". PlainForm rethrows the exception to match text, std::exception and bool,
 * then tries each integer type in turn, and falls back to the demangled type name.
 */
#include "shared_kit/elastic/exception_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/log/logger.h"
#include "platform/stacktrace/stacktrace.h"

namespace shared_kit::elastic {
namespace {

// Handlers match integer types exactly, so each one is tried in turn.
template <typename Integer, typename... MoreIntegers>
std::optional<std::string> IntegerDigits(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (Integer value) {
    return std::to_string(value);
  } catch (...) {
  }
  // The recursion walks the type list one step at a time: a thrown int matches on the first try,
  // while a thrown char matches only after ten misses.
  if constexpr (sizeof...(MoreIntegers) > 0) {
    return IntegerDigits<MoreIntegers...>(caught);
  } else {
    return std::nullopt;
  }
}

// Only valid inside a handler of the exception.
std::string CurrentTypeName() {
  // This is null when no exception is being handled.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "unknown exception";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  // A failed demangle falls back to the mangled name; freeing a null pointer does nothing.
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  return name;
}

std::string PlainForm(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (std::string_view text) {
    return std::string(text);
  } catch (const char* text) {
    // A thrown null pointer is logged as the empty string.
    return text != nullptr ? text : "";
  } catch (bool value) {
    return value ? "true" : "false";
  } catch (...) {
    std::optional<std::string> digits =
        IntegerDigits<int, long, long long, unsigned, unsigned long, unsigned long long, short,
                      unsigned short, signed char, unsigned char, char, wchar_t, char8_t, char16_t,
                      char32_t>(caught);
    return digits ? *digits : CurrentTypeName();
  }
}

void WriteFrameLine(const std::string& file, int line) noexcept {
  try {
    platform::log::Printf("%v,%v\n", file, line);
  } catch (...) {  // a line that cannot be written is dropped, like a failed write
  }
}

void StartFrameLineTask(const platform::stacktrace::Frame& frame) {
  try {
    // The frame's fields are copied into the task, which may run after the list of frames is gone.
    std::thread([file = frame.file, line = frame.line] { WriteFrameLine(file, line); }).detach();
  } catch (...) {
    // If no thread can be started, the line is written here on the calling thread instead.
    WriteFrameLine(frame.file, frame.line);
  }
}

}  // namespace

void ReportCaughtException() noexcept {
  std::exception_ptr caught = std::current_exception();
  // Outside any handler there is nothing to report.
  if (!caught) return;
  try {
    platform::log::Println("[E]", PlainForm(caught));
    for (const platform::stacktrace::Frame& frame :
         platform::stacktrace::CurrentExceptionFrames()) {
      StartFrameLineTask(frame);
    }
  } catch (...) {  // out of memory while reporting: the exception still travels no further
  }
}

}  // namespace shared_kit::elastic
