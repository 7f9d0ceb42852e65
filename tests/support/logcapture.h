#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

// Collects every glog line written while it lives, from any thread.
//
//   LogCapture log;
//   encoder.Init(...);
//   EXPECT_TRUE(log.Contains("open encoder failed"));
class LogCapture : public google::LogSink {
 public:
  struct Entry {
    google::LogSeverity severity;
    std::string message;
  };

  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
            const google::LogMessageTime& time, const char* message, size_t messageLength) override;

  // Whether some line contains text (of the given severity).
  bool Contains(const std::string& text) const;
  bool Contains(google::LogSeverity severity, const std::string& text) const;
  // Number of lines that contain text.
  size_t Count(const std::string& text) const;
  // Lines of exactly this severity.
  std::vector<std::string> Messages(google::LogSeverity severity) const;
  std::vector<Entry> Entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};
