#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_text.h"
#include "console/output.h"

namespace hn {
namespace {

// MSYS2 and Cygwin terminals are named pipes called "\msys-<id>-ptyN-to-master" or
// "\cygwin-<id>-ptyN-from-master"; GetConsoleMode fails on them.
bool isMsysOrCygwinPty(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_PIPE) return false;
  std::vector<char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, info,
                                    static_cast<DWORD>(buffer.size() - sizeof(wchar_t)))) {
    return false;
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  const bool msysOrCygwin = name.starts_with(L"\\msys-") || name.starts_with(L"\\cygwin-");
  return msysOrCygwin && name.find(L"-pty") != std::wstring_view::npos;
}

// A console gets ANSI sequences interpreted; older consoles that refuse that still count as a
// terminal, as the spinner's colour layer decides by TERM as well.
bool refersToTerminal(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
  }
  return isMsysOrCygwinPty(handle);
}

// A console takes UTF-16, so the tool's UTF-8 shows right whatever the console's code page;
// files and pipes get the bytes unchanged.
void writeAll(HANDLE handle, std::string_view bytes) {
  if (bytes.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = wideFromUtf8(bytes);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;  // a closed pipe: nothing more can be shown
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

StandardOutput::StandardOutput() : terminal_(refersToTerminal(GetStdHandle(STD_OUTPUT_HANDLE))) {
  // Lines end in "\n" alone, as on every other platform, even where the C library writes:
  // its text mode would make that "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void StandardOutput::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  std::fflush(stdout);  // anything the C library still holds goes first
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

StandardError::StandardError() : terminal_(refersToTerminal(GetStdHandle(STD_ERROR_HANDLE))) {}

void StandardError::write(std::string_view bytes) {
  std::fflush(stderr);
  writeAll(GetStdHandle(STD_ERROR_HANDLE), bytes);
}

}  // namespace hn
