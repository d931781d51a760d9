// The counter circuit: an ATmega328P at 16 MHz counts the rising edges on T1 (PD5, the board's
// D5) during a gate of exactly one second and sends each count on USART0, 9600 baud 8N1, as two
// bytes, high byte first. It sends nothing else: every byte on the line is part of a reading.
//
// Timer1 counts the edges in hardware, clocked by T1, so no edge is lost to interrupt latency.
// Timer2 divides the 16 MHz clock into ticks of 8 ms; its compare interrupt closes the gate on
// every 125th tick and latches Timer1's count with its overflows there. The main loop only sends
// what the interrupt latched, so however long it takes, it cannot stretch a gate.

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

namespace {

constexpr uint32_t kClock = F_CPU;
constexpr uint32_t kTickPrescaler = 1024;
constexpr uint8_t kTickTop = 124;       // Timer2 in CTC mode: 125 counts a tick, 8 ms
constexpr uint8_t kTicksPerGate = 125;  // 125 ticks of 8 ms: 1 s
static_assert(kClock == kTickPrescaler * (kTickTop + 1) * kTicksPerGate, "the gate must be exactly 1 s");

constexpr uint32_t kBaud = 9600;
constexpr uint16_t kUbrr = kClock / (16 * kBaud) - 1; // 103: 9615 baud, 0.16 % off, well within 8N1's margin

constexpr uint16_t kLargestReading = 0xffff;

volatile uint16_t g_overflows;  // Timer1 overflows, counted by its interrupt; wraps
volatile uint16_t g_reading;    // the count of the last gate, capped
volatile bool g_readingReady;
uint8_t g_ticks;                // Timer2 ticks of the gate that is open
uint32_t g_gateOpened;          // edges counted up to the opening of that gate; wraps

// Edges counted since Timer1 started, from its count and its overflows. Called with interrupts
// off: an overflow that has happened but whose interrupt has not run yet is still pending in
// TOV1; it belongs to this count when TCNT1 has wrapped to a small value since.
uint32_t edgesSoFar()
{
    const uint16_t count = TCNT1;
    uint16_t overflows = g_overflows;
    if ((TIFR1 & _BV(TOV1)) && count < 0x8000)
        ++overflows;
    return (uint32_t(overflows) << 16) | count;
}

void send(uint8_t byte)
{
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = byte;
}

} // namespace

ISR(TIMER1_OVF_vect)
{
    g_overflows = g_overflows + 1;
}

ISR(TIMER2_COMPA_vect)
{
    if (++g_ticks < kTicksPerGate)
        return;
    g_ticks = 0;
    const uint32_t now = edgesSoFar();
    const uint32_t edges = now - g_gateOpened;
    g_gateOpened = now;
    g_reading = edges > kLargestReading ? kLargestReading : uint16_t(edges);
    g_readingReady = true;
}

int main()
{
    // A bootloader may leave the watchdog running after a watchdog reset.
    MCUSR = 0;
    wdt_disable();

    // T1 is an input; its pull-up keeps an open input (or an open-collector sensor) from
    // floating and counting noise.
    DDRD &= ~_BV(PD5);
    PORTD |= _BV(PD5);

    UBRR0 = kUbrr;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); // 8 data bits, no parity, 1 stop bit
    UCSR0B = _BV(TXEN0);                // transmit only: the PC sends the board nothing

    // Timer1: normal mode, clocked by rising edges on T1, an interrupt on each overflow.
    TCCR1A = 0;
    TCNT1 = 0;
    TIFR1 = _BV(TOV1);
    TIMSK1 = _BV(TOIE1);
    TCCR1B = _BV(CS12) | _BV(CS11) | _BV(CS10);

    // Timer2: CTC mode, 16 MHz / 1024, a compare interrupt every 8 ms. Its prescaler is reset
    // as it starts, so that the first gate is a full second too.
    TCCR2A = _BV(WGM21);
    OCR2A = kTickTop;
    TCNT2 = 0;
    TIFR2 = _BV(OCF2A);
    TIMSK2 = _BV(OCIE2A);
    GTCCR = _BV(PSRASY);
    TCCR2B = _BV(CS22) | _BV(CS21) | _BV(CS20);
    g_gateOpened = edgesSoFar();

    set_sleep_mode(SLEEP_MODE_IDLE); // idle keeps the timers and the USART running
    for (;;) {
        cli();
        if (!g_readingReady) {
            // sei takes effect after the next instruction, so no interrupt slips in between
            // the test and the sleep.
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
            continue;
        }
        const uint16_t reading = g_reading;
        g_readingReady = false;
        sei();
        send(uint8_t(reading >> 8));
        send(uint8_t(reading & 0xff));
    }
}
