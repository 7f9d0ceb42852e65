#pragma once

#include <string>
#include <vector>

// A fragmented MP4 (an empty index at the start, then one fragment per
// second) plays at every moment of its recording, but its header says
// nothing of how long it is. When the recording has ended, this writes the
// durations into the header in place: the movie's and each track's, and
// the fragmented movie's length (an "mehd" box, made from the space of the
// metadata box that follows when there is one). No byte of media data
// moves and the file's size does not change, so a failure leaves a file
// that still plays.
//
// trackSeconds: the length of each track, in the order of the file's
// tracks. False when the file is not laid out as expected (nothing is
// written then).
bool WriteMp4Durations(const std::string& path, const std::vector<double>& trackSeconds);
