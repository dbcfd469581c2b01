/*
 * Holds the table of sample animations with what a comparison should expect of each, and finds the
 * files that belong to them. The table is constant; samples and converted_samples hand out views
 * of it, while the other functions work from a name under KRF_SAMPLES_DIR and do not check that
 * the table lists it. sample_missing gives the reason to skip when a sample is absent, and
 * sample_pillow_index_md5s reads the checksums stored beside a sample.
 */
#include "samples.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "peers.h"

namespace {

// krfmake converts exactly the header's count of frames, so the ring frame
// that most samples carry after their last frame (ffmpeg decodes it too) is
// never converted: wherever ffmpeg_frames is frames + 1 below, the last
// ffmpeg frame is not compared.
const Sample sample_table[] = {
    {"pillow_a.fli", 385, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "384 frames + ring frame; 211 frames hold no chunk and repeat the image before; "
     "COLOR_64 again in frames 274 and 275"},
    {"onyx_test2.fli", 91, SampleOracle::ffmpeg, SamplePalette::dac_bits, nullptr,
     "90 frames + ring frame; a palette record in every frame; odd-sized chunks without padding; "
     "its COLOR_64 chunks hold bytes above 63 (entries 236 to 255), which krfmake stores as "
     "they stand while ffmpeg keeps their low 6 bits, as the DAC does"},
    {"animpro_ANN2.FLI", 20, SampleOracle::ffmpeg, SamplePalette::exact, nullptr, "19 frames + ring frame"},
    {"secondreality_PRAX4.FLI", 42, SampleOracle::ffmpeg, SamplePalette::exact, nullptr, "41 frames + ring frame"},
    {"pillow_2422.flc", 28, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "27 frames + ring frame; the prefix chunk before oframe1 is not read; PSTAMP skipped; "
     "3 frames hold no chunk"},
    {"pillow_hopper.fli", 0, SampleOracle::pillow_md5, SamplePalette::exact, nullptr,
     "the frame's size runs 1 byte past the end of the file, after its last chunk: krfmake "
     "reads the chunks, which are whole, while ffmpeg decodes no frame at all; compared with "
     "Pillow's index image instead (Pillow's RGB cannot be compared with 6-bit values)"},
    {"onyx_num3.fli", 7, SampleOracle::ffmpeg, SamplePalette::exact, nullptr, "FLC named .fli; 6 frames + ring frame"},
    {"onyx_v02s4.fli", 41, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "FLC named .fli; 40 frames + ring frame"},
    {"onyx_x12b.fli", 41, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "FLC named .fli, 720 x 360; 40 frames + ring frame"},
    {"onyx_HWdopple.flc", 251, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "250 frames + ring frame; speed 0 gives delay 0"},
    {"animpro_SUN.CEL", 11, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "10 frames + ring frame; prefix chunk not read; an FLC with COLOR_64 palettes"},
    {"animpro_L-BULLET.CEL", 2, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "1 frame + empty ring frame; prefix chunk not read; PSTAMP skipped"},
    {"animpro_TEST.CEL", 0, SampleOracle::ffmpeg, SamplePalette::exact, "Animation width or height is 0",
     "width and height 0, no frame: krfmake refuses it (exit code 255, no output file); "
     "ffmpeg decodes no frame"},
    {"c7assets_EuroScoutDefault.flc", 120, SampleOracle::ffmpeg, SamplePalette::exact, nullptr,
     "the header says 112 frames but 120 frame records follow: krfmake converts the header's "
     "112, ffmpeg decodes all 120; the first 112 are compared"},
};

}  // namespace

// GoogleTest finds PrintTo through the namespace of its argument, so it stands outside the unnamed
// one. Failure messages then show the sample's name instead of the bytes of the struct.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

// The span points into static storage and stays valid for the whole run.
std::span<const Sample> samples() { return sample_table; }

std::vector<const char*> converted_samples()
{
    std::vector<const char*> names;
    // A refusal text marks a file that krfmake must reject, here animpro_TEST.CEL alone.
    // pillow_hopper.fli stays in although its ffmpeg count is 0, because krfmake does convert it.
    for (const Sample& sample : sample_table)
        if (!sample.refusal) names.push_back(sample.name);
    return names;
}

std::string sample_path(const std::string& name) { return (std::filesystem::path(KRF_SAMPLES_DIR) / name).string(); }

std::string sample_missing(const std::string& name)
{
    const std::string path = sample_path(name);
    // A folder of that name counts as missing too.
    if (std::filesystem::is_regular_file(path)) return "";
    return skip_unless_ci("sample " + path + " not found");
}

bool is_sample_file(const std::string& name)
{
    // ".framemd5" needs its own entry because it does not end in ".md5", the dot being elsewhere.
    // The comparison is case-sensitive.
    for (const char* suffix : {".md5", ".framemd5", ".md"})
        if (name.ends_with(suffix)) return false;
    return true;
}

std::vector<std::string> sample_pillow_index_md5s(const std::string& name)
{
    std::vector<std::string> md5s;
    // A file that cannot be opened ends the loop at once and gives an empty list, so a caller
    // should check the count before comparing.
    std::ifstream in(sample_path(name) + ".pillow.md5");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string index, rgb, indices;
        // Fields are split at white space and only the third is kept; the first two are read to
        // get past them. Results follow the order of the lines, not the index field. A line with
        // fewer than three fields adds an empty string and so keeps its place.
        fields >> index >> rgb >> indices;
        md5s.push_back(indices);
    }
    return md5s;
}
