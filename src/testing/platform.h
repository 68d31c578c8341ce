// What a test needs to know about the platform it runs on, where the transports differ.
#pragma once

namespace hn::testing {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

/// Whether this Windows program runs under Wine; false off Windows. Never fails.
bool runningUnderWine();

}  // namespace hn::testing
