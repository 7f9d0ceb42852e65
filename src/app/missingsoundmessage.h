#pragma once

#include <QString>

#include "engine/missingsound.h"

// What the user is asked before a recording whose sound is missing in part
// or whole: "找不到声音设备（麦克风），将只录制画面" and the like, naming the
// missing source and what is recorded instead ("找不到麦克风，将录制画面和
// 系统声音" when the other source is there); "找不到声音设备，将只录制画面"
// when both sources are wanted and neither is there.
QString MissingSoundMessage(const MissingSound& missing, unsigned recordAudio);
