#pragma once

#include <chrono>

#include "Platform/Concurrency/Executor.hpp"

namespace platform {

// Suspends the calling task on a steady timer. Throws operation_aborted
// (see isCancellation) when the task is cancelled meanwhile.
Async<void> sleepFor(std::chrono::steady_clock::duration duration);

// What is left until `deadline` on the steady clock; none once it has passed.
inline std::chrono::steady_clock::duration timeLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::steady_clock::duration::zero();
}

}  // namespace platform
