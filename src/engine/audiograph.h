#pragma once

// Pieces shared by the audio filter graphs (resampler and mixer).

#include <string>
#include <utility>
#include <vector>

#include "engine/audioformat.h"

// FFmpeg's description of the format's layout ("stereo", "mono", ...).
std::string AudioLayoutName(const AudioFormat& format);

// Sets the buffer sink's accepted sample format, rate and layout. FFmpeg's
// result of the first setting that fails, else 0.
int RestrictAudioSink(AVFilterContext* sink, const AudioFormat& output);

// Parses description into graph between the named sources (open outputs, in
// order) and the sink named "out". FFmpeg's result code (AVERROR(ENOMEM)
// when the links cannot be made).
int ParseAudioGraph(AVFilterGraph* graph, const std::string& description,
                    const std::vector<std::pair<const char*, AVFilterContext*>>& sources,
                    AVFilterContext* sink);
