// The real hnctl.exe started with a UTF-16 command line, as Explorer, PowerShell and cmd start
// it: a password outside any code page reaches the appliance unchanged, and while the run waits
// the command line that other processes read holds asterisks in place of the secrets.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <future>
#include <string>

#include "testing/replies.h"
#include "testing/test_server.h"

namespace {

using namespace std::chrono_literals;
using hn::testing::RecordedRequest;
using hn::testing::TestServer;

std::wstring hnctlPath() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);  // ...\src\driver\driver_test.exe
  path.resize(path.find_last_of(L'\\'));
  path.resize(path.find_last_of(L'\\'));
  return path + L"\\hnctl.exe";
}

std::wstring wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// The command line another process reads from `process`'s parameters, as Task Manager does.
std::wstring commandLineOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) !=
      0) {
    return L"(no basic information)";
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    return L"(unreadable parameters)";
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                         parameters.CommandLine.Length, nullptr)) {
    return L"(unreadable command line)";
  }
  return line;
}

TEST(ProcessWindows, SecretsOutsideAsciiArriveUnchangedAndAreMasked) {
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer appliance(
      [&](const RecordedRequest&) {
        arrived.set_value();
        released.wait();
        return hn::testing::jsonReply(401, R"({"error":"stop here"})");
      },
      TestServer::Scheme::kHttp);

  // U+00E4, U+20AC and U+1F511 (a surrogate pair in UTF-16), quoted with escaped quotes.
  const std::wstring passwordAsTyped = L"p\u00e4ss w\u20ac \U0001F511 \\\"q\\\"";
  const std::wstring key = L"\u03ba\u03bb\u03b5\u03b9\u03b4\u03af";
  const std::wstring urlPassword = L"url-s\u00e9cret";
  const std::wstring url =
      L"http://admin:" + urlPassword + L"@" + wide(appliance.baseUrl()).substr(7);
  std::wstring commandLine = L"\"" + hnctlPath() + L"\" -hm-user-name admin -hm-pass \"" +
                             passwordAsTyped + L"\" -hm-url " + url +
                             L" -qvn-admin-access-id p-admin -qvn-admin-access-key=" + key;
  std::wstring masked = commandLine;
  for (const std::wstring& secret : {passwordAsTyped, key, urlPassword}) {
    const std::size_t at = masked.find(secret);
    masked.replace(at, secret.size(), secret.size(), L'*');
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION child{};
  const auto start = [&] {
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &child);
  };
  // Wine on a loaded machine now and then refuses a start with ERROR_INTERNAL_ERROR; once more
  // tells that apart from a command line it cannot take.
  bool started = start();
  if (!started && GetLastError() == ERROR_INTERNAL_ERROR) started = start();
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(nul);

  const bool signedIn = arrived.get_future().wait_for(30s) == std::future_status::ready;
  const std::wstring seen = signedIn ? commandLineOf(child.hProcess) : L"";
  release.set_value();
  const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  ASSERT_TRUE(signedIn);
  EXPECT_TRUE(seen == masked) << "the command line others read differs from the masked one";
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(status, 1u);
  const auto requests = appliance.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "{\"password\":\"p\xC3\xA4ss w\xE2\x82\xAC \xF0\x9F\x94\x91 "
            "\\\"q\\\"\",\"username\":\"admin\"}");
}

}  // namespace
