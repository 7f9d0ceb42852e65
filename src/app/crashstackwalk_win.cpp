#include "app/crashstackwalk_win.h"

#include <cstring>
#include <cwchar>

#include "core/winhandle.h"

namespace {

// Frames written per stack file.
constexpr int kMaxFrames = 64;
// Room for a 1024-character function, module, file and line plus the
// fixed text of a frame line.
constexpr size_t kLineSize = 4 * StackFrameInfo::kFieldSize + 64;

constexpr DWORD kSymbolOptions =
    SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS;

// Prepared by PrepareStackWalk(), only read afterwards.
DbgHelpFunctions g_dbgHelp;
struct ProgramImage {
  uint64_t begin = 0;  // load address
  uint64_t end = 0;
  wchar_t symbolMap[kCrashPathSize] = {};
  char module[StackFrameInfo::kFieldSize] = {};  // file name without extension
} g_program;

// Work space of one stack walk; static, so that a thread with little stack
// left can still run it.
CONTEXT g_context;
uint64_t g_addresses[kMaxFrames];
StackFrameInfo g_frames[kMaxFrames];
alignas(SYMBOL_INFOW) char g_symbolBuffer[sizeof(SYMBOL_INFOW) + StackFrameInfo::kFieldSize * sizeof(wchar_t)];
char g_mapBuffer[64 * 1024];

template <typename Function>
void Resolve(HMODULE library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// DbgHelp from the system folder, never one planted beside the program.
void LoadDbgHelp() {
  wchar_t path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wcscpy(path + length, L"\\dbghelp.dll");
  const HMODULE library = LoadLibraryW(path);
  if (library == nullptr) return;
  Resolve(library, "MiniDumpWriteDump", &g_dbgHelp.miniDumpWriteDump);
  Resolve(library, "SymSetOptions", &g_dbgHelp.symSetOptions);
  Resolve(library, "SymInitializeW", &g_dbgHelp.symInitialize);
  Resolve(library, "SymCleanup", &g_dbgHelp.symCleanup);
  Resolve(library, "StackWalk64", &g_dbgHelp.stackWalk);
  Resolve(library, "SymFunctionTableAccess64", &g_dbgHelp.functionTableAccess);
  Resolve(library, "SymGetModuleBase64", &g_dbgHelp.getModuleBase);
  Resolve(library, "SymFromAddrW", &g_dbgHelp.symbolFromAddress);
  Resolve(library, "SymGetLineFromAddrW64", &g_dbgHelp.lineFromAddress);
  Resolve(library, "SymGetModuleInfoW64", &g_dbgHelp.moduleInfo);
}

// UTF-8 into a frame field; a text too long for it is cut off.
void CopyWide(char* field, const wchar_t* text) {
  const size_t length = wcslen(text);
  const int maxBytes = static_cast<int>(StackFrameInfo::kFieldSize) - 1;
  int written = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), field, maxBytes, nullptr, nullptr);
  if (written <= 0 && length > 0) {
    // Every UTF-16 unit takes at most three bytes.
    written = WideCharToMultiByte(CP_UTF8, 0, text, maxBytes / 3, field, maxBytes, nullptr, nullptr);
  }
  if (written > 0) field[written] = '\0';
}

void PrepareProgramImage() {
  const HMODULE module = GetModuleHandleW(nullptr);
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  g_program.begin = reinterpret_cast<uintptr_t>(image);
  g_program.end = g_program.begin + headers->OptionalHeader.SizeOfImage;

  wchar_t path[kCrashPathSize];
  const DWORD length = GetModuleFileNameW(module, path, kCrashPathSize);
  if (length == 0 || length + 8 >= kCrashPathSize) return;
  wchar_t* name = wcsrchr(path, L'\\');
  name = name != nullptr ? name + 1 : path;
  wchar_t* extension = wcsrchr(name, L'.');
  if (extension == nullptr) extension = path + length;
  *extension = L'\0';
  CopyWide(g_program.module, name);
  wcscpy(extension, L".sym");
  wcscpy(g_program.symbolMap, path);
}

void DescribeFrame(HANDLE process, uint64_t address, StackFrameInfo* frame) {
  std::memset(g_symbolBuffer, 0, sizeof g_symbolBuffer);
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(g_symbolBuffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
  symbol->MaxNameLen = StackFrameInfo::kFieldSize;
  DWORD64 displacement = 0;
  if (g_dbgHelp.symbolFromAddress(process, address, &displacement, symbol) && symbol->Name[0] != L'\0') {
    CopyWide(frame->function, symbol->Name);
  }

  IMAGEHLP_LINEW64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = 0;
  if (g_dbgHelp.lineFromAddress(process, address, &lineDisplacement, &line) && line.FileName != nullptr) {
    CopyWide(frame->file, line.FileName);
    FixedText<char> number(frame->line, StackFrameInfo::kFieldSize);
    number.AppendDecimal(line.LineNumber);
  }

  IMAGEHLP_MODULEW64 module{};
  module.SizeOfStruct = sizeof module;
  if (g_dbgHelp.moduleInfo(process, address, &module) && module.ModuleName[0] != L'\0') {
    CopyWide(frame->module, module.ModuleName);
  } else if (address >= g_program.begin && address < g_program.end && g_program.module[0] != '\0') {
    std::strcpy(frame->module, g_program.module);
  }
}

void WriteFrameLine(HANDLE file, const StackFrameInfo& frame) {
  static char buffer[kLineSize];
  FixedText<char> line(buffer, sizeof buffer);
  line.Append(frame.function);
  line.Append("() : [");
  line.Append(frame.module);
  line.Append("] (File: ");
  line.Append(frame.file);
  line.Append(" @Line ");
  line.Append(frame.line);
  line.Append(")\r\n");
  WriteText(file, line);
}

// One line of the symbol map, "<hex address> <type> <name>", read a
// character at a time so that no line is too long for a buffer.
class MapLineReader {
 public:
  // Feeds one character; true when a line has ended.
  bool Feed(char c) {
    if (c == '\n') return true;
    if (c == '\r') return false;
    switch (field_) {
      case 0:
        if (c == ' ') {
          field_ = digits_ > 0 ? 1 : 3;
        } else if (const int value = HexValue(c); value >= 0 && digits_ < 16) {
          address_ = address_ * 16 + static_cast<uint64_t>(value);
          ++digits_;
        } else {
          field_ = 3;
        }
        break;
      case 1:
        if (type_ == '\0') {
          type_ = c;
        } else if (c == ' ') {
          field_ = 2;
        } else {
          field_ = 3;
        }
        break;
      case 2:
        if (length_ + 1 < sizeof name_) name_[length_++] = c;
        break;
      default:
        break;
    }
    return false;
  }

  // A code symbol (not a section name) with its address.
  bool IsFunction() const {
    return field_ == 2 && (type_ == 't' || type_ == 'T') && length_ > 0 && name_[0] != '.';
  }
  bool IsImageBase() const { return field_ == 2 && std::strcmp(Name(), "__ImageBase") == 0; }
  uint64_t Address() const { return address_; }
  const char* Name() const {
    name_[length_] = '\0';
    return name_;
  }

  void Reset() {
    field_ = 0;
    digits_ = 0;
    address_ = 0;
    type_ = '\0';
    length_ = 0;
  }

 private:
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  int field_ = 0;  // 0 address, 1 type, 2 name, 3 not a symbol line
  int digits_ = 0;
  uint64_t address_ = 0;
  char type_ = '\0';
  mutable char name_[StackFrameInfo::kFieldSize] = {};
  size_t length_ = 0;
};

// Frames in the program, as offsets from its image base, and the best
// symbol found so far for each.
struct MapSearch {
  const uint64_t* addresses;
  StackFrameInfo* frames;
  int count;
  uint64_t mapImageBase = 0;
  bool baseKnown = false;
  bool failed = false;
  uint64_t best[kMaxFrames] = {};
  bool found[kMaxFrames] = {};

  // The map's first line gives its image base; without it the addresses
  // cannot be placed, and the map is not used.
  void Take(const MapLineReader& line) {
    if (!baseKnown) {
      baseKnown = line.IsImageBase();
      failed = !baseKnown;
      mapImageBase = line.Address();
      return;
    }
    if (!line.IsFunction() || line.Address() < mapImageBase) return;
    const uint64_t offset = line.Address() - mapImageBase;
    for (int i = 0; i < count; ++i) {
      if (addresses[i] < g_program.begin || addresses[i] >= g_program.end) continue;
      const uint64_t target = addresses[i] - g_program.begin;
      if (offset > target || (found[i] && offset <= best[i])) continue;
      best[i] = offset;
      found[i] = true;
      std::strcpy(frames[i].function, line.Name());
    }
  }
};

}  // namespace

void PrepareStackWalk() {
  LoadDbgHelp();
  PrepareProgramImage();
}

const DbgHelpFunctions& LoadedDbgHelp() { return g_dbgHelp; }

void WriteText(HANDLE file, const FixedText<char>& text) {
  const char* data = text.Data();
  size_t left = text.Length();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

void NameFramesFromSymbolMap(const uint64_t* addresses, StackFrameInfo* frames, int count) {
  if (g_program.symbolMap[0] == L'\0' || count <= 0) return;
  const HandlePtr file = FileHandle(CreateFileW(g_program.symbolMap, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return;
  static MapSearch search{nullptr, nullptr, 0};
  static MapLineReader line;
  search = MapSearch{addresses, frames, count < kMaxFrames ? count : kMaxFrames};
  line.Reset();
  DWORD read = 0;
  while (!search.failed && ReadFile(file.get(), g_mapBuffer, sizeof g_mapBuffer, &read, nullptr) && read > 0) {
    for (DWORD i = 0; i < read && !search.failed; ++i) {
      if (!line.Feed(g_mapBuffer[i])) continue;
      search.Take(line);
      line.Reset();
    }
  }
  if (!search.failed) search.Take(line);  // a last line without a line break
}

void WriteStackFrames(HANDLE file, const CONTEXT* context, HANDLE thread) {
  if (g_dbgHelp.symInitialize == nullptr || g_dbgHelp.stackWalk == nullptr || g_dbgHelp.symCleanup == nullptr ||
      g_dbgHelp.symSetOptions == nullptr || g_dbgHelp.functionTableAccess == nullptr ||
      g_dbgHelp.getModuleBase == nullptr || g_dbgHelp.symbolFromAddress == nullptr ||
      g_dbgHelp.lineFromAddress == nullptr || g_dbgHelp.moduleInfo == nullptr) {
    return;
  }
  const HANDLE process = GetCurrentProcess();
  g_dbgHelp.symSetOptions(kSymbolOptions);
  if (!g_dbgHelp.symInitialize(process, nullptr, TRUE)) return;

  // StackWalk64 changes the context it is given.
  g_context = *context;
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = g_context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = g_context.Rsp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = g_context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  int count = 0;
  while (count < kMaxFrames &&
         g_dbgHelp.stackWalk(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &g_context, nullptr,
                             g_dbgHelp.functionTableAccess, g_dbgHelp.getModuleBase, nullptr) &&
         frame.AddrFrame.Offset != 0 && frame.AddrPC.Offset != 0) {
    // Outer frames hold return addresses, which may already lie past the
    // end of the calling function; look up the call instruction instead.
    g_addresses[count] = count == 0 ? frame.AddrPC.Offset : frame.AddrPC.Offset - 1;
    g_frames[count] = StackFrameInfo();
    DescribeFrame(process, g_addresses[count], &g_frames[count]);
    ++count;
  }
  NameFramesFromSymbolMap(g_addresses, g_frames, count);
  for (int i = 0; i < count; ++i) WriteFrameLine(file, g_frames[i]);
  g_dbgHelp.symCleanup(process);
}
