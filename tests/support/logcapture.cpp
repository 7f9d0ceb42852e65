#include "support/logcapture.h"

LogCapture::LogCapture() { google::AddLogSink(this); }

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/,
                      const char* /*baseFilename*/, int /*line*/, const google::LogMessageTime& /*time*/,
                      const char* message, size_t messageLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(Entry{severity, std::string(message, messageLength)});
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

bool LogCapture::Contains(google::LogSeverity severity, const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& entry : entries_) {
    if (entry.severity == severity && entry.message.find(text) != std::string::npos) return true;
  }
  return false;
}

size_t LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const Entry& entry : entries_) {
    if (entry.message.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<std::string> LogCapture::Messages(google::LogSeverity severity) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> messages;
  for (const Entry& entry : entries_) {
    if (entry.severity == severity) messages.push_back(entry.message);
  }
  return messages;
}

std::vector<LogCapture::Entry> LogCapture::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}
