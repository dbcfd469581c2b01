// What the truncation and corruption sweeps of both programs share: one run
// of a harness seen the same way, the byte changes tried at every field, the
// field sweep itself, and the replay of the inputs kept from fuzz findings.
//
// SweepRun         one run: the harness's fault (empty when its checks held),
//                  whether it ran, its exit code and the message printed.
// changes_of       the values a field's byte is changed to.
// sweep_fields     every change of changes_of at every offset: the harness's
//                  checks hold, and a refused input ends with a known message.
// replay_kept_inputs
//                  runs every file of regressions/<target>/ through `run`
//                  with the same checks; a missing or empty folder fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct SweepRun {
    std::string fault;
    bool ran = true;  // false: the harness passed the input over (a frame too large for it)
    int exit_code = -1;
    std::string message;
};

using SweepRunner = std::function<SweepRun(const Bytes&)>;
using KnownMessage = std::function<bool(const std::string&)>;

std::vector<std::uint8_t> changes_of(std::uint8_t value);

void sweep_fields(const Bytes& file, const std::vector<std::size_t>& offsets, const SweepRunner& run,
                  const KnownMessage& known);

// Returns how many inputs were replayed.
std::size_t replay_kept_inputs(const std::string& target, const SweepRunner& run, const KnownMessage& known);
