#pragma once
// Test builds of the service only (quarvel-service-hooked): the real renderer, except that a
// song whose bytes hold a hook word brings the process down the way a faulty library would.
//   "quarvel-test-hook:abort"  abort() on the render worker's thread
//   "quarvel-test-hook:segv"   SIGSEGV on a helper thread of the render

#include "server/jobs/renderQueue.h"

#include <memory>

std::unique_ptr<TJobRenderer> makeHookedJobRenderer(std::unique_ptr<TJobRenderer> real);
