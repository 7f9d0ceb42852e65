#pragma once

#include <QRect>

// The region the user confirmed last, kept in the settings
// ("/record/lastregion") so that the region picker offers it the next time.
// Rectangles are virtual-desktop screen pixels, as the user left the
// selection (before the even-size adjustment). GUI thread only.

// The stored region where it still lies whole on the monitors and inside
// the picture (screen pixels of the virtual desktop); a null rectangle when
// none is stored. A stored region off the monitors (one was unplugged, the
// resolution went down) is dropped from the settings.
QRect LoadLastRegion(const QRect& picture);

void StoreLastRegion(const QRect& region);
