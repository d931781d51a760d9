/* TORMA: a small serial-line library with five entry points.
 *
 * A port is named by a settings text such as "COM1:9600,N,8,1": the port, a colon, then the
 * baud rate, the parity letter (N, E or O), the data bits (5 to 8) and the stop bits (1 or 2),
 * separated by commas; one more colon at the end is allowed. COMn is the device that the
 * environment variable TORMA_COM<n> names when it is set and not empty, else /dev/ttyS<n-1>.
 * On Windows COMn is the port that Windows numbers so (\\.\COMn).
 *
 * One port is open at a time. Every entry point may be called in every state (no port open,
 * port lost, called twice); none blocks for longer than a few tens of milliseconds, and none
 * reports an error other than through its result. All calls must come from one thread.
 *
 * With TORMA_TRACE=1 in the environment each call and each failure is written to stderr.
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

/* Opens the port that `settings` names, after closing the port opened before, if any.
 * The line is set fully raw (8-bit clean, no echo, no flow control), bytes received before
 * the open are discarded, and the port is held exclusively until CLOSECOM or the next OPENCOM.
 * Returns 0 when the port did not open (bad settings text, no such device, not a terminal,
 * held by another program, settings refused), any other value when it is open. */
TORMA_API int16_t TORMA_CALL OPENCOM(const char *settings);

/* Closes the open port and gives the device its earlier settings back. Without an open port
 * it does nothing. */
TORMA_API void TORMA_CALL CLOSECOM(void);

/* Returns the next received byte, 0 to 255, or -1 when none is waiting or no port is open.
 * It never waits for a reading to start. When bytes are waiting it collects the rest of their
 * burst until the line has been quiet for 20 ms or three character times, whichever is longer
 * (at most 50 ms in all), so a
 * reading is handed out whole; when the bytes still waiting are stale and a newer burst has
 * come, the stale ones are dropped, so what it hands out is never more than about one call
 * interval old. A port that is lost (unplugged adapter, hang-up) is closed and opened again
 * by later calls, at most once a second, as soon as the device is back. */
TORMA_API int16_t TORMA_CALL READBYTE(void);

/* Sets (non-zero) or clears (0) the RTS line of the open port. The requested state is kept and
 * applied again when a lost port comes back; without an open port it is only kept. A device
 * without modem lines is not an error. */
TORMA_API void TORMA_CALL RTS(int16_t on);

/* Sets (non-zero) or clears (0) the DTR line of the open port, as RTS does for RTS. */
TORMA_API void TORMA_CALL DTR(int16_t on);

#ifdef __cplusplus
}
#endif

#endif
