#pragma once

// Owning pointers for the PipeWire objects of a stream. The objects of one
// thread loop go while its loop is stopped or its lock is held, the stream
// before its core, the core before its context, the context before the
// loop: the owner resets them in that order.

#include <memory>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

struct PwThreadLoopDeleter {
  void operator()(pw_thread_loop* loop) const;
};
struct PwContextDeleter {
  void operator()(pw_context* context) const;
};
struct PwCoreDeleter {
  void operator()(pw_core* core) const;
};
struct PwStreamDeleter {
  void operator()(pw_stream* stream) const;
};

using PwThreadLoopPtr = std::unique_ptr<pw_thread_loop, PwThreadLoopDeleter>;
using PwContextPtr = std::unique_ptr<pw_context, PwContextDeleter>;
using PwCorePtr = std::unique_ptr<pw_core, PwCoreDeleter>;
using PwStreamPtr = std::unique_ptr<pw_stream, PwStreamDeleter>;
