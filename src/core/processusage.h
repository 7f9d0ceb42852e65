#pragma once

// The process's own use of the machine, for statistics and benchmarks.

// Processor time used so far, user and system, in seconds.
double CpuSeconds();

// The most memory the process has held at once, in KiB.
long PeakRssKb();
