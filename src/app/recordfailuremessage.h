#pragma once

#include <QString>

#include "engine/recordfailure.h"

// What the user is told when a recording could not start or ended by a
// failure: one Chinese sentence per reason ("录制失败" when none is known).
QString RecordFailureMessage(RecordFailure failure);
