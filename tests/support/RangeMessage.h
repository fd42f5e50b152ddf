// Test helper: the message of the Kiv::RangeException a callable raises.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Kiv/core/Exception.h"

namespace Kiv::test {

// The message of the range exception that `f` raises; fails the test if it raises none.
template <class F>
std::string rangeMessage(F&& f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  ADD_FAILURE() << "no range exception";
  return {};
}

}  // namespace Kiv::test
