#include "app/recordfailuremessage.h"

#include <QCoreApplication>

QString RecordFailureMessage(RecordFailure failure) {
  switch (failure) {
    case RecordFailure::None:
      break;
    case RecordFailure::OutputFile:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：无法在保存目录中创建文件");
    case RecordFailure::ScreenCapture:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：无法捕获屏幕画面");
    case RecordFailure::VideoEncoder:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：视频编码出错");
    case RecordFailure::AudioEncoder:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：声音编码出错");
    case RecordFailure::WriteFailed:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：无法写入文件");
    case RecordFailure::OutputExists:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：文件已存在");
    case RecordFailure::RegionOffScreen:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：录制区域超出屏幕");
    case RecordFailure::FolderRemoved:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：保存目录已被删除");
    case RecordFailure::FileRemoved:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：录制的文件已被删除");
    case RecordFailure::NoScreenPicture:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：共享的屏幕没有送来画面");
    case RecordFailure::ScreenShareEnded:
      return QCoreApplication::translate("RecordFailureMessage", "录制已停止：屏幕共享已结束");
    case RecordFailure::WindowCapture:
      return QCoreApplication::translate("RecordFailureMessage", "录制失败：无法录制所选窗口");
    case RecordFailure::WindowClosed:
      return QCoreApplication::translate("RecordFailureMessage", "录制已停止：录制的窗口已关闭");
    case RecordFailure::Cancelled:
      break;
  }
  return QCoreApplication::translate("RecordFailureMessage", "录制失败");
}
