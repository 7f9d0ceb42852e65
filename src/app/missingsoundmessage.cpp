#include "app/missingsoundmessage.h"

#include <QCoreApplication>

#include "core/appsettings.h"

QString MissingSoundMessage(const MissingSound& missing, unsigned recordAudio) {
  const bool both = recordAudio == MicrophoneAndSystemSound;
  // Neither source: no sound device at all. Every text fits the box's one
  // line.
  if (missing.systemSound && missing.microphone) {
    return QCoreApplication::translate("MissingSoundMessage", "找不到声音设备，将只录制画面");
  }
  if (missing.systemSound) {
    return both ? QCoreApplication::translate("MissingSoundMessage", "找不到系统声音设备，将录制画面和麦克风")
                : QCoreApplication::translate("MissingSoundMessage", "找不到声音设备（系统声音），将只录制画面");
  }
  if (missing.microphone) {
    return both ? QCoreApplication::translate("MissingSoundMessage", "找不到麦克风，将录制画面和系统声音")
                : QCoreApplication::translate("MissingSoundMessage", "找不到声音设备（麦克风），将只录制画面");
  }
  return QString();
}
