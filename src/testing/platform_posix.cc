/*
 * Answers with a constant, since only Windows programs run under Wine.
 */
#include "testing/platform.h"

namespace hn::testing {

bool runningUnderWine() {
  return false;
}

}  // namespace hn::testing
