/* A stand-in TORMA with one entry point only, to show what happens when the others are missing. */
#include <stdint.h>

__attribute__((visibility("default"))) int16_t OPENCOM(const char *settings)
{
    (void)settings;
    return 1;
}
