#pragma once

// Owning pointers for the GLib objects the D-Bus callers keep.

#include <glib-object.h>

#include <memory>

#include "core/inoutptr.h"

struct GVariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeDeleter {
  void operator()(gpointer bytes) const { g_free(bytes); }
};

using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The message of an error, or `otherwise` without one.
inline const char* GErrorText(const GErrorPtr& error, const char* otherwise = "") {
  return error ? error->message : otherwise;
}
