#pragma once
// Random bytes from the system's generator, and random lower-case hex text: names of stored
// files, node and lease names, password salts.

#include <string>

// Throws std::runtime_error when the generator gives nothing.
void randomBytes(unsigned char* data, int size);
std::string randomHex(int bytes);
