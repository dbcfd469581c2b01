// The millisecond timer: the PIT sped up from 18.2 Hz to about 1000 Hz and
// an IRQ0 handler that only counts.
//
// PIT: command byte 0x36 at port 0x43 (channel 0, low then high byte, mode 3,
// binary), then the divisor at port 0x40; 1193 gives 1,193,182 / 1193 =
// 1000.15 Hz, 0 counts as 65536 (the BIOS's 18.2065 Hz). End of interrupt:
// 0x20 to the master PIC at port 0x20. The handler never calls the one it
// replaced, so the BIOS clock stands still while it is installed.
#include "timer.h"

#include "dos.h"

volatile std::int32_t tick_count = 0;

namespace {

constexpr std::uint8_t TIMER_VECTOR = 8;
constexpr std::uint16_t PIT_COMMAND = 0x43;
constexpr std::uint16_t PIT_CHANNEL_0 = 0x40;
constexpr std::uint8_t PIT_SQUARE_WAVE_LOW_HIGH = 0x36;
constexpr std::uint16_t FAST_DIVISOR = 1193;
constexpr std::uint16_t STANDARD_DIVISOR = 0;
constexpr std::uint16_t PIC_COMMAND = 0x20;
constexpr std::uint8_t END_OF_INTERRUPT = 0x20;

FarAddress saved_timer_handler;
TimerObserver observer = nullptr;

// Entered by IRQ0; the virtual PC saves and restores the registers.
void timer_handler()
{
    tick_count = tick_count + 1;
    outp(PIC_COMMAND, END_OF_INTERRUPT);
}

void timer_set_divisor(std::uint16_t divisor)
{
    outp(PIT_COMMAND, PIT_SQUARE_WAVE_LOW_HIGH);
    outp(PIT_CHANNEL_0, static_cast<std::uint8_t>(divisor & 0xFF));
    outp(PIT_CHANNEL_0, static_cast<std::uint8_t>(divisor >> 8));
}

void timer_zero_state()
{
    tick_count = 0;
    saved_timer_handler = {};
}

const bool timer_state_registered = (dos_register_program_state(timer_zero_state), true);

}  // namespace

void timer_install()
{
    (void)timer_state_registered;
    SegmentRegisters segs;
    segread(segs);
    disable_interrupts();
    saved_timer_handler = dos_getvect(TIMER_VECTOR);
    dos_setvect(TIMER_VECTOR, FarAddress{segs.cs, timer_handler});
    enable_interrupts();
    timer_set_divisor(FAST_DIVISOR);
}

void timer_remove()
{
    timer_set_divisor(STANDARD_DIVISOR);
    disable_interrupts();
    dos_setvect(TIMER_VECTOR, saved_timer_handler);
    enable_interrupts();
}

void timer_reset()
{
    if (observer) observer(TimerEvent::reset);
    tick_count = 0;
}

// Between reads the processor is given away until the ticks still missing
// may have arrived: one wake-up per wait instead of one per tick. The handler
// still counts every tick, and the loop reads tick_count again after each
// idle call, so a wait never ends before its tick.
void timer_wait(std::int32_t ticks)
{
    if (observer) observer(TimerEvent::wait_begin);
    for (std::int32_t count = tick_count; count < ticks; count = tick_count)
        release_time_slice_ticks(static_cast<std::uint32_t>(std::int64_t{ticks} - count));
    if (observer) observer(TimerEvent::wait_end);
}

void timer_set_observer(TimerObserver function) { observer = function; }
