/*
 * Runs the converter on one input and judges the run by its exit code and by what it leaves in the
 * output folder. The input file and the folder are function-local statics, made on first use and
 * shared by all runs, so each run empties the folder and rewrites the input before it starts.
 * After exit code 0 the output is read back, parsed, replayed and compared with the input's
 * header.
 */
#include "krfmake_harness.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "byte_io.h"
#include "converter.h"
#include "dos.h"
#include "flic_format.h"
#include "harness_files.h"
#include "krf_reader.h"
#include "program_run.h"

using namespace krfmake;

namespace {

const char output_name[] = "out.krf";

MemoryFile& input_file_in_memory()
{
    static MemoryFile file("krfmake-input");
    return file;
}

const HarnessFolder& folder()
{
    static HarnessFolder folder("krfmake-harness");
    return folder;
}

std::string join(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

// The checks of a KRF file written by a run that ended with exit code 0.
std::string check_output(std::span<const std::uint8_t> input, int version)
{
    const std::vector<std::uint8_t> bytes = harness_read_file(folder().path(output_name));
    std::string error;
    const auto file = parse_krf(bytes, &error);
    if (!file) return "the KRF file written does not parse: " + error;
    if (!replay_krf(*file, &error)) return "the KRF file written does not replay: " + error;
    ByteReader in(input);
    const FlicHeader header = flic_read_header(in);
    // An FLI speed is multiplied by 14, so a speed of 5 must come out as a delay of 70; other
    // types must keep their speed unchanged.
    const std::uint32_t delay = header.type == FLIC_TYPE_FLI ? header.speed * 14u : header.speed;
    if (file->header.width != header.width || file->header.height != header.height)
        return "the KRF file's size differs from the input's";
    if (file->header.delay != delay) return "the KRF file's delay differs from the input's speed";
    if (file->header.version != version) return "the KRF file has another version than asked for";
    return {};
}

}  // namespace

std::string krfmake_harness_output_path() { return folder().path(output_name); }

KrfmakeHarnessResult krfmake_harness_run(std::span<const std::uint8_t> input)
{
    KrfmakeHarnessResult result;
    ByteReader in(input);
    const FlicHeader header = flic_read_header(in);
    // The product is formed in size_t, and a frame of exactly the maximum is still converted.
    if (std::size_t{header.width} * header.height > KRFMAKE_HARNESS_MAX_PIXELS) return result;
    result.ran = true;

    const std::uint8_t options = input.size() > 127 ? input[127] : 0;
    const int version = options & 1 ? 1 : 2;
    std::vector<std::string> arguments = {input_file_in_memory().path(), folder().path(output_name)};
    if (version == 1) arguments.push_back("-V1");
    // Byte 7 gives -V1 and -P2 (7 >> 1 is 3, minus 1); byte 204 gives version 2 and -P101.
    if (options >> 1) arguments.push_back("-P" + std::to_string((options >> 1) - 1));

    // Must come before the run, since the checks below blame this run for every file they find.
    folder().clear();
    if (!input_file_in_memory().assign(input)) {
        result.fault = "the input could not be written to memory";
        return result;
    }
    result.exit_code = run_program(krfmake_main, "krfmake", arguments);

    const std::vector<std::string> left = folder().entries();
    if (result.exit_code == 0) {
        // Comparing whole lists catches a missing output, a wrong name and an extra file alike.
        if (left != std::vector<std::string>{output_name})
            result.fault = "exit code 0 left these files: " + join(left);
        else
            result.fault = check_output(input, version);
    } else if (result.exit_code == 255) {
        if (!left.empty()) result.fault = "exit code 255 left these files: " + join(left);
    } else {
        result.fault = "exit code " + std::to_string(result.exit_code);
    }
    return result;
}
