#pragma once

#include <QString>
#include <memory>

// Keeps the screen saver off and the machine and display awake while held,
// for example for the length of a recording. Acquire() asks the system for
// it with a reason shown to the user by the desktop; Release() or the
// destruction gives it back.
//
// On Linux the requests are org.freedesktop.ScreenSaver Inhibit on the
// session bus and a logind "idle:sleep" blocking inhibitor on the system bus;
// each is skipped with an INFO line when its service is missing, and no
// call waits more than a second and a half.
//
// On Windows the calling thread's execution state keeps the system and the
// display awake (SetThreadExecutionState), and the screen saver is switched
// off for the session; Release() puts it back as it was before the first
// holder of the process switched it off (on, or left off). The execution
// state belongs to the thread that set it and ends with that thread.
//
// Threads: one thread at a time; on Windows Acquire() and Release() on the
// same thread, which lives while the request is held (the recording
// controller's thread in the program).
class SleepInhibitor {
 public:
  SleepInhibitor();
  ~SleepInhibitor();

  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // True when at least one request is now held. Acquiring while held
  // changes nothing and returns true.
  bool Acquire(const QString& reason);
  // Gives back every request held; nothing when none is held.
  void Release();
  bool IsHeld() const;

 private:
  struct Requests;
  std::unique_ptr<Requests> requests_;
};
