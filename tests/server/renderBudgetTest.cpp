// A render's processor time is that of every thread working for its job, each read from its own
// clock: a thread the job starts counts, until it ends and after; one it does not start does not.

#include "server/render/renderBudget.h"
#include "server/base/libraryMessages.h"
#include "server/render/jobThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Works until this thread has used `seconds` of processor time.
void burn(double seconds) {
    const double until = clockSeconds(CLOCK_THREAD_CPUTIME_ID) + seconds;
    volatile unsigned long long sum = 0;
    while (clockSeconds(CLOCK_THREAD_CPUTIME_ID) < until)
        for (int i = 0; i < 10000; ++i)
            sum = sum + static_cast<unsigned long long>(i);
}

} // namespace

TEST(RenderBudget, CountsTheThreadsOfTheJobOnly) {
    TRenderBudget budget(0.05);
    TJobMessages messages;
    TJobMessagesScope messagesScope(messages);
    {
        TRenderBudget::TThreadScope counted(budget);
        EXPECT_FALSE(budget.exceeded());
        // Not the job's: started without its budget.
        std::thread outside([] { burn(0.08); });
        outside.join();
        EXPECT_LT(budget.usedSeconds(), 0.05);
        EXPECT_FALSE(budget.exceeded());
        // The job's two threads, 0.03 s each: more than the budget together, not alone.
        std::thread first = startJobThread([] { burn(0.03); });
        std::thread second = startJobThread([&budget] {
            burn(0.03);
            EXPECT_GE(budget.usedSeconds(), 0.03);
        });
        first.join();
        second.join();
        EXPECT_GE(budget.usedSeconds(), 0.06);
        EXPECT_TRUE(budget.exceeded());
        EXPECT_TRUE(budget.wentOver());
        EXPECT_EQ(currentRenderBudget(), &budget);
    }
    // The scope's end counts the thread's time once and forgets the thread.
    const double used = budget.usedSeconds();
    burn(0.02);
    EXPECT_DOUBLE_EQ(budget.usedSeconds(), used);
    EXPECT_EQ(currentRenderBudget(), nullptr);
}

TEST(RenderBudget, JobThreadsCarryTheJobsMessages) {
    TJobMessages messages;
    {
        TJobMessagesScope scope(messages);
        startJobThread([] { currentJobMessages()->add("FluidSynth", "from a job thread"); }).join();
    }
    EXPECT_EQ(messages.summary(), "FluidSynth: from a job thread");
}
