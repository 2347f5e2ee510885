#pragma once
// A write(2) that gives up only on a real failure: it goes on after short writes and after a
// signal interrupted it.

#include <cstddef>
#include <string>

// False when the descriptor takes no more bytes (an error, or a write that makes no progress).
bool writeAllBytes(int descriptor, const char* data, std::size_t size);
bool writeAllBytes(int descriptor, const std::string& bytes);
