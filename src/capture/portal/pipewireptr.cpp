/*
 * Each deleter forwards to PipeWire's own teardown call, which for a core is a disconnect;
 * unique_ptr calls it for non-null pointers only.
 */
#include "capture/portal/pipewireptr.h"

#include <pipewire/pipewire.h>

void PwThreadLoopDeleter::operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
void PwContextDeleter::operator()(pw_context* context) const { pw_context_destroy(context); }
void PwCoreDeleter::operator()(pw_core* core) const { pw_core_disconnect(core); }
void PwStreamDeleter::operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
