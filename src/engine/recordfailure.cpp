#include "engine/recordfailure.h"

#include "capture/windowcapturerinterface.h"

const char* RecordFailureText(RecordFailure failure) {
  switch (failure) {
    case RecordFailure::None:
      return "no failure";
    case RecordFailure::OutputFile:
      return "the output file cannot be created";
    case RecordFailure::ScreenCapture:
      return "the screen cannot be captured";
    case RecordFailure::VideoEncoder:
      return "the video encoder failed";
    case RecordFailure::AudioEncoder:
      return "the sound encoder failed";
    case RecordFailure::WriteFailed:
      return "writing the file failed";
    case RecordFailure::Cancelled:
      return "the user declined to share the screen";
    case RecordFailure::OutputExists:
      return "the output file exists already";
    case RecordFailure::RegionOffScreen:
      return "the region does not lie on the monitors";
    case RecordFailure::FolderRemoved:
      return "the output folder was removed";
    case RecordFailure::FileRemoved:
      return "the output file was removed";
    case RecordFailure::NoScreenPicture:
      return "the shared screen sent no picture within 5 s of the start";
    case RecordFailure::ScreenShareEnded:
      return "the screen sharing ended";
    case RecordFailure::WindowCapture:
      return "the window cannot be recorded";
    case RecordFailure::WindowClosed:
      return "the recorded window was closed";
  }
  return "unknown failure";
}

RecordFailure CaptureErrorFailure(int code) {
  switch (code) {
    case CaptureNoPicture:
      return RecordFailure::NoScreenPicture;
    case CaptureEnded:
      return RecordFailure::ScreenShareEnded;
    case CaptureWindowClosed:
      return RecordFailure::WindowClosed;
    default:
      return RecordFailure::ScreenCapture;
  }
}
