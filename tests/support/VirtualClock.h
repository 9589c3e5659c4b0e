// SPDX-License-Identifier: Apache-2.0
#pragma once
// A clock for tests: time stands still until code sleeps, and a sleep moves it to the instant
// asked for at once. Hand timekeeper() to a Connector or CommandRunner.

#include "PalavoxAPIClient/ContinuousClock.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <vector>

namespace testsupport {

class VirtualClock {
  public:
    using time_point = PalavoxAPI::ContinuousClock::time_point;
    using duration = PalavoxAPI::ContinuousClock::duration;

    // Not zero, so code that subtracts from "now" stays in range.
    time_point now{std::chrono::hours(1)};
    // How long each sleep lasted, in order.
    std::vector<duration> sleeps;

    // Time passing outside a sleep (a slow request, say).
    void advance(duration by) { now += by; }

    // Total time slept.
    duration slept() const {
        duration total{};
        for (auto sleep : sleeps) total += sleep;
        return total;
    }

    // The clock must outlive every use of the returned value.
    PalavoxAPI::Timekeeper timekeeper() {
        return PalavoxAPI::Timekeeper{[this] { return now; },
                                      [this](time_point until) { return sleepUntil(this, until); }};
    }

  private:
    static asio::awaitable<void> sleepUntil(VirtualClock* clock, time_point until) {
        duration length = until > clock->now ? until - clock->now : duration::zero();
        clock->sleeps.push_back(length);
        clock->now += length;
        co_return;
    }
};

}  // namespace testsupport
