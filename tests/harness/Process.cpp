// Starting, watching and ending programs under test.
#include "tests/harness/Harness.h"

#include <tlhelp32.h>

#include <utility>
#include <vector>

namespace harness {

// Starts and ends programs, and finds running ones by image name or folder. A Process owns the two
// handles that Start obtains; the destructor, move assignment and Start itself end a program that
// still runs before Close lets go of its handles. The free functions work from a system snapshot
// instead, so KillProcessesUnder also reaches programs that no Process object started.
Process::~Process() {
  if (Running()) Kill(1, 5000);
  Close();
}

// The source is left with null handles, so its destructor neither ends the program nor closes
// anything.
Process::Process(Process&& other) noexcept
    : m_process(std::exchange(other.m_process, nullptr)),
      m_thread(std::exchange(other.m_thread, nullptr)),
      m_id(std::exchange(other.m_id, 0)) {}

Process& Process::operator=(Process&& other) noexcept {
  // Without this check, assigning an object to itself would end its own program.
  if (this != &other) {
    if (Running()) Kill(1, 5000);
    Close();
    m_process = std::exchange(other.m_process, nullptr);
    m_thread = std::exchange(other.m_thread, nullptr);
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

// Only releases the handles and does not end the program, so callers use Kill first. The reset
// fields make a second call harmless.
void Process::Close() {
  if (m_thread) CloseHandle(m_thread);
  if (m_process) CloseHandle(m_process);
  m_thread = m_process = nullptr;
  m_id = 0;
}

bool Process::Start(const std::string& exe, const std::string& args, const std::string& workDir,
                    const std::string& outputFile) {
  // An object can be reused: its earlier program ends here, and if the new start fails the object
  // stays empty.
  if (Running()) Kill(1, 5000);
  Close();
  std::string dir = workDir;
  if (dir.empty()) {
    const size_t slash = exe.find_last_of("\\/");
    if (slash != std::string::npos) dir = exe.substr(0, slash);
  }
  // The quotes keep a path with spaces together as one argument; args is appended as it is, so the
  // caller quotes inside it.
  std::string line = "\"" + exe + "\"";
  if (!args.empty()) line += " " + args;
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');  // CreateProcessA may write into the command line
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!outputFile.empty()) {
    // TRUE makes the handle inheritable, without which the child could not write to the file.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return false;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = output;
    si.hStdError = output;
  }
  PROCESS_INFORMATION pi = {};
  // Handles are inherited only when there is an output file. An empty dir is passed as null, which
  // gives the child the caller's current folder.
  const BOOL started = CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                      0, nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);  // the child holds its own copy
  if (!started) return false;
  m_process = pi.hProcess;
  m_thread = pi.hThread;
  m_id = pi.dwProcessId;
  return true;
}

bool Process::Running() const {
  // A zero wait only polls the handle. Unlike a look at the exit code, it cannot mistake a program
  // that exited with 259 (STILL_ACTIVE) for a running one.
  return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Process::WaitExit(DWORD timeoutMs) {
  // A program that was never started also gives nothing.
  if (!m_process || WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(m_process, &code)) return std::nullopt;
  return code;
}

// A program that has already exited keeps its own exit code and counts as success. The handles
// stay open, so WaitExit can still read the code afterwards.
bool Process::Kill(UINT exitCode, DWORD timeoutMs) {
  if (!m_process) return false;
  if (Running()) TerminateProcess(m_process, exitCode);
  return WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

std::vector<DWORD> ProcessesByImage(const std::string& imageName) {
  std::vector<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32 entry = {};
  // Process32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
    // szExeFile may carry a path on some systems; compare the last part. CharNextA steps over
    // double-byte characters, whose trail byte can be '\\' in code page 936.
    const char* name = entry.szExeFile;
    for (const char* p = entry.szExeFile; *p; p = CharNextA(p)) {
      if (*p == '\\' || *p == '/') name = p + 1;
    }
    if (lstrcmpiA(name, imageName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snap);
  return ids;
}

std::vector<DWORD> ProcessesUnder(const std::string& folder) {
  std::vector<DWORD> ids;
  if (folder.empty()) return ids;
  std::string prefix = folder;
  // The closing separator keeps sibling folders apart: "C:\app\" does not match "C:\app2\x.exe".
  if (LastSeparator(prefix) != prefix.size() - 1) prefix += '\\';
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // Processes that cannot be opened are left out of the result.
    if (!process) continue;
    char path[MAX_PATH * 2];
    DWORD size = sizeof path;
    // On success size is the path length without the terminator. It must exceed the prefix, so
    // comparing prefix.size() bytes stays inside the path.
    if (QueryFullProcessImageNameA(process, 0, path, &size) && size > prefix.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(prefix.size()), prefix.data(),
                       static_cast<int>(prefix.size())) == CSTR_EQUAL)
      ids.push_back(entry.th32ProcessID);
    CloseHandle(process);
  }
  CloseHandle(snap);
  return ids;
}

bool KillProcessesUnder(const std::string& folder, DWORD timeoutMs) {
  // A program may start another on its way out: look again until none is left.
  return WaitUntil(
      [&] {
        const std::vector<DWORD> ids = ProcessesUnder(folder);
        for (DWORD id : ids) {
          if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 1);
            // TerminateProcess returns before the process is gone; the wait keeps the next look
            // from finding it again.
            WaitForSingleObject(process, 1000);
            CloseHandle(process);
          }
        }
        // Only a look that finds nothing succeeds, so after ending something there is at least one
        // more pass, if time allows.
        return ids.empty();
      },
      timeoutMs, 20);
}

}  // namespace harness
