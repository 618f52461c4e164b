// Writing a file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace whole_file {

// Whether a file that is already there may be replaced.
enum class Existing { Replace, Keep };

// Writes text to `path` as a plain open for writing reaches it, but whole
// or not at all. Returns false, with errno set, on failure.
//
// With Existing::Replace, the kernel opens `path` for writing, with every
// check of an open (permissions, links it may not follow, a loop of links,
// a directory), creating it where it is not there yet. What it opened is
// then written:
// - a regular file is replaced whole, by a temporary file beside it that
//   takes its mode (and its owner, where the user may give it) and is then
//   renamed over it, so a reader sees the old text or the new, never part;
//   a failure leaves the old file as it was, and one that was only now
//   created is removed again;
// - anything else (a device, a FIFO, a pipe, a terminal) is written in
//   place, as a plain write would.
// A replaced file loses what a new file cannot take over: its other hard
// links keep the old text, and its ACLs and extended attributes are not
// copied.
//
// With Existing::Keep, nothing already at `path`, not even a link, is
// opened or replaced: the write fails with EEXIST. The text goes to a
// temporary file that is then linked in under `path`.
bool writeWhole(const std::string &path, std::string_view text, Existing existing = Existing::Replace);

} // namespace whole_file
