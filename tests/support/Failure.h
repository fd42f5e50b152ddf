// Test helper: the framework exception a request raises, as (exception id, message).
//
//   EXPECT_EQ(Kiv::test::failure([&] { gi->attributeId("nosuch"); }).second, "nosuch");
//
// (0, "") when the request raised nothing. Threads: any.
#pragma once

#include <string>
#include <utility>

#include "Kiv/core/Exception.h"

namespace Kiv::test {

template <class Request>
std::pair<U32, std::string> failure(Request&& request) {
  try {
    request();
  } catch (Exception const& e) {
    return {e.exceptionId(), e.message().stdString()};
  }
  return {0, ""};
}

}  // namespace Kiv::test
