/* TORMA: a small serial-line library with five entry points.
 *
 * A port is named by a settings text such as "COM1:9600,N,8,1": the port, a colon, then the
 * baud rate (110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200), the parity
 * letter (N, E or O), the data bits (5 to 8) and the stop bits (1 or 2), separated by commas;
 * one more colon at the end is allowed. On Linux, COMn is the device that TORMA_COM<n>, a ports
 * file or the automatic numbering names, looked up afresh at each OPENCOM; the manual page
 * torma-ports(1) states the rules in full. Only a terminal is opened: the name must be an
 * absolute path (symbolic links allowed) to a character device of the tty class or a
 * pseudo-terminal, which TORMA looks at before the open, and the node opened must be the one
 * looked at. On Windows COMn is the port that Windows numbers so (\\.\COMn).
 *
 * One port is open at a time. While it is open, an I/O thread of the library's own reads the
 * line: it waits on the device without a timeout, takes every byte as it arrives with its
 * arrival time, notices a lost device at once and opens it again. It blocks the program's
 * asynchronous signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
 * SIGCHLD), which thus reach the program's own threads. The entry points never wait for the
 * line: READBYTE, RTS and DTR return at once; OPENCOM returns within 3 s, whatever hangs (the
 * close of the port before it included); CLOSECOM returns within 0.5 s, waiting at most 0.4 s
 * for the one device call in progress. A device call that hangs longer is left to its thread,
 * which gives the device its settings back and closes it when the call returns, and is never
 * waited for again: until then an OPENCOM of that device returns 0 at once, so that no device
 * has more than one such thread, and the library stays loaded until the process ends, which it
 * does not hold up. Every entry point may be called in every state (no port open, port lost,
 * called twice), and none reports an error other than through its result. All calls must come
 * from one thread.
 *
 * After fork() the child owns no port and no thread of the library: its CLOSECOM and its end
 * leave the parent's port as it is, and it may open a port of its own.
 *
 * With TORMA_TRACE=1 in the environment each call and each failure is written to stderr, names
 * and paths with their control characters escaped; on UNIX only while descriptor 2 is the
 * standard error that the process had when the library was loaded (none when it was closed).
 */
#ifndef TORMA_H
#define TORMA_H

#include <stdint.h>

#if defined(_WIN32)
#  define TORMA_CALL __stdcall
#  if defined(TORMA_BUILDING)
#    define TORMA_API /* torma.def names the exports */
#  else
#    define TORMA_API __declspec(dllimport)
#  endif
#else
#  define TORMA_CALL
#  define TORMA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the port that `settings` names and starts its I/O thread. The line is set fully raw
 * (8-bit clean, no echo, no flow control), bytes received before the open are discarded, and
 * the port is held exclusively until CLOSECOM or the next OPENCOM. When the port open now is the
 * same device (symbolic links resolved) with the same line settings, it stays open, so RTS and
 * DTR do not drop, and only what it received so far is discarded; any other port open before
 * is closed first. Returns 0 when the port did not open (bad settings text, no such device,
 * not a terminal, a relative path, held by another program, settings refused, an open that
 * did not return within 3 s, a device whose earlier open or close still hangs), any other
 * value when it is open. */
TORMA_API int16_t TORMA_CALL OPENCOM(const char *settings);

/* Closes the open port, gives the device its earlier settings back and ends the I/O thread.
 * Without an open port it does nothing. */
TORMA_API void TORMA_CALL CLOSECOM(void);

/* Returns the next received byte, 0 to 255, or -1 when none is waiting or no port is open.
 * It never waits and never touches the device. Received bytes form bursts: a burst ends when
 * the line has been quiet for three character times, at least 20 ms (it also ends after four
 * such gaps or 32 KiB on a line that never rests). Calls more than 100 ms apart belong to
 * different groups. The first call of a group takes the newest burst that is over and drops
 * everything older, what the group before left unread included; the calls of a group go on
 * through that burst, then through bursts that were over later, and never straddle a drop. A
 * burst still arriving is left whole for a later group, so a reading of several bytes is
 * never split across groups, and what a group gets is the newest whole burst. At most 64 KiB
 * are held; in a flood the oldest bursts go. A port that is lost (unplugged adapter, hang-up)
 * is closed and looked for again by the I/O thread at most once a second, with its settings
 * and the wanted RTS and DTR restored; bytes that came before the loss are still handed out. */
TORMA_API int16_t TORMA_CALL READBYTE(void);

/* Sets (non-zero) or clears (0) the RTS line of the open port: the wanted state is recorded and
 * the I/O thread applies it, now and again when a lost port comes back; the call returns at
 * once. Without an open port it does nothing. A device without modem lines is not an error. */
TORMA_API void TORMA_CALL RTS(int16_t on);

/* Sets (non-zero) or clears (0) the DTR line of the open port, as RTS does for RTS. */
TORMA_API void TORMA_CALL DTR(int16_t on);

#ifdef __cplusplus
}
#endif

#endif
