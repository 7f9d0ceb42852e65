// The program's pictures and style sheets, compiled into the quillon_resources
// library and reached at ":/name" (":/logo.png", ":/comboBox.qss", ...).
#pragma once

// Registers the resources with Qt. A static library's resources are not
// registered on their own: call this once, before the first ":/" lookup
// (start-up does it right after creating the Qt application). Calling it
// again is harmless.
void InitQuillonResources();
