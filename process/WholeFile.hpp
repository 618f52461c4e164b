// Writing a file whole or not at all.
#pragma once

#include <string>
#include <string_view>

namespace files {

// Writes text to `path` through a temporary file beside it that is then
// renamed over it, so a reader sees the old file or the whole new one.
// Returns false, with errno set and any earlier file left as it was, on
// failure; the temporary file is removed then.
bool writeWhole(const std::string &path, std::string_view text);

} // namespace files
