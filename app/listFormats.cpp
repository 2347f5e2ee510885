#include "app/listFormats.h"

#include "midi/midiUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

std::string sizeText(int64_t size) {
    const bool negative = size < 0;
    // Work on the unsigned magnitude so the smallest 64-bit value has no overflow.
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(size) : uint64_t(size);
    std::string digits = std::to_string(magnitude);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.push_back(' ');
        }
        text.push_back(digits[i]);
    }
    return negative ? "-" + text : text;
}

std::string playTimeText(long double seconds) {
    // Far beyond any song, and safely inside the range of a 64-bit whole number.
    constexpr long double longestTime = 1e15L;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > longestTime) {
        return noPlayTimeText;
    }
    // Nearest whole second, halves to the even one.
    long double whole = std::floor(seconds);
    const long double fraction = seconds - whole;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0)) {
        whole += 1;
    }
    const long long total = static_cast<long long>(whole);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
    return text;
}

std::string midiFilePlayTimeText(const std::string& path) {
    TMidiProperties properties;
    std::string errorText;
    std::string text = noPlayTimeText;
    try {
        if (loadMidiFile(path, false, properties, errorText)) {
            // A walk that stopped at garbled data still shows the time it reached.
            text = playTimeText(midiPlayTime(properties, errorText));
        }
    } catch (...) {
        text = noPlayTimeText;
    }
    clearMidiProperties(properties);
    return text;
}

std::vector<std::string> midiFilePlayTimeTexts(const std::vector<std::string>& paths, unsigned threads) {
    std::vector<std::string> texts(paths.size());
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = unsigned(std::min<std::size_t>(threads, paths.size()));
    // Each worker takes the next file not yet taken; every text has its own slot.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < paths.size(); index = next++) {
            texts[index] = midiFilePlayTimeText(paths[index]);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned worker = 1; worker < threads; ++worker) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer threads than asked: the others and this one do the rest
        }
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return texts;
}

TSortRule midiListSortRule(int sortState) {
    switch (sortState) {
    case 1:
    case -1:
        return {TSortRule::caption, 0, sortState < 0};
    case 2:
    case -2:
        return {TSortRule::subItem, 0, sortState < 0};
    case 3:
    case -3:
        return {TSortRule::subItem, 1, sortState < 0, false};
    case -4:
        return {TSortRule::number, 0, true};
    default:
        return {TSortRule::number, 0, false};
    }
}

TSortRule listSortRule(int sortState) {
    switch (sortState) {
    case 1:
    case -1:
        return {TSortRule::caption, 0, sortState < 0};
    case 2:
    case -2:
        return {TSortRule::subItem, 0, sortState < 0};
    case -3:
        return {TSortRule::number, 0, true};
    default:
        return {TSortRule::number, 0, false};
    }
}

int sortStateAfterColumnClick(int sortState, int clickedColumn) {
    return sortState == clickedColumn ? -sortState : clickedColumn;
}
