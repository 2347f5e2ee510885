#pragma once
// A thread that works for the job of the thread that starts it: the libraries' messages it
// causes go to the job's collection, and its processor time counts against the job's budget.

#include <functional>
#include <thread>

std::thread startJobThread(std::function<void()> work);
