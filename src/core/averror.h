#pragma once

#include <string>

// FFmpeg's message for an error code, as appended to log lines after
// ",error is ".
std::string AvErrorText(int code);
