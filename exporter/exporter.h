// krfexport: writes a KRF file as an FLC animation or through the video
// writer (video/), decoded by the player's own record loop on a headless
// virtual PC in virtual time.
//
// krfexport_main    the program entry; main() runs it through dos_run on the
//                   virtual PC that krfexport_config describes.
// krfexport_config  vpc_config_unattended (vpc.h): headless, virtual time, no
//                   log, no time limit.
// export_delay_ms   how long each image is held in a video: the delay in
//                   force (-S or the file's), at least 1 ms.
// set_still_image   which image a single picture's output (the web build's
//                   NAME.png, video_is_still) shows: image n of the records'
//                   first pass, as krfshow counts them from 1; the last one
//                   where the animation has fewer. 1 until set; the page sets
//                   it to the image it shows.
//
// Its names live in namespace krfexport. Shared with krfshow (player.h,
// namespace krfshow): open_animation, fatal_error, delay_option, play_record,
// apply_pending_palette, smallest_display_mode, and the player's state
// (anim_file, anim_header, frame_delay, back_buffer, block_buffer); with
// krfmake and krfshow, option_value (options.h).
#pragma once

#include <cstdint>

#include "vpc.h"

namespace krfexport {

int krfexport_main(int argc, char** argv);
VpcConfig krfexport_config();
std::int64_t export_delay_ms();
void set_still_image(unsigned image);

}  // namespace krfexport
