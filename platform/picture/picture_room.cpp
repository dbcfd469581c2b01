// The picture that a host backend keeps, and the areas of its output surface
// that a draw brings up to date; see picture.h.
//
// A present converts only the lines that changed and marks them; a draw asks
// the scaler which output rows those lines reach (a row that mixes a changed
// line with an unchanged one among them), so that each band it renders again
// is exactly what a whole render makes there. Marks pile up between draws
// (a backend that draws at its own pace, as the page's canvas at the
// browser's animation frame), one flag a line, so that the bands come in
// rising order, apart from one another, whatever order the presents
// changed them in.
#include "picture.h"

#include <algorithm>

void PictureRoom::present(const VpcFrame& frame)
{
    const std::array<std::uint32_t, 256> colours = picture_colours(frame.dac, order_);
    const bool whole = frame.all_changed || !has_picture_ || frame.width != width_ || frame.height != height_ ||
                       picture_.size() != frame.pixels.size();
    if (whole) {
        picture_.resize(frame.pixels.size());
        picture_convert(colours, frame.pixels, picture_.data());
        changed_lines_.assign(frame.height, 0);
        all_changed_ = true;
    } else {
        for (const VpcLines& lines : frame.changed) {
            const std::size_t end = std::min<std::size_t>(lines.end, frame.height);
            if (lines.begin >= end) continue;
            const std::size_t first = std::size_t{lines.begin} * frame.width;
            const std::size_t last = std::min(end * frame.width, picture_.size());
            if (first < last) picture_convert(colours, frame.pixels.subspan(first, last - first), picture_.data() + first);
            std::fill(changed_lines_.begin() + lines.begin, changed_lines_.begin() + end, std::uint8_t{1});
        }
    }
    width_ = frame.width;
    height_ = frame.height;
    has_picture_ = true;
}

std::vector<PictureArea> PictureRoom::update(ScaleMode mode, int output_w, int output_h)
{
    std::vector<PictureArea> areas;
    if (!has_picture_ || output_w <= 0 || output_h <= 0) return areas;
    // The scaler remakes its tables for a new size of the surface too: the
    // bars are then drawn again.
    if (scaler_prepare(scaler_, mode, width_, height_, output_w, output_h)) bars_drawn_ = false;
    const ScaleRect r = scaler_.rect();
    if (!bars_drawn_) {
        areas.push_back({ScaleRect{0, 0, output_w, output_h}, ScaleLines{0, r.h}, true});
    } else if (all_changed_) {
        if (r.w > 0 && r.h > 0) areas.push_back({r, ScaleLines{0, r.h}, false});
    } else {
        std::vector<ScaleLines> runs;
        const int lines = static_cast<int>(changed_lines_.size());
        for (int line = 0; line < lines; ++line) {
            if (!changed_lines_[line]) continue;
            if (!runs.empty() && runs.back().end == line)
                ++runs.back().end;
            else
                runs.push_back({line, line + 1});
        }
        for (const ScaleLines& band : scaler_bands(scaler_, runs))
            areas.push_back({ScaleRect{r.x, r.y + band.begin, r.w, band.end - band.begin}, band, false});
    }
    bars_drawn_ = true;
    all_changed_ = false;
    std::fill(changed_lines_.begin(), changed_lines_.end(), std::uint8_t{0});
    return areas;
}

void PictureRoom::render(const PictureArea& area, std::uint32_t* out, std::size_t pitch)
{
    const ScalePicture picture{width_, height_, picture_.data()};
    if (area.whole_output)
        scaler_render(scaler_, picture, out, pitch);
    else
        scaler_render_rows(scaler_, picture, out, pitch, area.rows);
}
