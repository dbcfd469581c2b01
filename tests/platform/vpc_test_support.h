// What the tests of the virtual PC share: a fixture that starts a fresh PC
// in virtual time, handlers for vectors 8 and 9 that record what reaches
// them, and the PIT's divisor set as the timer sets it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dos.h"
#include "vpc.h"
#include "vpc_internal.h"

constexpr double TICK_MS = 1193.0 * 1000.0 / 1193182.0;
constexpr double BIOS_TICK_MS = 65536.0 * 1000.0 / 1193182.0;

class VirtualPcTest : public ::testing::Test {
protected:
    void SetUp() override { vpc_start(config); }
    void TearDown() override { vpc_stop(); }
    VpcConfig config;
};

inline std::vector<double> handler_times;
inline std::vector<std::uint8_t> handler_bytes;
inline bool handler_sends_eoi = true;

inline void counting_timer_handler()
{
    handler_times.push_back(vpc_time_ms());
    if (handler_sends_eoi) outp(0x20, 0x20);
}

inline void recording_keyboard_handler()
{
    handler_bytes.push_back(inp(0x60));
    handler_times.push_back(vpc_time_ms());
    outp(0x20, 0x20);
}

inline void silent_handler() { outp(0x20, 0x20); }

inline void set_divisor(std::uint16_t divisor)
{
    outp(0x43, 0x36);
    outp(0x40, static_cast<std::uint8_t>(divisor));
    outp(0x40, static_cast<std::uint8_t>(divisor >> 8));
}

inline void take_vector(std::uint8_t vector, void (*handler)())
{
    handler_times.clear();
    handler_bytes.clear();
    handler_sends_eoi = true;
    dos_setvect(vector, FarAddress{CODE_SELECTOR, handler});
}

// What IRQ1 hands vector 9: every byte read from port 0x60.
inline std::vector<std::uint8_t> irq1_bytes;

inline void record_irq1()
{
    irq1_bytes.push_back(inp(0x60));
    outp(0x20, 0x20);
}

inline void install_irq1_recorder()
{
    irq1_bytes.clear();
    SegmentRegisters segs;
    segread(segs);
    dos_setvect(9, FarAddress{segs.cs, record_irq1});
}
