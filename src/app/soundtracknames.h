#pragma once

// The names of the sound sources' own tracks (separate tracks), in the
// language of the program's texts, for the engine, which has none.

#include "engine/filemuxer.h"

// The texts of the translation installed, and its language as ISO 639-2
// ("chi", "eng"), as MP4 stores a track's language.
SoundTrackNames TranslatedSoundTrackNames();
