// Writing a file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace whole_file {

// Whether a file that is already there may be replaced.
enum class Existing { Replace, Keep };

// Writes text to `path` as a plain open for writing reaches it, but whole
// or not at all. Returns false, with errno set, on failure. The programs
// call it once their other threads have ended.
//
// With Existing::Replace, the kernel opens `path` as fopen(path, "w") does,
// with every check of an open that may create (permissions, links it may
// not follow, a loop of links, a directory, a FIFO or file of another user
// in a sticky folder), creating it where it is not there yet, but does not
// empty it. What it opened is then written:
// - a regular file is replaced whole, in the folder that holds it, held
//   open and checked to hold that very file: by a temporary file beside it,
//   private (0600) until it takes the old file's owner (where the user may
//   give it) and mode, then renamed over it, so a reader sees the old text
//   or the new, never part; a failure leaves the old file as it was, and
//   one that was only now created is removed again;
// - where no file can be made or renamed beside it (a folder the user may
//   not write, a sticky folder, a name too long, no folder to be found), it
//   is emptied and written in place, as a plain write would;
// - anything else (a device, a FIFO, a pipe, a terminal) is written in
//   place, as a plain write would.
// Signals that end the process are held while a temporary file has a name.
// A replaced file loses what a new file cannot take over: its other hard
// links keep the old text, and its ACLs and extended attributes are not
// copied.
//
// With Existing::Keep, nothing already at `path`, not even a link, is
// opened or replaced: the write fails with EEXIST. The text goes to a file
// with no name yet (or, where the file system has none such, a private
// temporary file), which is then linked in under `path`.
bool writeWhole(const std::string &path, std::string_view text, Existing existing = Existing::Replace);

} // namespace whole_file
