/* Devices that answer slowly or not at all, as a half-dead USB adapter does, loaded with
 * LD_PRELOAD or linked into a test. SLOW_OPEN_PATH names them, separated by colons, each as the
 * program opens it (without symbolic links, for the slow close). Every open() of them is
 * counted (slow_open_count()); every one but the first SLOW_OPEN_AFTER (1 unless set) takes
 * SLOW_OPEN_SECONDS (2 unless set) longer, or never returns when that is "never". With
 * SLOW_OPEN_INSTEAD set, an open() of them opens that path instead, as a node replaced between
 * a look at it and its open would be. With SLOW_CLOSE_SECONDS set, a close() of a descriptor
 * open on one of them takes so much longer, or never returns, before it closes. With
 * SLOW_SETTINGS_HANG_UP set, tcsetattr() on such a descriptor fails with EIO, as on a board
 * unplugged between its open and its settings. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int g_opens;

/* A delay of `variable`, or `fallback` when unset; "never" waits for ever. */
static void waitFor(const char *variable, long fallback)
{
    const char *value = getenv(variable);
    if (value && strcmp(value, "never") == 0) {
        for (;;)
            pause();
    }
    struct timespec delay = {value ? atol(value) : fallback, 0};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

/* Whether `path` is one of the paths in SLOW_OPEN_PATH, which a colon separates. */
static int isSlowPath(const char *path)
{
    const char *list = getenv("SLOW_OPEN_PATH");
    const size_t length = path ? strlen(path) : 0;
    for (const char *at = list; at && *at; at = strchr(at, ':') ? strchr(at, ':') + 1 : NULL)
        if (length && strncmp(at, path, length) == 0 && (at[length] == ':' || at[length] == '\0'))
            return 1;
    return 0;
}

/* The path to open in place of `path`: itself, or SLOW_OPEN_INSTEAD for a slowed one. */
static const char *slowDown(const char *path)
{
    const char *after = getenv("SLOW_OPEN_AFTER");
    if (!isSlowPath(path))
        return path;
    if (__atomic_fetch_add(&g_opens, 1, __ATOMIC_RELAXED) >= (after ? atoi(after) : 1))
        waitFor("SLOW_OPEN_SECONDS", 2);
    const char *instead = getenv("SLOW_OPEN_INSTEAD");
    return instead && *instead ? instead : path;
}

/* How many open() calls of the paths in SLOW_OPEN_PATH there were so far. */
__attribute__((visibility("default"))) int slow_open_count(void)
{
    return __atomic_load_n(&g_opens, __ATOMIC_RELAXED);
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

typedef int (*OpenFunction)(const char *, int, ...);
typedef int (*CloseFunction)(int);

static int openSlowly(const char *name, OpenFunction *real, const char *path, int flags, mode_t mode)
{
    if (!*real)
        *(void **)real = dlsym(RTLD_NEXT, name);
    return (*real)(slowDown(path), flags, mode);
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

/* What a program built with _FORTIFY_SOURCE calls for an open() whose flags are not known at
 * compile time and that has no mode. */
typedef int (*FortifiedOpenFunction)(const char *, int);

static int openSlowlyFortified(const char *name, FortifiedOpenFunction *real, const char *path, int flags)
{
    if (!*real)
        *(void **)real = dlsym(RTLD_NEXT, name);
    return (*real)(slowDown(path), flags);
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    static FortifiedOpenFunction real;
    return openSlowlyFortified("__open_2", &real, path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    static FortifiedOpenFunction real;
    return openSlowlyFortified("__open64_2", &real, path, flags);
}

/* Whether `fd` is open on a slowed path, as the path names it (no symbolic links). */
static int isSlowDescriptor(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return isSlowPath(target);
}

__attribute__((visibility("default"))) int close(int fd)
{
    static CloseFunction real;
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "close");
    if (getenv("SLOW_CLOSE_SECONDS") && isSlowDescriptor(fd))
        waitFor("SLOW_CLOSE_SECONDS", 0);
    return real(fd);
}

typedef int (*SettingsFunction)(int, int, const struct termios *);

__attribute__((visibility("default"))) int tcsetattr(int fd, int when, const struct termios *settings)
{
    static SettingsFunction real;
    if (!real)
        *(void **)&real = dlsym(RTLD_NEXT, "tcsetattr");
    if (getenv("SLOW_SETTINGS_HANG_UP") && isSlowDescriptor(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, when, settings);
}
