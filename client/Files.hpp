// Reading what the user gives the client and writing the result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Reads the first `count` white-space-separated words of `in` into numbers.
// Each must be a decimal integer with an optional sign that fits in 32 bits.
// Returns false if there are fewer, if one is anything else, or on a read
// error. Nothing after the last number needed is read.
bool readNumbers(std::FILE *in, std::int32_t *numbers, int count);

// Reads one word from `in` as the bucket count: an integer from 1 to
// kMaxBuckets. Returns false for anything else, including no input at all.
bool readBucketCount(std::FILE *in, std::int32_t &count);

// Writes numbers[0 .. count-1], one per line, to `path`, whole or not at
// all: the text goes to a temporary file beside it that is then renamed
// over it. Returns false, leaving any earlier file as it was, on failure.
bool writeResult(const std::string &path, const std::int32_t *numbers, int count);
