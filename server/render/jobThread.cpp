/*
 * Starts a thread that first enters the starting thread's job-message and render-budget scopes,
 * where that thread had them, and then runs the work inside them.
 */
#include "server/render/jobThread.h"

#include "server/base/libraryMessages.h"
#include "server/render/renderBudget.h"

#include <optional>
#include <utility>

std::thread startJobThread(std::function<void()> work) {
    TJobMessages* messages = currentJobMessages();
    TRenderBudget* budget = currentRenderBudget();
    return std::thread([messages, budget, work = std::move(work)] {
        // Both scopes are opened before work() and close only when the lambda returns.
        std::optional<TJobMessagesScope> messagesScope;
        if (messages)
            messagesScope.emplace(*messages);
        std::optional<TRenderBudget::TThreadScope> budgetScope;
        if (budget)
            budgetScope.emplace(*budget);
        work();
    });
}
