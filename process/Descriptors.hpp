// The process's descriptors: how many it may have, and a table made big
// enough for them before any thread starts.
#pragma once

namespace descriptors {

// Raises the soft limit of open files to the hard limit, so that a thousand
// connections fit where the default soft limit is 1024.
void raiseOpenFileLimit();

// Ends the process, as a socket that cannot be made would, with
// "Error initializing socket 24" and a line that names the limit, when the
// open-file limit cannot hold `extra` descriptors more than are open now:
// `count` of `what` ("listener", "bucket") would then fail one by one.
void requireOrDie(int extra, int count, const char *what);

// Grows the process's descriptor table, once, to hold at least `count`
// descriptors, as far as the limit allows. Call it before any thread
// starts.
//
// Only for speed: the kernel grows the table as descriptors are opened, and
// while threads share it each growth waits for every CPU to move on before
// the old table is freed; at 1000 listeners that cost the server about 37
// of its 94 ms before all its ports listened.
void reserveTable(int count);

} // namespace descriptors
