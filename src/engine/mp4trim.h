#pragma once

#include <cstdint>
#include <string>

// After writing a fragmented MP4 failed (a full disk), the file may end in
// a fragment that was written only in part: an index that names samples
// the file does not hold, or media data cut short. Players then stumble at
// the end, or refuse to seek there. This cuts such a file back to the end
// of its last whole fragment, so that every byte left is valid and it plays
// to that point. A file whose header (ftyp, moov) is itself incomplete is
// left as it is: there is nothing whole to keep.
//
// Returns the file's size afterwards; -1 when it could not be read or cut.
int64_t TrimMp4ToWholeFragments(const std::string& path);
