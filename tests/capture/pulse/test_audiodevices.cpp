// Default sound devices as the test desktop's PulseAudio server reports them.

#include "capture/audiodevices.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "capture/pulse/pulsetestsupport.h"

namespace {

TEST(AudioDevicesTest, DefaultSpeakerIsTheMonitorOfTheDefaultSink) {
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  EXPECT_EQ(id, "speaker.monitor");
  EXPECT_EQ(name, "Speaker");
}

TEST(AudioDevicesTest, DefaultMicrophoneIsTheDefaultSource) {
  std::string id, name;
  ASSERT_EQ(GetDefaultMicrophone(id, name), 0);
  EXPECT_EQ(id, "mic");
  EXPECT_EQ(name, "VirtualMicrophone");
}

TEST(AudioDevicesTest, MonitorAsDefaultSourceIsNoMicrophone) {
  ServerRestorer restorer;
  bool ok = false;
  Pactl("set-default-source speaker.monitor", &ok);
  ASSERT_TRUE(ok);
  std::string id, name;
  EXPECT_EQ(GetDefaultMicrophone(id, name), -1);
  // The speaker does not depend on the default source.
  EXPECT_EQ(GetDefaultSpeaker(id, name), 0);
  EXPECT_EQ(id, "speaker.monitor");
}

TEST(AudioDevicesTest, DefaultSpeakerFollowsTheDefaultSink) {
  ServerRestorer restorer;
  bool ok = false;
  Pactl("set-default-sink micsink", &ok);
  ASSERT_TRUE(ok);
  std::string id, name;
  ASSERT_EQ(GetDefaultSpeaker(id, name), 0);
  EXPECT_EQ(id, "micsink.monitor");
  EXPECT_EQ(name, "MicFeed");
}

TEST(AudioDevicesTest, NoServerMeansNoDevices) {
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/quillon/native");
  std::string id, name;
  EXPECT_EQ(GetDefaultSpeaker(id, name), -1);
  EXPECT_EQ(GetDefaultMicrophone(id, name), -1);
}

TEST(AudioDevicesTest, ServerThatNeverAnswersDoesNotHang) {
  // A socket that accepts connections into its backlog but never replies.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.path().toStdString() + "/native";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ScopedEnv server("PULSE_SERVER", "unix:" + path);

  const int64_t begin = NowUs();
  std::string id, name;
  EXPECT_EQ(GetDefaultSpeaker(id, name), -1);
  // A hang would never return; the wait is bounded by the connect timeout.
  EXPECT_LT(NowUs() - begin, 10000000);
  close(listener);
}

}  // namespace
