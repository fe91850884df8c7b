#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "core/fault.h"

namespace pellix::test {

// The FileIssue that `f` throws; a test failure when it throws none.
inline FileIssue issueOf(const std::function<void()>& f) {
  try {
    f();
  } catch (FileIssue i) {
    return i;
  }
  ADD_FAILURE() << "no FileIssue thrown";
  return FileIssue::cancelled;
}

}  // namespace pellix::test
