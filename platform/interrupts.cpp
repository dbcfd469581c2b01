// PIT channel 0, the master 8259 PIC, the keyboard controller's output buffer
// and the protected-mode vector table.
//
// PIT channel 0 (input clock 1,193,182 Hz): a control word at 0x43 stops the
// counter until the count (low byte, then high byte, at 0x40) is complete;
// the first tick then comes one divisor later, and one every divisor after
// that. A count of 0 is 65536 (18.2 Hz).
// PIC: IRQ0 (timer) before IRQ1 (keyboard). A line is delivered only while the
// interrupt flag is set and no line of equal or higher priority is in service;
// a non-specific end of interrupt (0x20 to port 0x20) ends the highest one in
// service. Every elapsed tick is delivered, one after another, as soon as the
// line is free again, so tick_count keeps up with the clock.
// Keyboard controller: a byte of the script is loaded into the output buffer
// once its time has come and the buffer is empty; loading it raises IRQ1, and
// reading port 0x60 empties the buffer. A key held down repeats its make code
// after 500 ms, 30 times a second, as the keyboard's typematic repeat does.
#include <algorithm>

#include "vpc_internal.h"

namespace {

void default_handler() {}

void update_events()
{
    if (!vpc.config.virtual_time) {
        const std::int64_t ns = host_now_ns() - vpc.start_ns;
        const auto clock = static_cast<std::uint64_t>(static_cast<__int128>(ns) * PIT_HZ / 1000000000);
        clock_move_to(clock);
    }
    for (std::size_t i = 0; i < vpc.held_keys.size();) {
        HeldKey& held = vpc.held_keys[i];
        while (held.next_repeat <= vpc.clock && held.next_repeat < held.until) {
            queue_key_at(held.next_repeat, held.key, false);
            held.next_repeat += TYPEMATIC_PERIOD;
        }
        if (held.next_repeat >= held.until)
            vpc.held_keys.erase(vpc.held_keys.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    while (vpc.pit_next_tick <= vpc.clock) {
        ++vpc.pit_pending;
        vpc.pit_next_tick += vpc.pit_divisor;
    }
    if (!vpc.kbc_full && !vpc.key_queue.empty() && vpc.key_queue.front().clock <= vpc.clock) {
        vpc.kbc_byte = vpc.key_queue.front().byte;
        vpc.key_queue.pop_front();
        vpc.kbc_full = true;
        vpc.kbc_irq = true;
    }
    if (vpc.config.virtual_time) {
        std::uint64_t due = vpc.pit_next_tick;
        if (!vpc.kbc_full && !vpc.key_queue.empty()) due = std::min(due, vpc.key_queue.front().clock);
        for (const HeldKey& held : vpc.held_keys) due = std::min(due, held.next_repeat);
        vpc.quiet_until = due;
    }
}

void deliver(int irq)
{
    vpc.in_service |= static_cast<std::uint8_t>(1u << irq);
    const bool saved_flag = vpc.interrupt_flag;
    vpc.interrupt_flag = false;  // an interrupt gate clears IF
    const FarAddress address = vpc.vectors[8 + irq];
    if (address.handler) address.handler();
    vpc.interrupt_flag = saved_flag;
}

}  // namespace

void interrupts_reset()
{
    vpc.interrupt_flag = true;
    vpc.in_service = 0;
    for (auto& vector : vpc.vectors) vector = FarAddress{CODE_SELECTOR, default_handler};
    vpc.vectors[8] = FarAddress{CODE_SELECTOR, bios_timer_handler};
    vpc.vectors[9] = FarAddress{CODE_SELECTOR, bios_keyboard_handler};
    vpc.pit_divisor = 65536;
    vpc.pit_next_tick = 65536;
    vpc.pit_pending = 0;
    vpc.pit_write_phase = 0;
    vpc.pit_waiting_for_count = false;
    vpc.key_queue.clear();
    vpc.held_keys.clear();
    vpc.kbc_full = false;
    vpc.kbc_byte = 0;
    vpc.kbc_irq = false;
    vpc.quiet_until = 0;
}

void deliver_due_interrupts()
{
    update_events();
    while (vpc.interrupt_flag) {
        int irq;
        if (vpc.pit_pending > 0 && !(vpc.in_service & 1)) {
            irq = 0;
            --vpc.pit_pending;
        } else if (vpc.kbc_irq && !(vpc.in_service & 3)) {
            irq = 1;
            vpc.kbc_irq = false;
        } else {
            break;
        }
        deliver(irq);
        update_events();
    }
}

std::uint64_t next_event_clock(std::uint32_t pit_ticks)
{
    std::uint64_t next = vpc.pit_next_tick;
    // Ticks already due but held back (interrupts disabled, no end of
    // interrupt yet) come before any later one: wait for the next tick only.
    if (next != NEVER && pit_ticks > 1 && vpc.pit_pending == 0) next += std::uint64_t{pit_ticks - 1} * vpc.pit_divisor;
    if (!vpc.kbc_full && !vpc.key_queue.empty()) {
        const std::uint64_t key = std::max(vpc.key_queue.front().clock, vpc.clock + 1);
        next = std::min(next, key);
    }
    for (const HeldKey& held : vpc.held_keys)
        if (held.next_repeat < held.until) next = std::min(next, std::max(held.next_repeat, vpc.clock + 1));
    return next;
}

void pit_control_written(std::uint8_t value)
{
    // Only channel 0 with low byte then high byte is wired up; others are ignored.
    if ((value & 0xC0) != 0x00 || (value & 0x30) != 0x30) return;
    vpc.pit_waiting_for_count = true;
    vpc.pit_write_phase = 0;
    vpc.pit_next_tick = NEVER;
    vpc.quiet_until = 0;
}

void pit_data_written(std::uint8_t value)
{
    if (vpc.pit_write_phase == 0) {
        vpc.pit_low = value;
        vpc.pit_write_phase = 1;
        return;
    }
    vpc.pit_write_phase = 0;
    const std::uint32_t count = static_cast<std::uint32_t>(vpc.pit_low | value << 8);
    vpc.pit_divisor = count == 0 ? 65536 : count;
    vpc.pit_waiting_for_count = false;
    vpc.pit_next_tick = vpc.clock + vpc.pit_divisor;
    vpc.quiet_until = 0;
}

void pic_end_of_interrupt()
{
    if (vpc.in_service & 1)
        vpc.in_service &= static_cast<std::uint8_t>(~1u);
    else
        vpc.in_service &= static_cast<std::uint8_t>(~2u);
}

std::uint8_t kbc_read_data()
{
    vpc.kbc_full = false;
    vpc.quiet_until = 0;
    return vpc.kbc_byte;
}

void disable_interrupts()
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::disable, 0, 0);
    vpc.interrupt_flag = false;
}

void enable_interrupts()
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::enable, 0, 0);
    vpc.interrupt_flag = true;
    interrupt_point();
}

FarAddress dos_getvect(std::uint8_t vector)
{
    if (!vpc.running) return {};
    vpc_log_entry(VpcLogKind::get_vector, vector, 0);
    return vpc.vectors[vector];
}

void dos_setvect(std::uint8_t vector, FarAddress address)
{
    if (!vpc.running) return;
    vpc_log_entry(VpcLogKind::set_vector, vector, 0);
    vpc.vectors[vector] = address;
}

std::uint32_t vpc_pit_divisor() { return vpc.pit_divisor; }
bool vpc_interrupts_enabled() { return vpc.interrupt_flag; }
