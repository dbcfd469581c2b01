// Host key events as the PC keyboard sends them, for the backends with a
// keyboard (SDL, the page's canvas): a key's set 1 bytes, and a release held
// back until the program has polled the keyboard twice while the key was
// down. krfshow ends a pass at one check and ends the run at the check after
// the rewind, so a tap between two of its checks ends playback as a held key
// does.
#include <algorithm>
#include <iterator>

#include "vpc_internal.h"

namespace {

constexpr int POLLS_BEFORE_RELEASE = 2;
struct HeldRelease {
    std::vector<std::uint8_t> bytes;
    int polls;  // program polls since the press
};
std::vector<HeldRelease> held_releases;
int press_polls[HOST_KEY_IDS];  // program polls since the key went down

}  // namespace

std::vector<std::uint8_t> set1_key_bytes(std::uint16_t key, bool pressed)
{
    if (key == KEY_PAUSE) {
        if (!pressed) return {};
        return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
    }
    if (!key) return {};
    std::vector<std::uint8_t> bytes;
    if (key >> 8) bytes.push_back(0xE0);
    bytes.push_back(static_cast<std::uint8_t>((key & 0x7F) | (pressed ? 0 : 0x80)));
    return bytes;
}

void host_keys_reset()
{
    held_releases.clear();
    std::fill(std::begin(press_polls), std::end(press_polls), POLLS_BEFORE_RELEASE);
}

void host_keys_poll_start(bool program_poll)
{
    if (!program_poll) return;
    for (const HeldRelease& release : held_releases)
        if (release.polls >= POLLS_BEFORE_RELEASE)
            for (std::uint8_t byte : release.bytes) queue_key_byte_now(byte);
    std::erase_if(held_releases, [](const HeldRelease& r) { return r.polls >= POLLS_BEFORE_RELEASE; });
}

void host_key_event(int id, bool pressed, bool repeat, std::vector<std::uint8_t> bytes)
{
    if (id < 0 || id >= HOST_KEY_IDS) return;
    if (pressed && !repeat) press_polls[id] = 0;
    if (!pressed && press_polls[id] < POLLS_BEFORE_RELEASE) {
        held_releases.push_back(HeldRelease{std::move(bytes), press_polls[id]});
        press_polls[id] = POLLS_BEFORE_RELEASE;
        return;
    }
    for (std::uint8_t byte : bytes) queue_key_byte_now(byte);
}

// This poll delivered every press queued so far before the program looks.
void host_keys_poll_end(bool program_poll)
{
    if (!program_poll) return;
    for (HeldRelease& release : held_releases) ++release.polls;
    for (int& polls : press_polls) polls = std::min(polls + 1, POLLS_BEFORE_RELEASE);
}
