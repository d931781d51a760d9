/* For the benchmark: every open() of the path in SLOW_OPEN_PATH but the first takes 2 s longer,
 * as a half-dead USB adapter's may. Loaded with LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int g_opens;

static void slowDown(const char *path)
{
    const char *slow = getenv("SLOW_OPEN_PATH");
    if (slow && path && strcmp(path, slow) == 0 && __atomic_fetch_add(&g_opens, 1, __ATOMIC_RELAXED) > 0) {
        struct timespec delay = {2, 0};
        while (nanosleep(&delay, &delay) != 0) {
        }
    }
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

typedef int (*OpenFunction)(const char *, int, ...);

static int openSlowly(const char *name, OpenFunction *real, const char *path, int flags, mode_t mode)
{
    if (!*real)
        *(void **)real = dlsym(RTLD_NEXT, name);
    slowDown(path);
    return (*real)(path, flags, mode);
}

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    static OpenFunction real;
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openSlowly("open", &real, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    static OpenFunction real;
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openSlowly("open64", &real, path, flags, mode);
}
