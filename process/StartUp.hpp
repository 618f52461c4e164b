// What both programs do first, before they open anything: make themselves
// safe whatever started them.
#pragma once

namespace start_up {

// Makes the program safe whatever started it, and lets it open as many
// descriptors as it may; call it first, before anything is opened.
//
// It puts /dev/null on each of the descriptors
// 0, 1 and 2 that is closed: sockets and files take the lowest free
// descriptor, and one of them could otherwise become descriptor 1 and
// receive the console's lines. And it ignores SIGPIPE and SIGXFSZ for the
// whole process: a console whose reader has gone loses its lines instead of
// ending every bucket with the signal, and a file that would grow past the
// file-size limit (ulimit -f) fails to be written, with EFBIG, instead of
// ending the program. Then it raises the soft limit of open files to the
// hard one (descriptors::raiseOpenFileLimit).
void prepareProcess();

} // namespace start_up
