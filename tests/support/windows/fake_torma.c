/* A TORMA.dll for the window's tests under Wine: it records every call and gives the results
 * that the test scripts, in files of the folder FAKE_TORMA_DIR:
 *   opens.txt  one OPENCOM result a line, in the order of the calls; 1 after the last
 *   bytes.txt  READBYTE results, one a line, taken in order as the test appends them; -1 when
 *              none is left
 *   calls.txt  written here: one line a call, "OPENCOM COM1:9600,N,8,1 1", "RTS 1", "READBYTE 10",
 *              "CLOSECOM", each followed by " at" and the milliseconds of the performance counter
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static FILE *g_opens;
static FILE *g_bytes;
static long g_bytesAt;

static FILE *openIn(const char *name, const char *mode)
{
    char path[MAX_PATH];
    const char *dir = getenv("FAKE_TORMA_DIR");
    if (!dir)
        return NULL;
    snprintf(path, sizeof path, "%s\\%s", dir, name);
    return fopen(path, mode);
}

/* One line a call, ending in " at" and the milliseconds of the performance counter. */
static void logCall(const char *format, ...)
{
    FILE *calls = openIn("calls.txt", "ab");
    va_list args;
    LARGE_INTEGER now, frequency;
    if (!calls)
        return;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    va_start(args, format);
    vfprintf(calls, format, args);
    va_end(args);
    fprintf(calls, " at %.3f\n", (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart);
    fclose(calls);
}

/* The next whole line of `file` from `*at`, or 0 when none is complete yet. */
static int nextLine(FILE *file, long *at, char *line, int size)
{
    if (!file)
        return 0;
    fseek(file, *at, SEEK_SET);
    if (!fgets(line, size, file) || !strchr(line, '\n'))
        return 0;
    *at = ftell(file);
    return 1;
}

__declspec(dllexport) int16_t __stdcall OPENCOM(const char *settings)
{
    static long at;
    char line[64];
    int16_t result = 1;
    if (!g_opens)
        g_opens = openIn("opens.txt", "rb");
    if (nextLine(g_opens, &at, line, sizeof line))
        result = (int16_t)atoi(line);
    logCall("OPENCOM %s %d", settings ? settings : "(null)", result);
    return result;
}

__declspec(dllexport) void __stdcall CLOSECOM(void)
{
    logCall("CLOSECOM");
}

__declspec(dllexport) int16_t __stdcall READBYTE(void)
{
    char line[64];
    int16_t result = -1;
    if (!g_bytes)
        g_bytes = openIn("bytes.txt", "rb");
    if (nextLine(g_bytes, &g_bytesAt, line, sizeof line))
        result = (int16_t)atoi(line);
    logCall("READBYTE %d", result);
    return result;
}

__declspec(dllexport) void __stdcall RTS(int16_t on)
{
    logCall("RTS %d", on);
}

__declspec(dllexport) void __stdcall DTR(int16_t on)
{
    logCall("DTR %d", on);
}
