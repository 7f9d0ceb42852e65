#include "app/shutdownblock.h"

bool ShutdownBlock::Set(WId /*window*/, const QString& /*reason*/) { return false; }

void ShutdownBlock::Clear(WId /*window*/) {}
