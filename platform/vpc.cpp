// The virtual PC's life: vpc_start puts every chip and service back to its
// power-on state (each through its own _reset), vpc_stop closes the host
// backend. Also SIGINT, which holds Escape down, the log and the hooks. See
// vpc.h for what each public call does.
#include <csignal>
#include <utility>

#include "dos_core.h"
#include "vpc_internal.h"

VirtualPc vpc;

namespace {

volatile std::sig_atomic_t sigint_seen = 0;
struct sigaction saved_sigint {};
bool sigint_installed = false;

void on_sigint(int) { sigint_seen = 1; }

void catch_sigint()
{
    sigint_seen = 0;
    if (sigint_installed) return;
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_sigint);
    sigint_installed = true;
}

void release_sigint()
{
    if (!sigint_installed) return;
    sigaction(SIGINT, &saved_sigint, nullptr);
    sigint_installed = false;
}

}  // namespace

bool vpc_sigint_seen() { return sigint_seen != 0; }

void vpc_log_append(VpcLogKind kind, std::uint16_t number, std::uint32_t value, std::uint32_t ebx, std::uint32_t ecx,
                    std::uint32_t edx, std::uint16_t es)
{
    vpc.log.push_back(VpcLogEntry{kind, number, value, ebx, ecx, edx, es, clock_to_ms(pc_clock.now)});
}

void vpc_start(const VpcConfig& config)
{
    if (vpc.running) vpc_stop();
    vpc.config = config;
    vpc.running = true;
    vpc.log.clear();
    vpc.hooks = {};
    clock_reset();
    present_reset();
    memory_reset();
    dpmi_reset();
    cpu_reset();
    pit_reset();
    pic_reset();
    kbc_reset();
    key_script_reset();
    vga_dac_reset();
    vbe_bios_reset();
    vga_bios_reset();
    ports_wire();
    sigint_seen = 0;
    if (config.catch_sigint) catch_sigint();
    if (config.escape_at_ms >= 0) hold_key(ms_to_clock(config.escape_at_ms), KEY_ESCAPE, NEVER);
    dos_exit_functions_clear();
    dos_interrupt_service = vpc_int386;
    if (!config.capture.empty() && config.recorder) config.recorder(config.capture, config.capture_input);
}

void vpc_stop()
{
    if (!vpc.running) return;
    if (vpc.hooks.stopping) vpc.hooks.stopping();
    present_close_host();
    release_sigint();
    presenter.observer = nullptr;
    vpc.running = false;
    dos_interrupt_service = nullptr;
}

void vpc_set_hooks(VpcHooks hooks) { vpc.hooks = std::move(hooks); }

const std::vector<VpcLogEntry>& vpc_log() { return vpc.log; }
void vpc_clear_log() { vpc.log.clear(); }
