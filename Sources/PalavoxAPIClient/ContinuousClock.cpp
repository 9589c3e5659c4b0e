// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/ContinuousClock.h"

#include <asio/basic_waitable_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <ctime>

namespace PalavoxAPI {

// Reads CLOCK_BOOTTIME where the platform defines it, else CLOCK_MONOTONIC, and joins seconds and
// nanoseconds into one nanosecond count.
ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec ts{};
#ifdef CLOCK_BOOTTIME
    clock_gettime(CLOCK_BOOTTIME, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

asio::awaitable<void> sleepUntil(ContinuousClock::time_point deadline) {
    // The timer runs on ContinuousClock, so the deadline is checked against now() above.
    asio::basic_waitable_timer<ContinuousClock> timer(co_await asio::this_coro::executor);
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

// Qualifying the name picks the free function, not the member of the same name.
Timekeeper Timekeeper::continuous() { return Timekeeper{&ContinuousClock::now, &PalavoxAPI::sleepUntil}; }

asio::awaitable<void> Timekeeper::sleepFor(ContinuousClock::duration delay) const {
    // Both names here are the members, so a substituted clock both reads the time and waits.
    co_await sleepUntil(now() + delay);
}

}  // namespace PalavoxAPI
