// The millisecond timer: PIT channel 0 at 1000.15 ticks a second, counted by
// an IRQ0 handler into tick_count.
//
// tick_count     ticks since the last timer_reset; the handler adds 1 a tick.
// timer_install  krfshow, right after keyboard_install: takes vector 8 over,
//                then sets the fast divisor 1193.
// timer_remove   krfshow at the end and in fatal_error, after keyboard_remove:
//                the standard divisor (0 = 65536), vector 8 given back.
// timer_reset    the player after installing and after every record.
// timer_wait     the player after each image: returns once tick_count is at
//                least ticks (signed). Between reads it gives the processor
//                away with the platform's idle call.
// timer_set_observer  a benchmark's watch on the player's pacing: the
//                observer is called at every timer_reset and at the start and
//                end of every timer_wait (nullptr: none); it stays set across
//                runs until set again.
#pragma once

#include <cstdint>

extern volatile std::int32_t tick_count;

void timer_install();
void timer_remove();
void timer_reset();
void timer_wait(std::int32_t ticks);

enum class TimerEvent { reset, wait_begin, wait_end };
using TimerObserver = void (*)(TimerEvent event);
void timer_set_observer(TimerObserver observer);
