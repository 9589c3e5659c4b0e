// SPDX-License-Identifier: Apache-2.0
#pragma once
// A monotonic clock that keeps counting while the computer sleeps, and the
// waiting built on it. Readiness waits, retry delays and job polls all measure
// time with it, so a laptop lid closed mid-wait does not stretch a deadline.

#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

namespace PalavoxAPI {

// std::chrono clock over CLOCK_BOOTTIME.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// Suspends the calling coroutine until the clock reaches `deadline` (at once when it already has).
// A cancelled wait fails with asio::system_error (operation_aborted).
asio::awaitable<void> sleepUntil(ContinuousClock::time_point deadline);

// How waiting code reads the time and sleeps. The default is the real clock;
// tests substitute a virtual one so nothing waits for real.
struct Timekeeper {
    std::function<ContinuousClock::time_point()> now;
    std::function<asio::awaitable<void>(ContinuousClock::time_point)> sleepUntil;

    static Timekeeper continuous();

    // Sleeps for `delay` measured from now.
    asio::awaitable<void> sleepFor(ContinuousClock::duration delay) const;
};

}  // namespace PalavoxAPI
