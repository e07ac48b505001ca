// Start-up time and idle memory of the launcher on an installation, against a bare dialog program
// (bench_start_bare.exe, beside this one) plus a raw gzread and write of the same Skin.dat, all
// in one run, the sides taking turns. Prints medians, the ratios, and where the launcher's time
// goes (from the marks it appends to the file named by LAUNCHER_STARTUP_TRACE).
//   bench_start.exe INSTALL_DIR [RUNS] [main|compact|both]
// "Painted", main window: the last-created button (p1_min) is on the screen with a pixel of its
// normal image at a spot that is not its colour key; the bare dialog's button fills with that
// same colour. Compact dialog: the cancel button shows both the face colour and its black text.
// Memory: the working set of the process after it has idled for 1.5 s, and its peak. The main
// window's run also starts bench_start_floor.exe, the bare dialog with the parts the main window
// cannot do without (its background, the web browser control, the XML check, its Chinese line):
// its working set is the least the launcher's can be.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "config/RemoveTree.h"
#include "res/resource.h"

namespace {

// Index i here pairs with index i of kButtonIds, and the order is the order in which the bare
// dialog creates its buttons. p1_min has to stay last, since the watched button is the one made
// last.
const char* const kButtons[] = {"p1_startgame", "p1_update", "p1_setup", "p1_fullupdate", "p1_videosetup",
                                "p1_exit", "p1_cancel", "p1_mainpage", "p1_fee", "p1_netshop",
                                "p1_registry", "p1_ppub", "p1_min"};
// Must keep the order and length of kButtons, because main() joins a section's rectangle to the ID
// at the same index.
const int kButtonIds[] = {ID_MAIN_START_GAME, ID_MAIN_UPDATE, ID_MAIN_SERVER, ID_MAIN_FULL_UPDATE,
                          ID_MAIN_VIDEO_SETUP, ID_MAIN_EXIT, ID_MAIN_CANCEL, ID_MAIN_HOME_PAGE, ID_MAIN_FEE,
                          ID_MAIN_SHOP, ID_MAIN_REGISTER, ID_MAIN_PLAYER_PAGE, ID_MAIN_MINIMIZE};
constexpr int kIdleMs = 1500;
// Counted from just before the process is created, for each single start.
constexpr double kTimeoutMs = 30000;

// Counter ticks per second. main() fills it before anything is timed, as Ms() divides by it.
double g_frequency = 0;
long long Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}
// With a frequency of 10,000,000, a difference of 25,000 ticks gives 2.5 ms. The counter is shared
// by all processes of the machine, so ticks from the launcher's trace can be set against a start
// taken here.
double Ms(long long from, long long to) { return 1000.0 * static_cast<double>(to - from) / g_frequency; }

// Takes a copy, so sorting leaves the caller's runs in their order. {4, 1, 3, 2} sorts to 1, 2, 3,
// 4 and gives (2 + 3) / 2 = 2.5; an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A missing key or section reads as 0.
int SkinInt(const std::string& ini, const char* section, const char* key) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, 0, ini.c_str()));
}

// The least any unpacker does: inflate the archive and write each file, making its folders.
bool RawUnpack(const std::string& archivePath, const std::string& target) {
  // The stream is a 32-bit entry count, then for each entry a type byte, the name's length, the
  // name, the data size and the data. Numbers are stored lowest byte first.
  gzFile gz = gzopen(archivePath.c_str(), "rb9");
  if (gz == nullptr) return false;
  // Holds first an entry's name and then its data, so the name has to be copied into path before
  // the first piece is read.
  static char buffer[8192];
  // gzread gives -1 on an error and fewer bytes at the end of the stream; both differ from n, so a
  // cut-off archive counts as a failure.
  auto read = [&](void* p, unsigned n) { return gzread(gz, p, n) == static_cast<int>(n); };
  auto u32 = [&](unsigned& v) {
    unsigned char b[4];
    if (!read(b, 4)) return false;
    // The top byte is made unsigned before the shift, as a value of 128 or more would not fit a
    // signed int after it.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned>(b[3]) << 24);
    return true;
  };
  CreateDirectoryA(target.c_str(), nullptr);
  unsigned count = 0;
  bool ok = u32(count);
  for (unsigned i = 0; ok && i < count; ++i) {
    unsigned char type = 0;
    unsigned nameLength = 0, size = 0;
    // The && chain keeps the reads in stream order and stops at the first failure. The length is
    // checked before the name is read, so a name of 8192 bytes or more ends the unpack instead of
    // overrunning the buffer.
    ok = read(&type, 1) && u32(nameLength) && nameLength < sizeof buffer && read(buffer, nameLength) && u32(size);
    if (!ok) break;
    const std::string path = target + "\\" + std::string(buffer, nameLength);
    if (type != 0) {
      // The result is not looked at: the folder may exist already, and one that could not be made
      // shows up when a file in it fails to open. Folders must come before their files in the
      // archive.
      CreateDirectoryA(path.c_str(), nullptr);
      continue;
    }
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ok = out != INVALID_HANDLE_VALUE;
    // A size of 20000 goes out as 8192, 8192 and 3616 bytes. An empty file skips the loop and is
    // still created.
    for (unsigned left = size; ok && left > 0;) {
      const unsigned piece = std::min<unsigned>(left, sizeof buffer);
      DWORD written = 0;
      ok = read(buffer, piece) && WriteFile(out, buffer, piece, &written, nullptr) && written == piece;
      left -= piece;
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  gzclose(gz);
  return ok;
}

// Carries the search into and out of EnumWindows through its one LPARAM: pid and childId go in,
// found comes out.
struct FindWindowOf {
  DWORD pid;
  int childId;
  HWND found;
};

// Asks for the child control as well as the process, so another visible window of the same process
// is passed over. FALSE stops the enumeration, which makes EnumWindows itself return FALSE;
// callers look at found instead.
BOOL CALLBACK MatchWindow(HWND wnd, LPARAM param) {
  auto* f = reinterpret_cast<FindWindowOf*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == f->pid && IsWindowVisible(wnd) && GetDlgItem(wnd, f->childId) != nullptr) {
    f->found = wnd;
    return FALSE;
  }
  return TRUE;
}

// Whether a rectangle of the screen holds both colours.
bool ScreenHolds(const RECT& r, COLORREF a, COLORREF b) {
  // Copies the rectangle into a 32-bit bitmap in one go and searches that in memory, which spares
  // a GetPixel call on the screen for every pixel.
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height puts the top row first. At 32 bits a pixel the rows have no padding, so the
  // bits can be walked as one run of w * h values.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // GDI may still hold the copy in its batch; the bits may be read directly only after the flush.
  GdiFlush();
  bool hasA = false, hasB = false;
  const auto* px = static_cast<const unsigned*>(bits);
  for (int i = 0; i < w * h && !(hasA && hasB); ++i) {
    // A bitmap pixel is 0x00RRGGBB while a COLORREF is 0x00BBGGRR. Pure red is read as 0xFF0000
    // and becomes RGB(255, 0, 0), which is 0x0000FF.
    const unsigned p = px[i] & 0xFFFFFF;
    const COLORREF c = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    hasA = hasA || c == a;
    hasB = hasB || c == b;
  }
  // The bitmap has to leave the DC before it can be deleted.
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return hasA && hasB;
}

// What one start yielded. The memory figures stay 0 unless the window was seen painted, and marks
// stays empty for a target that is not traced.
struct Run {
  bool ok = false;
  double windowMs = 0, paintedMs = 0;
  double workingSetMb = 0, peakMb = 0;
  std::map<std::string, double> marks;  // stage -> ms after creation
  long long reads = 0;
  double readMs = 0;
};

// Filled by position in main(), so a new field in the middle would shift the values of every
// Target there.
struct Target {
  std::string exe, commandLine, directory;
  bool compact = false;
  bool traced = false;
  // main window: the button to watch and its expected pixel
  int childId = 0;
  POINT spot{};
  COLORREF colour = 0;
};

// Path of the trace file, set in main() before the first start.
std::string g_trace;

// Starts the target, polls the screen until the watched control is painted, lets the process idle,
// reads its memory, closes it and only then reads the trace.
Run StartOnce(const Target& t) {
  Run run;
  if (t.traced) {
    // The launcher appends to this file, and the first mark of each stage wins below, so lines
    // left from an earlier start would hide the new ones.
    DeleteFileA(g_trace.c_str());
    SetEnvironmentVariableA("LAUNCHER_STARTUP_TRACE", g_trace.c_str());
  } else {
    // The child inherits this process's environment; a null value removes the variable, so an
    // untraced side does not see the one set for a traced side.
    SetEnvironmentVariableA("LAUNCHER_STARTUP_TRACE", nullptr);
  }
  std::string command = "\"" + t.exe + "\" " + t.commandLine;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Taken before CreateProcess, so the cost of creating the process is part of every figure.
  const long long t0 = Ticks();
  if (!CreateProcessA(t.exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, t.directory.c_str(), &si,
                      &pi)) {
    std::fprintf(stderr, "cannot start %s (%lu)\n", t.exe.c_str(), GetLastError());
    return run;
  }
  FindWindowOf find{pi.dwProcessId, t.childId, nullptr};
  HDC screen = GetDC(nullptr);
  // The zero wait only asks whether the process still runs. One that ends by itself, as the floor
  // does when a part cannot be made, ends the loop without waiting for the timeout.
  while (Ms(t0, Ticks()) < kTimeoutMs && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    if (find.found == nullptr) {
      EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&find));
      if (find.found != nullptr) run.windowMs = Ms(t0, Ticks());
    }
    if (find.found != nullptr) {
      // Read again on every pass, in screen coordinates, since the window may still move after it
      // is first found.
      RECT r;
      GetWindowRect(GetDlgItem(find.found, t.childId), &r);
      // Both tests read the screen itself, not the window, so a control covered by another window
      // does not count as painted.
      const bool painted = t.compact ? ScreenHolds(r, GetSysColor(COLOR_BTNFACE), RGB(0, 0, 0))
                                     : GetPixel(screen, r.left + t.spot.x, r.top + t.spot.y) == t.colour;
      if (painted) {
        run.paintedMs = Ms(t0, Ticks());
        run.ok = true;
        break;
      }
    }
    // Leaves the processor to the process being measured; the length of this sleep also limits how
    // finely the times resolve.
    Sleep(1);
  }
  ReleaseDC(nullptr, screen);
  if (run.ok) {
    Sleep(kIdleMs);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters)) {
      run.workingSetMb = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
      run.peakMb = static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
    }
  } else {
    std::fprintf(stderr, "%s: no painted window within %.0f ms\n", t.exe.c_str(), kTimeoutMs);
  }
  // Posted, not sent, so a window that has stopped answering cannot block the benchmark. After ten
  // seconds the process is ended by force, which also covers a process whose window was never
  // found.
  if (find.found != nullptr) PostMessageA(find.found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  if (t.traced) {
    if (FILE* f = std::fopen(g_trace.c_str(), "r")) {
      long long ticks = 0, frequency = 0, reads = 0, readTicks = 0;
      char stage[64];
      // The width 63 leaves room for the terminating zero in stage. Each line holds ticks,
      // frequency, stage name, number of reads and the ticks spent reading; a line of another
      // shape ends the loop.
      while (std::fscanf(f, "%lld %lld %63s %lld %lld", &ticks, &frequency, stage, &reads, &readTicks) == 5) {
        if (run.marks.count(stage)) continue;  // the first of each
        run.marks[stage] = Ms(t0, ticks);
        // Overwritten by each new stage, so in the end these two hold the figures of the last
        // stage seen for the first time.
        run.reads = reads;
        run.readMs = 1000.0 * static_cast<double>(readTicks) / static_cast<double>(frequency);
      }
      std::fclose(f);
    }
  }
  return run;
}

// "C:\bench\inst" gives "C:\bench".
std::string Dir(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Gives "x,y,w,h,id", the form the bare dialog parses, such as "10,20,80,24,1500". Five ints of at
// most 11 characters, four commas and the final zero make 60, so 64 bytes are enough.
std::string Rect(const std::string& ini, const char* section, int id) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", SkinInt(ini, section, "xPos"), SkinInt(ini, section, "yPos"),
                SkinInt(ini, section, "nWidth"), SkinInt(ini, section, "nHeight"), id);
  return text;
}

void PrintSide(const char* name, const std::vector<Run>& runs, double paintedMedian) {
  std::vector<double> window, ws, peak;
  for (const Run& r : runs) {
    window.push_back(r.windowMs);
    ws.push_back(r.workingSetMb);
    peak.push_back(r.peakMb);
  }
  std::printf("  %-34s painted %8.1f ms  (window %7.1f ms)  working set %6.1f MB (peak %6.1f MB)\n", name,
              paintedMedian, Median(window), Median(ws), Median(peak));
}

// Prints the median length of each pair of marks. "create" stands for time 0 and "painted" for the
// moment seen from outside; neither is looked up in the trace.
void PrintStages(const std::vector<Run>& runs, const std::vector<std::pair<const char*, const char*>>& stages) {
  for (const auto& s : stages) {
    std::vector<double> d;
    for (const Run& r : runs) {
      // -1 says that this run lacks the mark; the run is then left out of this pair only. With
      // marks at 40 and 55 ms the pair contributes 15 ms.
      const double from = std::strcmp(s.first, "create") == 0 ? 0 : (r.marks.count(s.first) ? r.marks.at(s.first) : -1);
      const double to = std::strcmp(s.second, "painted") == 0 ? r.paintedMs
                                                              : (r.marks.count(s.second) ? r.marks.at(s.second) : -1);
      if (from >= 0 && to >= 0) d.push_back(to - from);
    }
    std::printf("    %-15s -> %-15s %8.1f ms\n", s.first, s.second, Median(d));
  }
  std::vector<double> reads, readMs;
  for (const Run& r : runs) {
    reads.push_back(static_cast<double>(r.reads));
    readMs.push_back(r.readMs);
  }
  std::printf("    skin and text reads: %.0f reads, %.2f ms in all (inside the stages above)\n", Median(reads),
              Median(readMs));
}

}  // namespace

// Returns 2 for wrong usage, and 1 when the preparation or a measured run fails. A failed run does
// not stop the others, and the report is still printed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_start INSTALL_DIR [RUNS] [main|compact|both]\n");
    return 2;
  }
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  g_frequency = static_cast<double>(f.QuadPart);
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char full[MAX_PATH];
  // The path must be absolute: the started programs get the installation as their current folder,
  // and the profile functions look for a bare file name in the Windows folder.
  GetFullPathNameA(argv[1], sizeof full, full, nullptr);
  const std::string install = full;
  // Text that is no number becomes 0 and is raised to 1, so there is always a round to take
  // medians of. The default is odd, which makes each median a measured value.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const std::string which = argc > 3 ? argv[3] : "both";
  const std::string bare = Dir(self) + "\\bench_start_bare.exe";
  const std::string launcherExe = install + "\\Launcher.exe";
  const std::string ini = install + "\\Skin.ini";
  // The scratch folder and the trace lie beside the installation, not in it, so the measured
  // folder stays as it was.
  const std::string work = Dir(install) + "\\raw";
  g_trace = Dir(install) + "\\startup-trace.txt";
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);  // no hover image

  // The raw side once, to find the expected pixel of the last button's normal image.
  launcher::RemoveTree(work + "\\");
  // RawUnpack makes its target folder but not the parent of it.
  CreateDirectoryA(work.c_str(), nullptr);
  if (!RawUnpack(install + "\\Skin.dat", work + "\\Res")) {
    std::fprintf(stderr, "cannot unpack %s\\Skin.dat\n", install.c_str());
    return 1;
  }
  char bitmapName[MAX_PATH] = {};
  // The name is joined to work and not to work\Res, so it has to bring the Res folder with it.
  GetPrivateProfileStringA("p1_min", "bitmap0", "", bitmapName, sizeof bitmapName, ini.c_str());
  const COLORREF key = static_cast<COLORREF>(SkinInt(ini, "p1_min", "crTrans"));
  HBITMAP image = static_cast<HBITMAP>(
      LoadImageA(nullptr, (work + "\\" + bitmapName).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  if (image == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", bitmapName);
    return 1;
  }
  // spot and colour are filled by the search below, which has to run before bareArgs and bareMain
  // copy them.
  Target launcherMain{launcherExe, "", install, false, true, ID_MAIN_MINIMIZE};
  {
    BITMAP bm;
    GetObjectA(image, sizeof bm, &bm);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image);
    bool found = false;
    // The spot nearest the middle that is not the colour key.
    for (int radius = 0; radius < std::max(bm.bmWidth, bm.bmHeight) && !found; ++radius)
      for (int dy = -radius; dy <= radius && !found; ++dy)
        for (int dx = -radius; dx <= radius && !found; ++dx) {
          // Each radius scans a whole square round the middle, row by row: for a 20 x 20 image,
          // first (10, 10), then 9 to 11 both ways. The first hit thus lies in the smallest square
          // that holds one.
          const int x = bm.bmWidth / 2 + dx, y = bm.bmHeight / 2 + dy;
          // Outside the image GetPixel gives CLR_INVALID, which differs from the key and would be
          // taken for a hit.
          if (x < 0 || y < 0 || x >= bm.bmWidth || y >= bm.bmHeight) continue;
          const COLORREF c = GetPixel(dc, x, y);
          if (c != key) {
            launcherMain.spot = POINT{x, y};
            launcherMain.colour = c;
            found = true;
          }
        }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(image);
  }

  // The order is fixed by the bare dialog's command line: form, width, height, colour, then the
  // children.
  std::string bareArgs = "main " + std::to_string(SkinInt(ini, "MainFrame1", "nWidth")) + " " +
                         std::to_string(SkinInt(ini, "MainFrame1", "nHeight")) + " " +
                         std::to_string(launcherMain.colour);
  for (int i = 0; i < 13; ++i) bareArgs += " " + Rect(ini, kButtons[i], kButtonIds[i]);
  // The bare dialog tells the kinds apart by position: of 15 children the first 13 become buttons,
  // the next the progress area and the last the combo box. These two must therefore stay at the
  // end, in this order.
  bareArgs += " " + Rect(ini, "ProgressBar", 1500) + " 201,327,156,129," + std::to_string(IDC_MAIN_VERSIONS);
  // Watches the same control, spot and colour as the launcher. The bare button is filled with that
  // colour all over, so the spot matches as soon as it is painted.
  Target bareMain{bare, bareArgs, install, false, false, ID_MAIN_MINIMIZE, launcherMain.spot, launcherMain.colour};
  // The floor's background is the skin's own, copied from the raw unpack before it is redone.
  char background[MAX_PATH] = {};
  GetPrivateProfileStringA("MainFrame1", "bitmap0", "", background, sizeof background, ini.c_str());
  const std::string floorBackground = Dir(install) + "\\floor-background.bmp";
  // Needed because every round of the main benchmark deletes the raw unpack; FALSE lets it replace
  // a copy from an earlier call.
  if (!CopyFileA((work + "\\" + background).c_str(), floorBackground.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot copy the skin's background %s for the floor\n", background);
    return 1;
  }
  // The news page the stand-in engine names (the benchmark's installation has no webconfig.ini).
  char news[MAX_PATH] = {};
  GetPrivateProfileStringA("info", "webpage", "about:blank", news, sizeof news, (install + "\\refengine.ini").c_str());
  Target floorMain = bareMain;
  floorMain.exe = Dir(self) + "\\bench_start_floor.exe";
  // The quotes keep a path with spaces in one argument. After the fifth comma the floor takes the
  // rest of the argument as the address, so that may hold commas itself.
  floorMain.commandLine += " \"bg=" + floorBackground + "\" \"news=" + Rect(ini, "web", IDC_MAIN_BROWSER) + "," + news + "\"";
  // spot and colour stay unset for the compact targets, as their painted test searches the whole
  // cancel button for two colours.
  Target launcherCompact{launcherExe, "$5", install, true, true, IDC_UPDATE_CANCEL};
  Target bareCompact{bare, "compact", install, true, false, IDC_UPDATE_CANCEL};

  int status = 0;
  if (which == "main" || which == "both") {
    std::vector<Run> ours, plain, floorRuns;
    std::vector<double> raw, pairRatios;
    for (int run = 0; run < runs; ++run) {
      for (int side = 0; side < 4; ++side) {
        // Round 0 runs the sides as 0, 1, 2, 3, round 1 as 1, 2, 3, 0, so no side always goes
        // first. Each side runs once a round, which keeps index i of all the lists on the same
        // round.
        const int s = (run + side) % 4;
        if (s == 0) {
          ours.push_back(StartOnce(launcherMain));
        } else if (s == 1) {
          plain.push_back(StartOnce(bareMain));
        } else if (s == 3) {
          floorRuns.push_back(StartOnce(floorMain));
        } else {
          launcher::RemoveTree(work + "\\");
          CreateDirectoryA(work.c_str(), nullptr);
          // The clock starts after the old files are gone, so only unpacking and writing are
          // timed.
          const long long a = Ticks();
          RawUnpack(install + "\\Skin.dat", work + "\\Res");
          raw.push_back(Ms(a, Ticks()));
        }
      }
      if (!ours.back().ok || !plain.back().ok || !floorRuns.back().ok) status = 1;
      // Compares sides of the same round, so a slow spell of the machine weighs on both: 600 ms
      // against 200 + 100 ms gives 2.0.
      pairRatios.push_back(ours.back().paintedMs / (plain.back().paintedMs + raw.back()));
    }
    std::vector<double> a, b;
    std::vector<double> wsRatio, floorRatio, floorPainted;
    for (const Run& r : ours) a.push_back(r.paintedMs);
    for (const Run& r : plain) b.push_back(r.paintedMs);
    for (const Run& r : floorRuns) floorPainted.push_back(r.paintedMs);
    for (int i = 0; i < runs; ++i) {
      if (plain[i].workingSetMb <= 0) continue;  // a failed run has no figure
      if (ours[i].workingSetMb > 0) wsRatio.push_back(ours[i].workingSetMb / plain[i].workingSetMb);
      if (floorRuns[i].workingSetMb > 0) floorRatio.push_back(floorRuns[i].workingSetMb / plain[i].workingSetMb);
    }
    std::printf("main window start, %d runs each, alternating (medians; from process creation to painted)\n", runs);
    PrintSide("launcher (sample installation)", ours, Median(a));
    PrintSide("bare dialog (13 buttons, progress, combo)", plain, Median(b));
    std::printf("  %-34s         %8.1f ms\n", "raw gzread + write of Skin.dat", Median(raw));
    // The first figure divides the medians of the sides, the second is the median of the ratios
    // taken round by round; a wide gap between them points to uneven runs.
    std::printf("  ratio launcher / (bare + raw): %.2f of the medians, %.2f median of the runs\n",
                Median(a) / (Median(b) + Median(raw)), Median(pairRatios));
    std::printf("  working set launcher / bare: %.2f (median of the runs)\n", Median(wsRatio));
    PrintSide("floor (bare + browser, XML, bg)", floorRuns, Median(floorPainted));
    std::printf("  working set floor / bare: %.2f (median of the runs): the least the launcher's ratio can be\n",
                Median(floorRatio));
    std::printf("  where the launcher's time goes (medians of the stage lengths):\n");
    // Each pair starts where the one before ended, so within one run the stages add up to the
    // painted time; their medians need not. A name the launcher does not write prints as 0.0 ms.
    PrintStages(ours, {{"create", "app"},
                       {"app", "engine-load"},
                       {"engine-load", "engine-ready"},
                       {"engine-ready", "main-init"},
                       {"main-init", "skin-unpack"},
                       {"skin-unpack", "skin-unpacked"},
                       {"skin-unpacked", "controls"},
                       {"controls", "controls-done"},
                       {"controls-done", "buttons"},
                       {"buttons", "buttons-done"},
                       {"buttons-done", "news"},
                       {"news", "news-done"},
                       {"news-done", "main-ready"},
                       {"main-ready", "first-erase"},
                       {"first-erase", "painted"}});
  }
  if (which == "compact" || which == "both") {
    std::vector<Run> ours, plain;
    std::vector<double> afterPause, pairRatios, wsRatio;
    for (int run = 0; run < runs; ++run) {
      for (int side = 0; side < 2; ++side) {
        if ((run + side) % 2 == 0)
          ours.push_back(StartOnce(launcherCompact));
        else
          plain.push_back(StartOnce(bareCompact));
      }
      const Run& r = ours.back();
      // Both pause marks are required, since at() below throws on a missing one. A round that
      // fails here stays out of the three derived lists, though its runs remain in ours and plain.
      if (!r.ok || !plain.back().ok || !r.marks.count("pause") || !r.marks.count("pause-end")) {
        status = 1;
        continue;
      }
      // Painted at 1500 ms with a pause from 200 to 1200 ms leaves 500 ms of the launcher's own
      // work.
      afterPause.push_back(r.paintedMs - (r.marks.at("pause-end") - r.marks.at("pause")));
      pairRatios.push_back(afterPause.back() / plain.back().paintedMs);
      wsRatio.push_back(r.workingSetMb / plain.back().workingSetMb);
    }
    std::vector<double> a, b;
    for (const Run& r : ours) a.push_back(r.paintedMs);
    for (const Run& r : plain) b.push_back(r.paintedMs);
    std::printf("compact start ($5), %d runs each, alternating (medians)\n", runs);
    PrintSide("launcher $5, pause included", ours, Median(a));
    std::printf("  %-34s painted %8.1f ms  (the measured pause subtracted)\n", "launcher $5, pause taken off",
                Median(afterPause));
    PrintSide("bare update dialog", plain, Median(b));
    std::printf("  ratio launcher (pause off) / bare: %.2f of the medians, %.2f median of the runs\n",
                Median(afterPause) / Median(b), Median(pairRatios));
    std::printf("  working set launcher / bare: %.2f (median of the runs)\n", Median(wsRatio));
    std::printf("  where the launcher's time goes:\n");
    // Here the pause has a stage of its own, so the stages still add up to the whole painted time
    // of a run.
    PrintStages(ours, {{"create", "app"},
                       {"app", "engine-load"},
                       {"engine-load", "engine-ready"},
                       {"engine-ready", "pause"},
                       {"pause", "pause-end"},
                       {"pause-end", "painted"}});
  }
  // Removes only the raw unpack; the trace and the copied background stay beside the installation.
  launcher::RemoveTree(work + "\\");
  return status;
}
