#pragma once
// The state every session and every transfer worker share: the requests to stop. The
// session sets and clears them, the workers only read them.

#include <atomic>

// Set by TNet::abort, cleared at the start of every transfer; one flag for every session.
inline std::atomic<bool> abortRequested{false};
// Set by the application when it shuts down: running transfers end as if aborted.
inline std::atomic<bool> applicationTerminated{false};
