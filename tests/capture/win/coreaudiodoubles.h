#pragma once

// Test doubles of the Windows audio service, for running the WASAPI
// capturer against scripted devices where the real service cannot do what
// a test needs (Wine has no loopback capture, no 5.1 or 16 kHz devices, and
// cannot invalidate a device on cue).
//
// FakeAudioSystem holds the endpoints, the default endpoint of each flow
// and role, and the notification clients registered with it. Its device
// enumerator is handed out by CoCreateInstance(CLSID_MMDeviceEnumerator)
// in every apartment where a FakeAudioSystem::Registration lives (Wine and
// Windows look at the class objects registered in the caller's apartment
// first); the system keeps one registration in the process's
// multithreaded apartment itself, on a thread of its own, from Install to
// Uninstall.
//
// An endpoint has a float32 extensible mix format and plays a sine tone: a
// capture endpoint hears it, a render endpoint plays it, and a loopback
// stream on it delivers it while a render stream on the same endpoint is
// started and has frames queued (as a real loopback stream delivers only
// while something plays). Capture and loopback streams deliver one packet
// per 10 ms of real time, stamped with the performance counter at their
// first frame and their position on the device; the script of an endpoint
// marks packets silent (their buffer then holds loud noise), lost (the
// next packet comes with DATA_DISCONTINUITY and a jump in position), or
// with a wrong time stamp (TIMESTAMP_ERROR, the stamp 80 ms early). An invalidated endpoint
// answers AUDCLNT_E_DEVICE_INVALIDATED to every call on its streams and
// leaves the list of active endpoints.
//
// Threads: everything may be called from any thread; the streams run one
// thread each while started; notifications go out on a thread of their own.

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct FakeEndpointScript {
  std::set<int> silent;          // packet numbers (from 0, per stream)
  std::set<int> lost;            // never delivered; the next one is flagged
  std::set<int> timestampError;  // flagged, with a stamp 80 ms early
};

struct FakeEndpointSetup {
  std::wstring id;
  std::wstring name;
  EDataFlow flow = eCapture;
  int rate = 48000;
  int channels = 2;
  DWORD channelMask = 0x3;
  double frequency = 1000;
  double level = 0.5;
  FakeEndpointScript script;
};

// One stream a client initialised.
struct FakeStreamRecord {
  std::wstring endpoint;
  DWORD flags = 0;
  bool render = false;  // a render stream, else capture or loopback
  int rate = 0;
  int channels = 0;
};

struct FakeEndpointState;

class FakeAudioSystem {
 public:
  static FakeAudioSystem& Get();

  // Registers the enumerator in the multithreaded apartment; Uninstall
  // takes it away. Install and Uninstall on the same thread.
  bool Install();
  void Uninstall();

  // The class object registered in the calling thread's apartment while it
  // lives (COM must be initialised on the thread).
  class Registration {
   public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    bool ok() const { return cookie_ != 0; }

   private:
    DWORD cookie_ = 0;
  };

  // Forgets every endpoint, default, record and count (notification
  // clients stay registered).
  void Reset();
  void AddEndpoint(const FakeEndpointSetup& setup);
  // Sets a default without telling anyone.
  void SetDefault(EDataFlow flow, ERole role, const std::wstring& id);
  // Sets a default and tells every registered client, from another thread,
  // and waits until they have been told.
  void ChangeDefault(EDataFlow flow, ERole role, const std::wstring& id);
  void Invalidate(const std::wstring& id);

  std::vector<FakeStreamRecord> Streams() const;
  // Streams initialised on the endpoint and not yet released.
  int OpenStreams(const std::wstring& id) const;
  // Packets handed to GetBuffer callers on the endpoint's capture and
  // loopback streams.
  int PacketsTaken(const std::wstring& id) const;
  // Frames released on the endpoint's render streams, and how many of
  // them without AUDCLNT_BUFFERFLAGS_SILENT.
  int64_t FramesRendered(const std::wstring& id) const;
  int64_t LoudFramesRendered(const std::wstring& id) const;
  int NotificationClients() const;
  // Enumerators handed out (how the test sees that CoCreateInstance reached
  // the double).
  int EnumeratorsMade() const { return enumeratorsMade_; }

  // For the doubles themselves.
  std::shared_ptr<FakeEndpointState> Find(const std::wstring& id) const;
  std::shared_ptr<FakeEndpointState> Default(EDataFlow flow, ERole role) const;
  std::vector<std::shared_ptr<FakeEndpointState>> Active(EDataFlow flow) const;
  void AddClient(IMMNotificationClient* client);
  void RemoveClient(IMMNotificationClient* client);
  void Record(const FakeStreamRecord& record);
  void CountEnumerator() { ++enumeratorsMade_; }

 private:
  FakeAudioSystem() = default;
  void MtaLoop(std::promise<bool>* registered);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakeEndpointState>> endpoints_;
  std::map<std::pair<int, int>, std::wstring> defaults_;
  std::vector<IMMNotificationClient*> clients_;
  std::vector<FakeStreamRecord> streams_;
  std::atomic<int> enumeratorsMade_{0};

  std::thread mtaThread_;
  std::mutex mtaMutex_;
  std::condition_variable mtaWake_;
  bool mtaStop_ = false;
};

// The endpoint's shared state: its setup and what its streams did.
struct FakeEndpointState {
  explicit FakeEndpointState(const FakeEndpointSetup& s) : setup(s) {}
  const FakeEndpointSetup setup;
  std::atomic<bool> invalid{false};
  std::atomic<int> openStreams{0};
  std::atomic<int> packetsTaken{0};
  std::atomic<int64_t> framesRendered{0};
  std::atomic<int64_t> loudFramesRendered{0};
  // Until when (av_gettime_relative() microseconds) the render streams on
  // it have frames queued; 0 while none plays.
  std::atomic<int64_t> playingUntil{0};
};
