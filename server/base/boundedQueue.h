#pragma once
// A queue between one producing and one consuming thread that holds at most `capacity` items:
// a producer ahead of its consumer waits. Either side can end the exchange: the producer when
// it has nothing more (`finish`), the consumer when it wants nothing more (`abandon`).
// A side is woken only while it waits, and a producer held up by a full queue only once the
// consumer has taken half of it: the two threads hand over in runs, not one item at a time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <typename T> class TBoundedQueue {
public:
    explicit TBoundedQueue(std::size_t capacity) : capacity(capacity < 1 ? 1 : capacity) {}

    // False once the consumer gave up.
    bool push(T item) {
        std::unique_lock lock(mutex);
        if (items.size() >= capacity && !abandoned) {
            producerWaits = true;
            roomMade.wait(lock, [&] { return items.size() < capacity || abandoned; });
            producerWaits = false;
        }
        if (abandoned)
            return false;
        items.push_back(std::move(item));
        if (consumerWaits)
            itemAdded.notify_one();
        return true;
    }
    // Nothing once the producer finished and every item was taken, or the consumer gave up.
    std::optional<T> pop() {
        std::unique_lock lock(mutex);
        if (items.empty() && !finished && !abandoned) {
            consumerWaits = true;
            itemAdded.wait(lock, [&] { return !items.empty() || finished || abandoned; });
            consumerWaits = false;
        }
        if (items.empty() || abandoned)
            return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        if (producerWaits && items.size() <= capacity / 2)
            roomMade.notify_one();
        return item;
    }
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        itemAdded.notify_all();
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        itemAdded.notify_all();
        roomMade.notify_all();
    }

private:
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable itemAdded, roomMade;
    std::deque<T> items;
    bool producerWaits = false, consumerWaits = false;
    bool finished = false;
    bool abandoned = false;
};
