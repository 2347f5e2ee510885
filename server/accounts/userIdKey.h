#pragma once
// User IDs are e-mail addresses, told apart without regard to case.

#include <string>

// The ID in lower case: the key under which what is known about it is kept.
std::string userIdKey(const std::string& userId);
