#pragma once
// The pieces of a multipart/form-data body and the choice of a boundary that occurs in
// none of the form fields and nowhere in the file.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline constexpr std::size_t boundaryLength = 40;
inline constexpr int maxBoundaryTries = 10;

// 40 characters, each an upper-case letter, lower-case letter or digit (the kind drawn first).
std::string drawBoundary(std::mt19937& random);

enum class TBoundarySearch { unique, notUnique, seekFailed, readFailed };

// Draws boundaries until one occurs neither in `texts` nor in the file `fileDescriptor`
// (searched through windows of `bufferSize` bytes that overlap by 39). Up to 10 draws found
// in the file; the file is rewound to its start after each search. A file that cannot be
// read to its end is readFailed: what it holds is unknown, so no boundary can be trusted.
TBoundarySearch findUniqueBoundary(int fileDescriptor, const std::vector<std::string>& texts,
                                   std::size_t bufferSize, std::mt19937& random, std::string& boundary);

// Splits a "name=value" line at its first "=".
void splitFieldLine(const std::string& line, std::string& name, std::string& value);

std::string contentTypeHeader(const std::string& boundary);
std::string fieldPart(const std::string& boundary, const std::string& name, const std::string& value);
std::string filePartHead(const std::string& boundary, const std::string& fieldName,
                         const std::string& fileName);
std::string closingPart(const std::string& boundary);
