/*
 * Recognises Wine by a function that its ntdll.dll exports and Windows' own lacks.
 */
#include <windows.h>

#include "testing/platform.h"

namespace hn::testing {

bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace hn::testing
