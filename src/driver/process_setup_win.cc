#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_text.h"
#include "driver/process_setup.h"

namespace hn {
namespace {

// An unhandled exception ends the process at once, before Windows Error Reporting can write a
// dump of its memory.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The ways `value` can stand in a command line: as typed, and as the usual quoting writes it
// (each '"' after its backslashes doubled and one more; inside quotes, trailing backslashes
// doubled too).
std::vector<std::wstring> writtenForms(std::wstring_view value) {
  std::wstring escaped;
  std::size_t backslashes = 0;
  for (const wchar_t c : value) {
    if (c == L'"') escaped.append(backslashes + 1, L'\\');
    backslashes = c == L'\\' ? backslashes + 1 : 0;
    escaped.push_back(c);
  }
  std::wstring quoted = escaped;
  quoted.append(backslashes, L'\\');
  return {std::wstring(value), std::move(escaped), std::move(quoted)};
}

// Where the arguments start: after the program name, which is quoted or ends at a blank.
std::size_t afterProgramName(std::wstring_view line) {
  if (line.starts_with(L'"')) {
    const std::size_t close = line.find(L'"', 1);
    return close == std::wstring_view::npos ? line.size() : close + 1;
  }
  const std::size_t blank = line.find_first_of(L" \t");
  return blank == std::wstring_view::npos ? line.size() : blank;
}

// Whether `length` characters at `at` of `line` can be a whole value: after a blank, an '=' or a
// quote, and before a blank, a quote or the end; or a URL's password, between ':' and '@'.
bool standsAlone(std::wstring_view line, std::size_t at, std::size_t length) {
  const std::size_t end = at + length;
  const bool startsValue =
      at > 0 && std::wstring_view(L" \t=\"").find(line[at - 1]) != std::wstring_view::npos;
  const bool endsValue =
      end == line.size() || std::wstring_view(L" \t\"").find(line[end]) != std::wstring_view::npos;
  const bool urlPassword = at > 0 && line[at - 1] == L':' && end < line.size() && line[end] == L'@';
  return (startsValue && endsValue) || urlPassword;
}

// Each whole occurrence of `value` in the command line, in any of its written forms, becomes
// '*'. The arguments were split from this text already, so only what others see changes.
void maskInCommandLine(wchar_t* line, std::size_t length, std::wstring_view value) {
  if (line == nullptr || value.empty()) return;
  const std::wstring_view text(line, length);
  for (const std::wstring& form : writtenForms(value)) {
    for (std::size_t at = afterProgramName(text);
         (at = text.find(form, at)) != std::wstring_view::npos; ++at) {
      if (standsAlone(text, at, form.size())) std::wmemset(line + at, L'*', form.size());
    }
  }
}

}  // namespace

void hardenProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(endWithoutReport);
}

std::vector<std::string> processArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

void hideSecretArguments(char**, const std::vector<std::string>& args,
                         const std::vector<ArgumentSpan>& spans) {
  // GetCommandLineW gives the process parameters' buffer, which is what other processes read
  // (Task Manager, WMI, Get-CimInstance); the parameters are also masked directly in case a
  // Windows version hands out a copy.
  wchar_t* line = GetCommandLineW();
  UNICODE_STRING* parameters = nullptr;
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic,
                                nullptr) == 0 &&
      basic.PebBaseAddress != nullptr && basic.PebBaseAddress->ProcessParameters != nullptr &&
      basic.PebBaseAddress->ProcessParameters->CommandLine.Buffer != line) {
    parameters = &basic.PebBaseAddress->ProcessParameters->CommandLine;
  }
  for (const ArgumentSpan& span : spans) {
    if (span.argument >= args.size()) continue;
    const std::string_view value =
        std::string_view(args[span.argument]).substr(span.offset, span.length);
    const std::wstring wide = wideFromUtf8(value);
    maskInCommandLine(line, std::wcslen(line), wide);
    if (parameters != nullptr) {
      maskInCommandLine(parameters->Buffer, parameters->Length / sizeof(wchar_t), wide);
    }
  }
}

}  // namespace hn
