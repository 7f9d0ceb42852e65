/*
 * Counts this process's threads by walking a system-wide Toolhelp snapshot.
 */
#include "support/threadcount.h"

#include <windows.h>
#include <tlhelp32.h>

int ThreadCount() {
  // The thread snapshot ignores the process id argument, so the loop filters by owner.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
