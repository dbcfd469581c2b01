// The screen capture (KRF_CAPTURE=FILE): what the virtual monitor shows in the
// run's first graphics mode, recorded through the video writer (video.h),
// whose file name chooses the container. It watches the machine only through
// what vpc.h gives every program (the hooks, the clock, the visible video
// memory, the DAC, a scripted key), with every host backend, in real or
// virtual time.
//
// What   the whole screen of the mode at the mode's own size, each pixel's
//        colour through the DAC as the window shows it, (v << 2) | (v >> 4);
//        sample aspect 5:6 for 320 x 200 and 640 x 400 (shown at 4:3), 1:1
//        for the other modes. The text screen is not recorded.
// When   one frame for each millisecond of the clock in which the screen (the
//        visible video memory or the DAC) changed, holding it as it stands at
//        the end of that millisecond, stamped with that millisecond counted
//        from the mode set; the screen is compared with the last frame only
//        when the clock moves into a new millisecond. The last frame lasts
//        until the graphics mode ends.
// Faults a file that cannot be written (an unknown type, a folder that is not
//        there, the program's own input under any name) ends the program at
//        its mode set, before the mode changes: a message on standard error,
//        exit code 255. A write error while recording (a full disk, the
//        file-size limit, an encoder out of memory) removes what was
//        written, leaves an earlier file of that name as it was, and holds
//        Escape down, so that the run ends the normal way; the program then
//        ends with 255 and the message. On every other way out (text mode,
//        the exit list, vpc_stop) the file is completed, so that it plays; a
//        file that cannot be completed is removed and reported.
//
// capture_start(name, input)
//                      a program's VpcConfig::recorder: vpc_start calls it
//                      when the configuration names a file, and it puts the
//                      capture's hooks in; `input` (may be empty) is the file
//                      that the recording must not replace.
// capture_stop()       the hook of vpc_stop: a recording still going ends
//                      there, and a failure not yet reported is reported.
#pragma once

#include <string>

void capture_start(const std::string& name, const std::string& input);
void capture_stop();
