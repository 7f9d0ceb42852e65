#pragma once

// Gives a command-line launch of the program somewhere to write to. The
// Windows program belongs to the windows subsystem, which starts without
// standard streams even from a console: there the streams that were not
// redirected are tied to the console of the process that started it, if it
// has one. Nothing elsewhere.
void UseParentConsole();
