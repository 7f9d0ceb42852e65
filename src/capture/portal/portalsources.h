#pragma once

#include <cstdint>

// What the session's screen cast portal offers to share
// (AvailableSourceTypes, ScreenCastSource bits); 0 without a portal. Asked
// once per process, with the backend's own question where that ran
// (ResolveScreenBackend), and forgotten with its answer
// (ForgetScreenBackendAnswer). Any thread; the first call may wait up to
// two seconds for the portal.
uint32_t PortalSourceTypes();

// Whether this process records through the portal (ResolveScreenBackend)
// and its portal offers windows: then the window to record is chosen in the
// portal's dialog.
bool PortalOffersWindows();
