#pragma once

// The stack file's frames on Windows, for the crash hook
// (crashhandler_win.cpp): DbgHelp walks the stack and names modules,
// exported functions and, where debug information exists, files and lines.
// A mingw build has no PDB, so the program's own functions are named from
// its symbol map, <program>.sym beside the executable, written at build
// time (cmake/symbolmap.cmake).
//
// Only one thread may use these at a time (DbgHelp is single-threaded);
// nothing here allocates apart from DbgHelp's symbol handler.

#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>

#include <cstddef>
#include <cstdint>

#include "app/crashhandler.h"
#include "app/fixedtext.h"

// Room for a crash file's path, in wide characters.
constexpr size_t kCrashPathSize = 1024;

// DbgHelp's entry points; null where DbgHelp or the function is missing.
struct DbgHelpFunctions {
  decltype(&MiniDumpWriteDump) miniDumpWriteDump = nullptr;
  decltype(&SymSetOptions) symSetOptions = nullptr;
  decltype(&SymInitializeW) symInitialize = nullptr;
  decltype(&SymCleanup) symCleanup = nullptr;
  decltype(&StackWalk64) stackWalk = nullptr;
  decltype(&SymFunctionTableAccess64) functionTableAccess = nullptr;
  decltype(&SymGetModuleBase64) getModuleBase = nullptr;
  decltype(&SymFromAddrW) symbolFromAddress = nullptr;
  decltype(&SymGetLineFromAddrW64) lineFromAddress = nullptr;
  decltype(&SymGetModuleInfoW64) moduleInfo = nullptr;
};

// Loads DbgHelp from the system folder and notes the program's image and
// symbol map. Called once, at install time.
void PrepareStackWalk();

const DbgHelpFunctions& LoadedDbgHelp();

// Writes one line per frame of the stack that context describes, innermost
// first, at most 64, in the stack file's frame format. thread is the
// thread whose stack it is.
void WriteStackFrames(HANDLE file, const CONTEXT* context, HANDLE thread);

// Names the function of the program's own code that holds each address
// (absolute) from the symbol map; other addresses and a missing map leave
// their frames as they are.
void NameFramesFromSymbolMap(const uint64_t* addresses, StackFrameInfo* frames, int count);

void WriteText(HANDLE file, const FixedText<char>& text);
