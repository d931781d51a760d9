// What the library needs of the process around it, one file a platform (process_unix.cpp,
// process_win32.cpp): to stay loaded, and to hear of a fork.
#pragma once

namespace torma {

// Keeps this library in the process until the process ends, whatever unloads it: a thread that
// hangs in a device call runs the library's code again when its call returns.
void keepLoaded();

// Has `prepare` called before each fork() and `parent` and `child` after it, in the parent and
// in the child. Nothing where the platform does not fork.
void onFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace torma
