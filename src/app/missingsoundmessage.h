#pragma once

#include <QString>

#include "engine/missingsound.h"

// What the user is asked before a recording whose sound is missing in part
// or whole: "找不到声音设备（麦克风），将只录制画面" and the like, naming the
// missing source and what is recorded instead.
QString MissingSoundMessage(const MissingSound& missing, unsigned recordAudio);
