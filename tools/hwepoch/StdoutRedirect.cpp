/*
 * Works on descriptor 1 itself, so child processes inherit the diversion; the constructor flushes,
 * saves and replaces it, and the destructor flushes and restores it.
 */
#include "StdoutRedirect.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace HwEpochTool {

namespace {

void flushAll() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutToStderr::StdoutToStderr() {
  flushAll();
  saved_ = ::dup(STDOUT_FILENO);
  if (saved_ < 0) throw std::system_error(errno, std::generic_category(), "dup");
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    // close may overwrite errno, so dup2's error is kept first.
    int const error = errno;
    ::close(saved_);
    throw std::system_error(error, std::generic_category(), "dup2");
  }
}

StdoutToStderr::~StdoutToStderr() {
  flushAll();
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace HwEpochTool
