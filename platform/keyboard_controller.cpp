// The keyboard controller (8042), as far as its output buffer goes, on IRQ1.
//
// Register summary
//   0x60  R  data: the scan-code byte in the output buffer; reading empties it.
// A byte of the key script is loaded into the output buffer once its time
// has come and the buffer is empty; loading it raises IRQ1. Bytes due
// together therefore arrive one per read of port 0x60.
#include "vpc_internal.h"

KeyboardController kbc;

namespace {

std::uint8_t read_p60()
{
    kbc.full = false;
    pc_clock.quiet_until = 0;
    return kbc.byte;
}

}  // namespace

void kbc_reset() { kbc = KeyboardController{}; }

void kbc_wire_ports() { port_wire_read(0x60, read_p60); }

void kbc_update()
{
    if (kbc.full || key_script.queue.empty() || key_script.queue.front().clock > pc_clock.now) return;
    kbc.byte = key_script.queue.front().byte;
    key_script.queue.pop_front();
    kbc.full = true;
    kbc.irq = true;
}
