// SPDX-License-Identifier: Apache-2.0
#include "Transport/ConnectionTable.h"

namespace TextDropHelper {

ConnectionTable::ConnectionTable(std::size_t bufferLimit) : bufferLimit_(bufferLimit) {}

bool ConnectionTable::reserve(std::size_t bytes, std::size_t messageLength, bool completesMessage) {
    const bool completesOrdinaryMessage = completesMessage && !isLarge(messageLength);
    // With a 16 MiB allowance the kept room is 1 MiB. Bytes completing a message of at most 1 MiB
    // may fill the table to 16 MiB; all other bytes stop at 15 MiB.
    const std::size_t limit = completesOrdinaryMessage ? bufferLimit_ : bufferLimit_ - keptRoom();
    std::lock_guard lock(mutex_);
    // buffered_ can already exceed the lower limit through earlier completing bytes, so it is
    // compared first to keep limit - buffered_ from wrapping. Comparing against the remainder
    // avoids overflowing buffered_ + bytes.
    if (buffered_ > limit || bytes > limit - buffered_) return false;
    buffered_ += bytes;
    return true;
}

void ConnectionTable::give(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    buffered_ -= bytes;
}

std::size_t ConnectionTable::buffered() const {
    std::lock_guard lock(mutex_);
    return buffered_;
}

ConnectionTable::Ticket ConnectionTable::startWaiting(std::weak_ptr<ServiceConnection> connection) {
    std::lock_guard lock(mutex_);
    // Tickets only increase, so the map's key order is the order in which waits began.
    const Ticket ticket = nextTicket_++;
    waiting_.emplace(ticket, std::move(connection));
    return ticket;
}

void ConnectionTable::stopWaiting(Ticket ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
}

std::shared_ptr<ServiceConnection> ConnectionTable::takeLongestWaiting() {
    std::lock_guard lock(mutex_);
    while (!waiting_.empty()) {
        // Entries whose connection is gone are dropped along the way. The loop returns the oldest
        // live connection, or nullptr once none remain, and removes it so it is handed out only
        // once.
        auto connection = waiting_.begin()->second.lock();
        waiting_.erase(waiting_.begin());
        if (connection) return connection;
    }
    return nullptr;
}

}  // namespace TextDropHelper
