// The native scaler as a command, for the page's tests: what the native
// window would show of one picture at a given output size.
//
//   scale_picture MODE WIDTH HEIGHT IN.ppm OUT.ppm
//
// MODE is sharp, integer or nearest; IN.ppm is the mode's picture (binary
// PPM, as the capture's frame gives it), OUT.ppm the WIDTH x HEIGHT output,
// the picture at 4:3 on black. Exit code 0, or 2 with a message.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "scaler.h"

namespace {

bool read_ppm(const char* name, int& width, int& height, std::vector<std::uint32_t>& pixels)
{
    std::ifstream in(name, std::ios::binary);
    std::string magic;
    int top = 0;
    if (!(in >> magic >> width >> height >> top) || magic != "P6" || top != 255 || width <= 0 || height <= 0)
        return false;
    in.get();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | std::uint32_t{bytes[3 * i]} << 16 | std::uint32_t{bytes[3 * i + 1]} << 8 | bytes[3 * i + 2];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 6 ? argv[1] : "";
    if (mode != "sharp" && mode != "integer" && mode != "nearest") {
        std::cerr << "usage: scale_picture sharp|integer|nearest WIDTH HEIGHT IN.ppm OUT.ppm\n";
        return 2;
    }
    const int out_w = std::atoi(argv[2]), out_h = std::atoi(argv[3]);
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (out_w <= 0 || out_h <= 0 || !read_ppm(argv[4], width, height, pixels)) {
        std::cerr << "scale_picture: cannot read " << argv[4] << " as a binary PPM, or a bad size\n";
        return 2;
    }
    Scaler scaler;
    scaler_prepare(scaler, scale_mode_from_setting(mode), width, height, out_w, out_h);
    std::vector<std::uint32_t> output(static_cast<std::size_t>(out_w) * out_h);
    scaler_render(scaler, ScalePicture{width, height, pixels.data()}, output.data(), static_cast<std::size_t>(out_w));
    std::ofstream out(argv[5], std::ios::binary);
    out << "P6\n" << out_w << ' ' << out_h << "\n255\n";
    for (std::uint32_t p : output) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
    if (!out) {
        std::cerr << "scale_picture: cannot write " << argv[5] << "\n";
        return 2;
    }
    return 0;
}
