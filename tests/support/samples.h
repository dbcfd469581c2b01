// The sample animations beside the checkout (the folder KRF_SAMPLES_DIR) and
// what each is expected to give: one table for every suite that reads them.
//
// samples          every sample, in the order of the table.
// converted_samples the samples that krfmake converts (no refusal).
// sample_path      the sample's path in the samples folder.
// sample_missing   why a sample cannot be read ("" when it can): a suite
//                  skips itself with that reason; in CI (CI=true), where
//                  every sample is there, the test fails as well.
// is_sample_file   whether a file of the folder is a sample (the reference
//                  files and notes beside them are not).
// sample_pillow_index_md5s
//                  per frame, the MD5 of the index image that Pillow gives
//                  (from NAME.pillow.md5 beside the sample).
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <vector>

// Which peer a sample's frames are compared with.
enum class SampleOracle {
    ffmpeg,      // ffmpeg's pal8 decoding, frame by frame: indices and palette
    pillow_md5,  // the Pillow index-image MD5s stored beside the sample (NAME.pillow.md5)
};

// How palette values are compared with ffmpeg's.
enum class SamplePalette {
    exact,     // every 6-bit value equals ffmpeg's 8-bit value >> 2
    dac_bits,  // the low 6 bits, which are all that the VGA DAC takes
};

struct Sample {
    const char* name;
    unsigned ffmpeg_frames;  // frames that ffmpeg decodes from the file
    SampleOracle oracle;
    SamplePalette palette;
    const char* refusal;     // krfmake's whole output when it refuses the file
    const char* notes;       // where krfmake's result differs from ffmpeg's, and why
};

// A sample as GoogleTest prints a test's parameter: its name.
void PrintTo(const Sample& sample, std::ostream* out);

std::span<const Sample> samples();
std::vector<const char*> converted_samples();
std::string sample_path(const std::string& name);
std::string sample_missing(const std::string& name);
bool is_sample_file(const std::string& name);
std::vector<std::string> sample_pillow_index_md5s(const std::string& name);
