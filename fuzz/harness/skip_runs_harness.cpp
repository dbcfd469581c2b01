/*
 * Tests the skip-run codec in two ways on the same bytes. The decoder runs beside a simple model
 * from equal frames, and status, end position and pixels must agree, also for streams that fail
 * midway. The encoder then gets the bytes as two pictures, and its packets must decode back to the
 * second. The first failed check ends the run with its message.
 */
#include "skip_runs_harness.h"

#include <vector>

#include "skip_runs.h"

namespace {

struct Model {
    std::size_t position;
    SkipRunStatus status;
};

// Packet by packet: a packet is applied only when its bytes lie inside the
// stream and the pixels it covers inside the frame.
Model model_apply(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& frame, std::size_t position)
{
    // A start equal to the frame size passes; a start beyond it fails even with an empty stream.
    if (position > frame.size()) return {position, SkipRunStatus::past_frame};
    std::size_t at = 0;
    while (at < stream.size()) {
        if (at + 2 > stream.size()) return {position, SkipRunStatus::truncated_packet};
        const std::size_t skip = stream[at], copy = stream[at + 1];
        // Checked before the frame bound, so a packet that breaks both rules counts as truncated.
        if (at + 2 + copy > stream.size()) return {position, SkipRunStatus::truncated_packet};
        // Skipped pixels count too: in a frame of 10 from position 4, skip 3 and copy 3 end at 10
        // and fit, while copy 4 is refused whole.
        if (position + skip + copy > frame.size()) return {position, SkipRunStatus::past_frame};
        for (std::size_t i = 0; i < copy; ++i) frame[position + skip + i] = stream[at + 2 + i];
        position += skip + copy;
        at += 2 + copy;
    }
    return {position, SkipRunStatus::ok};
}

std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> frame(size);
    // Neighbouring bytes differ, and values repeat only after 256 pixels, so a write that lands
    // slightly off is likely to show.
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return frame;
}

std::string check_decoder(std::size_t frame_size, std::size_t position, std::span<const std::uint8_t> stream)
{
    std::vector<std::uint8_t> frame = pattern(frame_size);
    std::vector<std::uint8_t> expected = frame;
    const Model model = model_apply(stream, expected, position);
    const SkipRunResult result = apply_skip_runs(stream, frame, position);
    if (result.status != model.status) return "apply_skip_runs gave another status than the model";
    if (result.position != model.position) return "apply_skip_runs ended at another position than the model";
    if (frame != expected) return "apply_skip_runs left another frame than the model";
    return {};
}

std::string check_round_trip(std::span<const std::uint8_t> pixels)
{
    // With an odd count the last byte is left out: 5 bytes give two runs of 2.
    const std::size_t n = pixels.size() / 2;
    const std::vector<std::uint8_t> previous(pixels.begin(), pixels.begin() + n);
    const std::vector<std::uint8_t> current(pixels.begin() + n, pixels.begin() + 2 * n);
    std::vector<std::uint8_t> stream;
    bool empty_packet = false;
    const std::size_t written = write_skip_runs(current, previous, [&](std::span<const std::uint8_t> packet) {
        if (packet.size() < 2 || packet.size() != 2u + packet[1]) empty_packet = true;
        if (packet.size() >= 2 && packet[0] + packet[1] == 0) empty_packet = true;
        stream.insert(stream.end(), packet.begin(), packet.end());
    });
    if (empty_packet) return "write_skip_runs wrote a packet that covers no pixel or has the wrong length";
    if (written != stream.size()) return "write_skip_runs counted another length than it wrote";
    // Doubled to stay in whole numbers: for n = 5 the limit is 19, so 9 bytes pass and 10 fail.
    if (2 * written > 3 * n + 4) return "write_skip_runs wrote more than 1.5 n + 2 bytes";
    // Decoding has to start from the earlier pixels, because skipped positions keep what the frame
    // already holds.
    std::vector<std::uint8_t> frame = previous;
    const SkipRunResult result = apply_skip_runs(stream, frame, 0);
    if (result.status != SkipRunStatus::ok || result.position != n)
        return "a stream of write_skip_runs does not cover exactly its run";
    if (frame != current) return "a stream of write_skip_runs does not give back the pixels after";
    return {};
}

}  // namespace

std::string skip_runs_harness_run(std::span<const std::uint8_t> input)
{
    if (input.size() < 4) return {};
    // Low byte first: 0x34 0x12 is 4660, which gives a frame of 564 pixels. The position is not
    // reduced and can reach 65535.
    const std::size_t frame_size = (input[0] | input[1] << 8) % 4096;
    const std::size_t position = input[2] | input[3] << 8;
    const std::span<const std::uint8_t> stream = input.subspan(4);
    std::string fault = check_decoder(frame_size, position, stream);
    if (fault.empty()) fault = check_round_trip(stream);
    return fault;
}
