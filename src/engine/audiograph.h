#pragma once

// Pieces shared by the audio filter graphs (resampler and mixer).

#include <string>
#include <utility>
#include <vector>

#include "engine/audioformat.h"

// FFmpeg's description of the format's layout ("stereo", "mono", ...).
std::string AudioLayoutName(const AudioFormat& format);

// Sets the buffer sink's accepted sample format, rate and layout.
void RestrictAudioSink(AVFilterContext* sink, const AudioFormat& output);

// Parses description into graph between the named sources (open outputs, in
// order) and the sink named "out". FFmpeg's result code.
int ParseAudioGraph(AVFilterGraph* graph, const std::string& description,
                    const std::vector<std::pair<const char*, AVFilterContext*>>& sources,
                    AVFilterContext* sink);
