#pragma once

#include <cstdint>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

// How a portal request ended (the Response signal's code).
enum class PortalResult {
  Ok = 0,         // response 0
  Cancelled = 1,  // response 1: the user dismissed the portal's dialog
  Failed = 2,     // response 2, no answer in time, or the call itself failed
};

extern const char kPortalBusName[];
extern const char kPortalObjectPath[];
extern const char kScreenCastInterface[];

// A new handle token ("quillon" and a number unique in this process).
std::string NewPortalToken();

// Calls `method` of the ScreenCast interface, which answers with a Request
// object, and waits for that request's Response signal. parameters: a
// floating or owned GVariant tuple (taken), whose options carry
// handle_token = token. The signal is received on a main context private
// to this call, so the calling thread needs no event loop and no other
// thread's loop is involved. *results receives the response's a{sv}
// (g_variant_unref it) when the result is Ok. *response (optional)
// receives the response's code, -1 when none came.
//
// Threads: any; one call per connection at a time.
PortalResult CallPortalRequest(GDBusConnection* connection, const char* method, GVariant* parameters,
                               const std::string& token, int64_t timeoutMs, GVariant** results,
                               int* response = nullptr);
