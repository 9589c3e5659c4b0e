// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the connections of one listener share: an allowance for the message bytes they hold
// between them, so that many peers with large unfinished messages cannot grow the service without
// end, and the order in which they have been waiting on their peers, so that the one idle longest
// can make room when descriptors run out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace TextDropHelper {

class ServiceConnection;

class ConnectionTable {
  public:
    explicit ConnectionTable(std::size_t bufferLimit);

    // Takes `bytes` of a message `messageLength` long from the allowance; takes nothing and
    // answers false when they do not fit. The last sixteenth of the allowance is kept for the
    // bytes that complete a message no longer than it: bytes of unfinished messages, however many
    // and whatever their lengths, and messages longer than it never take that room, so that a call
    // of ordinary size, which arrives whole, always finds room.
    bool reserve(std::size_t bytes, std::size_t messageLength, bool completesMessage);
    void give(std::size_t bytes);
    std::size_t buffered() const;
    // Whether a message is longer than the room kept for ordinary ones.
    bool isLarge(std::size_t messageLength) const { return messageLength > keptRoom(); }

    // A connection waits on its peer from startWaiting until stopWaiting with the ticket it got.
    using Ticket = std::uint64_t;
    Ticket startWaiting(std::weak_ptr<ServiceConnection> connection);
    void stopWaiting(Ticket ticket);
    // Takes out the connection that has waited longest and is still there, or gives none.
    std::shared_ptr<ServiceConnection> takeLongestWaiting();

  private:
    std::size_t keptRoom() const { return bufferLimit_ / 16; }

    mutable std::mutex mutex_;
    const std::size_t bufferLimit_;
    std::size_t buffered_ = 0;
    Ticket nextTicket_ = 0;
    // Tickets rise with time, so the first entry has waited longest.
    std::map<Ticket, std::weak_ptr<ServiceConnection>> waiting_;
};

// The bytes one message holds, given back to the table when it is done.
class BufferReservation {
  public:
    BufferReservation(ConnectionTable& table, std::size_t messageLength)
        : table_(table), messageLength_(messageLength) {}
    ~BufferReservation() { table_.give(held_); }
    BufferReservation(const BufferReservation&) = delete;
    BufferReservation& operator=(const BufferReservation&) = delete;

    // Takes the next `bytes` of the message.
    bool grow(std::size_t bytes) {
        if (!table_.reserve(bytes, messageLength_, held_ + bytes == messageLength_)) return false;
        held_ += bytes;
        return true;
    }

  private:
    ConnectionTable& table_;
    const std::size_t messageLength_;
    std::size_t held_ = 0;
};

// One wait of a connection on its peer, for as long as this lives.
class PeerWait {
  public:
    PeerWait(ConnectionTable& table, std::weak_ptr<ServiceConnection> connection)
        : table_(table), ticket_(table.startWaiting(std::move(connection))) {}
    ~PeerWait() { table_.stopWaiting(ticket_); }
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

  private:
    ConnectionTable& table_;
    ConnectionTable::Ticket ticket_;
};

}  // namespace TextDropHelper
