/* A stray libTORMA.so.1, as one left in a download folder would be: the program must never load
   it from the current directory. Loaded at all, it says so and ends the process with status 42. */
#include <unistd.h>

__attribute__((constructor)) static void announce(void)
{
    static const char text[] = "planted TORMA loaded\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(42);
}
