// Writing a file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Whether a file that is already there may be replaced.
enum class Existing { Replace, Keep };

// Writes text to `path` through a temporary file beside it that is then
// put in its place, so a reader sees no file or the old one, or the whole
// new one. With Existing::Keep, a file already at `path` is never replaced:
// the write fails with EEXIST. Returns false, with errno set and any earlier
// file left as it was, on failure; the temporary file is removed then.
//
// A file that is replaced is written as a plain write in place would leave
// it: where `path` is a symbolic link, the file it leads to is replaced and
// the link stays; and a file that is there keeps its mode. A hard link is
// the one thing such a write cannot keep: the other names keep the old text.
bool writeWhole(const std::string &path, std::string_view text, Existing existing = Existing::Replace);

} // namespace files
