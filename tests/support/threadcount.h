#pragma once

// The number of threads this process runs now; -1 when it cannot be read.
int ThreadCount();
