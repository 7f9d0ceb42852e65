// The conversation with the desktop portal, against a fake portal on a
// private session bus: what is asked (cursor mode, persistence, the stored
// restore token), what is kept (the new token), and how a dismissed dialog
// ends a start.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <unistd.h>

#include "capture/capturerfactory.h"
#include "capture/portal/fakeportal.h"
#include "capture/portal/portalcapturer.h"
#include "capture/portal/portalscreencast.h"
#include "capture/screenbackend.h"
#include "capture/windowcapturerinterface.h"
#include "capture/windowlist.h"
#include "core/appsettings.h"
#include "engine/recorder.h"

namespace {

class PortalScreenCastTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!bus_.Start(&error)) GTEST_SKIP() << "no private session bus: " << error;
    AppSettings::SetScreenCastRestoreToken(QString());
  }

  void StartPortal(const QJsonObject& config) {
    std::string error;
    ASSERT_TRUE(bus_.StartPortal(config, &error)) << error;
  }

  PrivateSessionBus bus_;
};

struct CursorCase {
  int version;
  int offered;
  bool recordMouse;
  int expected;  // the cursor_mode asked for; -1: none asked
  bool highlight = false;  // the pointer's highlight needs its position: metadata
};

TEST_F(PortalScreenCastTest, AsksForTheCursorModeThePortalOffers) {
  const CursorCase cases[] = {
      {4, CursorHidden | CursorEmbedded, true, CursorEmbedded},
      {4, CursorHidden | CursorEmbedded | CursorMetadata, true, CursorEmbedded},
      {4, CursorHidden | CursorMetadata, true, CursorMetadata},
      {4, CursorHidden | CursorEmbedded, false, CursorHidden},
      {1, 0, true, -1},  // version 1 knows no cursor modes
      {4, CursorHidden | CursorEmbedded | CursorMetadata, true, CursorMetadata, true},
      {4, CursorHidden | CursorEmbedded, true, CursorEmbedded, true},  // no highlight then
      {4, CursorHidden | CursorEmbedded | CursorMetadata, false, CursorHidden, true},
  };
  for (const CursorCase& test : cases) {
    StartPortal({{"version", test.version}, {"cursor_modes", test.offered}});
    PortalCapturer capturer;
    CaptureParams params;
    params.recordMouse = test.recordMouse;
    params.highlightPointer = test.highlight;
    params.showClicks = test.highlight;  // ignored: the stream tells no buttons
    EXPECT_FALSE(capturer.Init(params)) << "the fake portal's stream leads nowhere";
    const auto selects = bus_.Calls("SelectSources");
    ASSERT_EQ(selects.size(), 1u) << "version " << test.version << " offered " << test.offered;
    const QJsonObject& options = selects[0];
    EXPECT_EQ(options["types"].toInt(), 1) << "a monitor";
    EXPECT_FALSE(options["multiple"].toBool());
    if (test.expected < 0) {
      EXPECT_FALSE(options.contains("cursor_mode"));
    } else {
      EXPECT_EQ(options["cursor_mode"].toInt(), test.expected) << "offered " << test.offered;
    }
    EXPECT_EQ(options.contains("persist_mode"), test.version >= 4);
    EXPECT_EQ(bus_.Calls("OpenPipeWireRemote").size(), 1u);
  }
}

TEST_F(PortalScreenCastTest, StoredTokenIsSentAndTheNewOneKept) {
  StartPortal({{"version", 4}, {"restore_token", "token-two"}});
  PortalCapturer first;
  EXPECT_FALSE(first.Init(CaptureParams{}));
  auto selects = bus_.Calls("SelectSources");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_FALSE(selects[0].contains("restore_token")) << "nothing stored yet";
  EXPECT_EQ(selects[0]["persist_mode"].toInt(), 2);
  EXPECT_EQ(AppSettings::GetScreenCastRestoreToken(), "token-two");

  StartPortal({{"version", 4}, {"restore_token", "token-three"}});
  PortalCapturer second;
  EXPECT_FALSE(second.Init(CaptureParams{}));
  selects = bus_.Calls("SelectSources");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0]["restore_token"].toString(), "token-two");
  EXPECT_EQ(selects[0]["persist_mode"].toInt(), 2);
  EXPECT_EQ(AppSettings::GetScreenCastRestoreToken(), "token-three");
}

TEST_F(PortalScreenCastTest, OlderPortalGetsNoTokenAndKeepsNone) {
  AppSettings::SetScreenCastRestoreToken("stored");
  StartPortal({{"version", 3}, {"restore_token", "unexpected"}});
  PortalScreenCast cast;
  ASSERT_TRUE(cast.Connect(2000));
  ScreenCastGrant grant;
  ASSERT_EQ(cast.Open(CursorEmbedded, "stored", &grant), PortalResult::Ok);
  const auto selects = bus_.Calls("SelectSources");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_FALSE(selects[0].contains("restore_token"));
  EXPECT_FALSE(selects[0].contains("persist_mode"));
  EXPECT_EQ(grant.node, 42u);
  EXPECT_EQ(grant.width, 640);
  EXPECT_EQ(grant.height, 480);
  EXPECT_GE(grant.fd, 0);
  if (grant.fd >= 0) close(grant.fd);
}

struct AnswerCase {
  const char* method;
  int response;
  PortalResult expected;
};

TEST_F(PortalScreenCastTest, AnswersEndTheConversation) {
  const AnswerCase cases[] = {
      {"CreateSession", 1, PortalResult::Cancelled}, {"SelectSources", 1, PortalResult::Cancelled},
      {"Start", 1, PortalResult::Cancelled},         {"Start", 2, PortalResult::Failed},
      {"SelectSources", 2, PortalResult::Failed},
  };
  for (const AnswerCase& test : cases) {
    StartPortal({{"version", 4}, {"restore_token", "never"}, {"responses", QJsonObject{{test.method, test.response}}}});
    PortalScreenCast cast;
    ASSERT_TRUE(cast.Connect(2000));
    ScreenCastGrant grant;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(cast.Open(CursorEmbedded, "", &grant), test.expected) << test.method << " " << test.response;
    EXPECT_LT(took.elapsed(), 5000) << "the answer is taken at once, not at a time-out";
    EXPECT_TRUE(bus_.Calls("OpenPipeWireRemote").empty()) << test.method;
    EXPECT_EQ(grant.fd, -1);

    PortalCapturer capturer;
    EXPECT_FALSE(capturer.Init(CaptureParams{}));
    EXPECT_EQ(capturer.initCancelled, test.expected == PortalResult::Cancelled) << test.method;
    EXPECT_FALSE(capturer.initialized);
  }
  EXPECT_TRUE(AppSettings::GetScreenCastRestoreToken().isEmpty()) << "no token from a cast that did not start";
}

TEST_F(PortalScreenCastTest, DeclinedDialogCancelsTheRecordingStart) {
  StartPortal({{"version", 4}, {"responses", QJsonObject{{"SelectSources", 1}}}});
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  const struct {
    int response;
    RecordFailure expected;
  } cases[] = {{1, RecordFailure::Cancelled}, {2, RecordFailure::ScreenCapture}};
  for (const auto& test : cases) {
    StartPortal({{"version", 4}, {"responses", QJsonObject{{"SelectSources", test.response}}}});
    Recorder recorder;
    ASSERT_TRUE(recorder.Init());
    RecordOptions options;
    options.outputPath = "/tmp/never-written.mp4";
    RecordSettings settings;
    settings.recordAudio = 3;  // none
    EXPECT_FALSE(recorder.Start(options, settings));
    EXPECT_EQ(recorder.LastFailure(), test.expected) << RecordFailureText(recorder.LastFailure());
    recorder.Stop();
  }
  SetScreenBackend(ScreenBackend::Auto);
}

// A window is recorded only where the portal offers windows
// (xdg-desktop-portal-wlr offers monitors only); then the cast asks for a
// window, which the portal's dialog picks every time: no stored token is
// sent, none is asked for or kept.
TEST_F(PortalScreenCastTest, WindowCastOnlyWhereThePortalOffersWindows) {
  const struct {
    const char* portal;
    int sourceTypes;
    bool windows;
  } cases[] = {
      {"monitors only (wlr)", SourceMonitor, false},
      {"monitors and windows", SourceMonitor | SourceWindow, true},
      {"monitors, windows and virtual", 7, true},
  };
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.portal);
    AppSettings::SetScreenCastRestoreToken("monitor-token");
    StartPortal({{"version", 4}, {"source_types", test.sourceTypes}, {"restore_token", "window-token"}});
    ForgetScreenBackendAnswer();
    EXPECT_EQ(WindowCaptureAvailable(), test.windows);
    std::unique_ptr<WindowCapturerInterface> capturer = CreateWindowCapturer();
    EXPECT_EQ(capturer != nullptr, test.windows);
    if (capturer == nullptr) {
      EXPECT_TRUE(bus_.Calls("CreateSession").empty()) << "nothing is asked of a portal without windows";
      continue;
    }
    CaptureParams params;
    params.mode = WindowCapture;
    params.recordMouse = true;
    EXPECT_FALSE(capturer->Init(params)) << "the fake portal's stream leads nowhere";
    const auto selects = bus_.Calls("SelectSources");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0]["types"].toInt(), static_cast<int>(SourceWindow));
    EXPECT_FALSE(selects[0]["multiple"].toBool());
    EXPECT_EQ(selects[0]["cursor_mode"].toInt(), static_cast<int>(CursorEmbedded)) << "as for a monitor";
    EXPECT_FALSE(selects[0].contains("persist_mode"));
    EXPECT_FALSE(selects[0].contains("restore_token"));
    EXPECT_EQ(bus_.Calls("OpenPipeWireRemote").size(), 1u);
    EXPECT_EQ(AppSettings::GetScreenCastRestoreToken(), "monitor-token") << "the monitor's token is left alone";

    // The full screen goes on asking for a monitor, with its token.
    StartPortal({{"version", 4}, {"source_types", test.sourceTypes}});
    PortalCapturer screen;
    EXPECT_FALSE(screen.Init(CaptureParams{}));
    const auto screenSelects = bus_.Calls("SelectSources");
    ASSERT_EQ(screenSelects.size(), 1u);
    EXPECT_EQ(screenSelects[0]["types"].toInt(), static_cast<int>(SourceMonitor));
    EXPECT_EQ(screenSelects[0]["restore_token"].toString(), "monitor-token");
  }
  SetScreenBackend(ScreenBackend::Auto);
  ForgetScreenBackendAnswer();
}

TEST_F(PortalScreenCastTest, DeclinedWindowDialogCancels) {
  StartPortal({{"version", 4}, {"source_types", 3}, {"responses", QJsonObject{{"SelectSources", 1}}}});
  PortalCapturer capturer;
  CaptureParams params;
  params.mode = WindowCapture;
  EXPECT_FALSE(capturer.Init(params));
  EXPECT_TRUE(capturer.initCancelled);
  ASSERT_EQ(bus_.Calls("SelectSources").size(), 1u);
  EXPECT_EQ(bus_.Calls("SelectSources")[0]["types"].toInt(), static_cast<int>(SourceWindow));
  EXPECT_TRUE(bus_.Calls("OpenPipeWireRemote").empty());

  // A recording of a window: declined in the portal's dialog it is
  // cancelled; a portal without windows cannot record one and asks nothing.
  ASSERT_TRUE(SetScreenBackend(ScreenBackend::Portal));
  const struct {
    int sourceTypes;
    RecordFailure expected;
    size_t asked;
  } cases[] = {{3, RecordFailure::Cancelled, 1}, {1, RecordFailure::WindowCapture, 0}};
  for (const auto& test : cases) {
    StartPortal({{"version", 4}, {"source_types", test.sourceTypes}, {"responses", QJsonObject{{"SelectSources", 1}}}});
    ForgetScreenBackendAnswer();
    Recorder recorder;
    ASSERT_TRUE(recorder.Init());
    RecordOptions options;
    options.mode = WindowCapture;
    options.outputPath = "/tmp/never-written.mp4";
    RecordSettings settings;
    settings.recordAudio = 3;  // none
    EXPECT_FALSE(recorder.Start(options, settings));
    EXPECT_EQ(recorder.LastFailure(), test.expected) << RecordFailureText(recorder.LastFailure());
    EXPECT_EQ(bus_.Calls("SelectSources").size(), test.asked);
    recorder.Stop();
  }
  SetScreenBackend(ScreenBackend::Auto);
  ForgetScreenBackendAnswer();
}

}  // namespace
