#pragma once
// The processor time a render may take: a bound that grows with the song's length, against the
// processor time of every thread that works for the job (its worker, the synthesizer threads,
// the limiter and the check), each read from the thread's own clock. The render's loops ask
// exceeded() where they ask whether the service stops, so a render over its bound ends as soon
// as one of them next looks.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

class TRenderBudget {
public:
    explicit TRenderBudget(double boundSeconds);

    // While it lives, the calling thread's processor time counts against the budget.
    class TThreadScope {
    public:
        explicit TThreadScope(TRenderBudget& budget);
        ~TThreadScope();
        TThreadScope(const TThreadScope&) = delete;
        TThreadScope& operator=(const TThreadScope&) = delete;

    private:
        TRenderBudget& budget;
        TRenderBudget* previous;
        clockid_t clock;
        double startSeconds;
    };

    // True once the job's threads took more than the bound; any thread may ask, as often as it
    // likes: the clocks are read at most every few milliseconds.
    bool exceeded();
    // Processor seconds of the job's threads so far.
    double usedSeconds();
    double boundSeconds() const { return bound; }
    // Whether exceeded() found the budget spent, without reading the clocks again.
    bool wentOver() const { return over; }

private:
    struct TCountedThread {
        clockid_t clock;
        double startSeconds;
    };

    const double bound;
    std::mutex mutex;
    std::vector<TCountedThread> running;
    double finishedSeconds = 0; // of threads whose scope ended
    std::atomic<bool> over{false};
    std::atomic<std::int64_t> nextReadNanoseconds{0};
};

// The budget of the calling thread's job, or null: for the threads a job starts.
TRenderBudget* currentRenderBudget();

// Processor seconds of a thread's clock; 0 when it can't be read.
double clockSeconds(clockid_t clock);
