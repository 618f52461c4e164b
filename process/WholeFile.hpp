// Writing a file as a plain write would, but whole where a new file can
// stand in for the old one.
#pragma once

#include <string>
#include <string_view>

namespace whole_file {

// Whether a file that is already there may be replaced.
enum class Existing { Replace, Keep };

// Writes text to `path` as a plain open for writing reaches it, whole or
// not at all wherever a new file cannot be told from the old one. Returns
// false, with errno set, on failure. The programs call it once their other
// threads have ended.
//
// Where nothing is under `path`, the file is made as a plain create makes
// it (O_CREAT | O_EXCL, mode 0666, with the umask or the folder's default
// ACL) and written; a failure removes it again.
//
// With Existing::Replace, what is under `path` is opened as
// fopen(path, "w") opens it, with every check of an open that may create
// (permissions, links it may not follow, a loop of links, a directory, a
// FIFO or file of another user in a sticky folder), but not emptied. What
// it opened is then written:
// - a regular file that a new one could stand in for (one link, ours or
//   we are root, in a folder that is not append-only) is replaced whole,
//   in the folder that holds it, held open and checked to hold that very
//   file: by a temporary file beside it, private (0600) until it has the
//   old file's owner, group and mode, and only if it then has the same
//   extended attributes (ACLs among them), renamed over it, so a reader
//   sees the old text or the new, never part. A full file system or a
//   file-size limit fails and leaves the old file as it was;
// - any other regular file, and one where a step of the replacement is
//   refused (the temporary, its owner, group, mode or attributes, the
//   rename), is emptied and written in place, as a plain write would;
// - anything else (a device, a FIFO, a pipe, a terminal) is written in
//   place, as a plain write would.
// Signals that end the process are held while a file of this call's
// making has a name.
//
// With Existing::Keep, nothing already at `path`, not even a link, is
// opened or replaced: the write fails with EEXIST.
bool writeWhole(const std::string &path, std::string_view text, Existing existing = Existing::Replace);

} // namespace whole_file
