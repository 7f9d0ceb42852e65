#pragma once

// Why a recording could not start, or why it had to end before the user
// stopped it. The file keeps everything written before the failure.
enum class RecordFailure {
  None = 0,
  OutputFile,     // the file could not be created in the save folder
  ScreenCapture,  // the screen cannot be captured (display gone, capture failed)
  VideoEncoder,   // the video encoder could not be set up or stopped working
  AudioEncoder,   // the sound encoder or its filter could not be set up or failed
  WriteFailed,    // writing into the file failed (disk full, read-only, removed)
  Cancelled,      // the user declined to share the screen when the system asked
  OutputExists,   // a file of that name exists already (or another recorder took it)
  RegionOffScreen,  // the region reaches past the monitors (known once the capture is open)
  FolderRemoved,  // the folder of the file was deleted while recording; the file with it
  FileRemoved,    // the file was deleted while recording
  NoScreenPicture,  // the shared screen sent no picture in the first seconds
  ScreenShareEnded,  // the screen sharing ended (stopped by the user or the system)
  WindowCapture,  // the chosen window cannot be recorded (gone, or no window capture here)
  WindowClosed,   // the recorded window was closed while recording
};

// An English sentence for logs and the command line.
const char* RecordFailureText(RecordFailure failure);

// The failure a screen capturer's onError code (CaptureError) stands for.
RecordFailure CaptureErrorFailure(int code);
