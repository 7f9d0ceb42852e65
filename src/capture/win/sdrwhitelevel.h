#pragma once

#include <functional>
#include <string>

// The SDR white level of the display that shows a desktop output (its GDI
// device name, DXGI_OUTPUT_DESC::DeviceName, "\\.\DISPLAY1"), in scRGB
// units (1.0 = 80 nits): the user's "SDR content brightness" of an HDR
// display. 0 when the system does not say.
float SdrWhiteLevel(const std::wstring& gdiDeviceName);

// Puts another source in place of the system's (tests); an empty one
// restores it.
void SetSdrWhiteLevelSource(std::function<float(const std::wstring&)> source);
