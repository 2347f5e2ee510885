#pragma once
// A queue between one producing and one consuming thread that holds at most `capacity` items:
// a producer ahead of its consumer waits. Either side can end the exchange: the producer when
// it has nothing more (`finish`), the consumer when it wants nothing more (`abandon`).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

template <typename T> class TBoundedQueue {
public:
    explicit TBoundedQueue(std::size_t capacity) : capacity(capacity) {}

    // False once the consumer gave up.
    bool push(T item) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return items.size() < capacity || abandoned; });
        if (abandoned)
            return false;
        items.push_back(std::move(item));
        changed.notify_all();
        return true;
    }
    // Nothing once the producer finished and every item was taken, or the consumer gave up.
    std::optional<T> pop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !items.empty() || finished || abandoned; });
        if (items.empty() || abandoned)
            return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        changed.notify_all();
        return item;
    }
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    void abandon() {
        std::lock_guard lock(mutex);
        abandoned = true;
        changed.notify_all();
    }

private:
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    bool finished = false;
    bool abandoned = false;
};
