#include "updater/Transfer.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/Handles.h"
#include "framework/InternetHandles.h"
#include "framework/Thread.h"

namespace updater {

namespace {

// A whole read takes up to a block. Each block is a write of the part file and a progress call
// (a message to the launcher's window for the engine): files of about 100 KB took three each with
// blocks of 64 KiB, two with 256 KiB. A paced transfer keeps the small block, so that its pauses
// (at most 2 s a block) can hold it to a low rate, and so does FTP, where every read is a whole
// block that must come within the stall bound.
constexpr DWORD kBlock = 256 * 1024;
constexpr DWORD kPacedBlock = 64 * 1024;

using framework::UniqueInternetHandle;
using FileHandle = framework::UniqueFileHandle;

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

std::string LastError(const char* what) {
  const DWORD code = GetLastError();
  std::string text = std::string(what) + " failed (error " + std::to_string(code) + ")";
  if (code == ERROR_INTERNET_EXTENDED_ERROR) {
    char response[512] = {};
    DWORD responseCode = 0, length = sizeof response;
    if (InternetGetLastResponseInfoA(&responseCode, response, &length) && length > 0) {
      std::string line(response, length < sizeof response ? length : sizeof response - 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      text += ": " + line;
    }
  }
  return text;
}

bool FtpNotFound() {
  if (GetLastError() != ERROR_INTERNET_EXTENDED_ERROR) return false;
  char response[512] = {};
  DWORD code = 0, length = sizeof response;
  if (!InternetGetLastResponseInfoA(&code, response, &length)) return false;
  return std::strncmp(response, "550", 3) == 0 || std::strstr(response, "\n550") != nullptr;
}

bool DiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::string ReadSmallFile(const std::string& path) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  char buffer[256];
  DWORD got = 0;
  if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) return {};
  return std::string(buffer, got);
}

void WriteSmallFile(const std::string& path, const std::string& text) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return;
  DWORD written = 0;
  WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string HttpHeader(HINTERNET request, DWORD which) {
  char value[256] = {};
  DWORD length = sizeof value;
  if (!HttpQueryInfoA(request, which, value, &length, nullptr)) return {};
  return std::string(value, length < sizeof value ? length : sizeof value - 1);
}

// A decimal number of a header; false when there is none or it is not one.
bool HeaderNumber(const std::string& text, std::uint64_t& number) {
  if (text.empty() || text.size() > 19) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The parts of a URL the connection needs.
struct Address {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::string host;
  INTERNET_PORT port = 0;
  std::string path;  // with its query
};

bool CrackUrl(const std::string& url, Address& address) {
  char host[256] = {}, path[2048] = {}, extra[1024] = {};
  URL_COMPONENTSA parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return false;
  address.scheme = parts.nScheme;
  address.host = host;
  address.port = parts.nPort;
  address.path = std::string(path) + extra;
  return !address.host.empty();
}

// Renames the open part file to target, replacing a file there.
bool RenameOpen(HANDLE part, const std::string& target) {
  const int chars = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
  if (chars <= 0) return false;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + static_cast<std::size_t>(chars) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, info->FileName, chars) != chars) return false;
  info->FileNameLength = static_cast<DWORD>(chars - 1) * sizeof(WCHAR);
  return SetFileInformationByHandle(part, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

// ---- Runners -------------------------------------------------------------------------------------
// Under Wine 8 a read blocked in the internet library does not end when its request, its
// connection or its session handle is closed from another thread, nor through
// CancelSynchronousIo, and the session's receive timeout never fires (all measured: the read
// waited on until the server sent again). So the library's calls of an attempt run on a runner,
// a thread of a small pool, while the thread that asked for the file watches the attempt. When
// the watcher gives up (cancel, no data), it goes on at once and leaves the runner to end by
// itself once its call returns: when the server sends or closes, or at the request's own receive
// timeout, set as a backstop (that one fires under Wine).
//
// A new thread costs 1 to 3 ms under Wine, so runners are kept for the next attempt; an idle one
// ends after kRunnerIdleMs. They are handed their jobs through a condition variable, which Wine
// keeps in the process: a hand-over and its answer took 55 us there against 110 us through two
// events, which go through the wineserver (measured), and every file costs one. Each runner's
// thread holds a reference on the module its code is in until it has ended, so the engine
// library stays loaded under a runner that outlives the engine's ExitPatch.

constexpr DWORD kRunnerIdleMs = 10000;

class Runner {
 public:
  // An idle runner of the pool, or a new one; nullptr when no thread can be started.
  static Runner* Take();
  // Runs job on the runner's thread, at the priority of the calling thread.
  void Start(std::function<void()> job);
  // True once the job has ended, within ms.
  bool WaitDone(DWORD ms);
  // After WaitDone gave true: back to the pool.
  void Idle();
  // Nobody waits for the job any more: the runner ends after it instead of serving again.
  void Abandon();

 private:
  Runner() = default;
  // Runs the jobs it is given; returns when the runner is to end.
  void Serve();

  // Its thread holds the module: a runner left to finish a blocked call may outlive ExitPatch.
  framework::Thread thread_;
  int priority_ = THREAD_PRIORITY_NORMAL;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;  // a job given, or one ended
  std::function<void()> job_;  // guarded by lock_, like the flags
  bool given_ = false;         // a job waits to be run
  bool finished_ = false;      // the job given last has ended
  bool abandoned_ = false;
  std::atomic<bool> ended_{false};  // Serve has returned: the thread is ending, the pool frees it
};

// The pool lives as long as the process: it is never destroyed, so no thread is waited for while
// the library is being unloaded. Runners whose thread has ended are freed by the next Take.
SRWLOCK g_runnersLock = SRWLOCK_INIT;  // taken after a runner's own lock, never before it
std::vector<Runner*> g_idleRunners;    // guarded by g_runnersLock, like the list of all
std::vector<std::unique_ptr<Runner>>& AllRunners() {
  static auto* all = new std::vector<std::unique_ptr<Runner>>;
  return *all;
}

Runner* Runner::Take() {
  {
    ExclusiveLock lock(g_runnersLock);
    auto& all = AllRunners();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::unique_ptr<Runner>& r) {
                               return r->ended_.load() && r->thread_.Join(0) == framework::Thread::Joined::kEnded;
                             }),
              all.end());
    if (!g_idleRunners.empty()) {
      Runner* runner = g_idleRunners.back();
      g_idleRunners.pop_back();
      return runner;
    }
  }
  std::unique_ptr<Runner> runner(new Runner);
  Runner* self = runner.get();
  if (!runner->thread_.Start([self] { self->Serve(); }, 0, 0, framework::Thread::Module::kHeld)) return nullptr;
  ExclusiveLock lock(g_runnersLock);
  AllRunners().push_back(std::move(runner));
  return self;
}

void Runner::Start(std::function<void()> job) {
  // The pre-download lowers its thread's priority; the reads that do its work follow.
  const int priority = GetThreadPriority(GetCurrentThread());
  if (priority != THREAD_PRIORITY_ERROR_RETURN && priority != priority_ &&
      SetThreadPriority(thread_.Handle(), priority))
    priority_ = priority;
  {
    ExclusiveLock lock(lock_);
    job_ = std::move(job);
    given_ = true;
    finished_ = false;
    abandoned_ = false;
  }
  WakeAllConditionVariable(&changed_);
}

bool Runner::WaitDone(DWORD ms) {
  const DWORD started = GetTickCount();
  ExclusiveLock lock(lock_);
  while (!finished_) {
    const DWORD spent = GetTickCount() - started;
    if (spent >= ms || !SleepConditionVariableSRW(&changed_, &lock_, ms - spent, 0)) break;
  }
  return finished_;
}

void Runner::Idle() {
  ExclusiveLock lock(g_runnersLock);
  g_idleRunners.push_back(this);
}

void Runner::Abandon() {
  {
    ExclusiveLock lock(lock_);
    if (!finished_) {
      abandoned_ = true;
      return;
    }
  }
  Idle();  // the job ended just now: the runner can serve again
}

void Runner::Serve() {
  for (;;) {
    std::function<void()> job;
    {
      ExclusiveLock lock(lock_);
      DWORD since = GetTickCount();
      while (!given_) {
        const DWORD spent = GetTickCount() - since;
        if (spent < kRunnerIdleMs) {
          SleepConditionVariableSRW(&changed_, &lock_, kRunnerIdleMs - spent, 0);
          continue;
        }
        // Idle for long: the runner leaves the pool, unless it was taken meanwhile (its job is
        // then on the way).
        ExclusiveLock pool(g_runnersLock);
        const auto self = std::find(g_idleRunners.begin(), g_idleRunners.end(), this);
        if (self == g_idleRunners.end()) {
          since = GetTickCount();
          continue;
        }
        g_idleRunners.erase(self);
        ended_ = true;
        return;
      }
      given_ = false;
      job = std::move(job_);
    }
    job();
    job = nullptr;  // what the job holds goes here, on this thread
    {
      ExclusiveLock lock(lock_);
      finished_ = true;
      if (abandoned_) {
        ended_ = true;
        return;
      }
    }
    WakeAllConditionVariable(&changed_);
  }
}

// ---- Attempts ------------------------------------------------------------------------------------

// What a runner needs of the caller's options and part file, copied: the caller may have gone on
// when the runner's last call returns.
struct Job {
  Address address;
  bool ftp = false;
  std::uint64_t have = 0;      // bytes in the part file
  std::string tag;             // the validator of the file version the part belongs to, or ""
  std::uint64_t expectedSize = 0;
  std::uint64_t limit = 0;     // expectedSize, or the bound of a file of unknown size; 0: none
  std::uint32_t rateLimit = 0;
  std::uint32_t stallMs = 0;
  bool restarted = false;      // the part was emptied for the whole file (HTTP 416)
  std::string headers;         // the caller's own request headers
};

// The request's own receive timeout, after the stall bound: it ends a runner that was given up.
constexpr DWORD kBackstopMs = 5000;
// The watcher looks at the cancel flag and the stall clock this often.
constexpr DWORD kWatchMs = 50;

// One attempt at a file, shared by its runner, which makes the library's calls and writes the
// part file, and the thread that asked for the file, which watches it and may stop it. Once
// stopped, the runner makes no more calls, touches no file and reports nothing; a request call
// the library has taken up has its handle closed by the stop (which ends the call on Windows).
class Attempt {
 public:
  Attempt(HANDLE part, const FetchOptions& options)
      : part_(part), cancel_(options.cancel), progress_(options.progress), total_(options.expectedSize),
        progressed_(GetTickCount()) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // ---- The runner's side.
  // Makes call(handle), which may block in the library on handle (null: on no handle of the
  // attempt), unless the attempt is stopped or the cancel flag is set (the runner sees it between
  // calls, the watcher during one). False when it was stopped, before or during the call.
  template <class Call>
  bool Make(UniqueInternetHandle* handle, Call call) {
    HINTERNET value = nullptr;
    {
      ExclusiveLock lock(lock_);
      if (stopped_ || (cancel_ != nullptr && cancel_->load())) return false;
      call_ = handle;
      inside_ = false;
      value = handle != nullptr ? handle->Get() : nullptr;
    }
    call(value);
    ExclusiveLock lock(lock_);
    call_ = nullptr;
    return !stopped_;
  }
  // The library reports request's progress to this attempt: that tells a call taken up.
  void Watch(HINTERNET request) { InternetSetStatusCallbackA(request, &Attempt::OnStatus); }
  bool Stopped() {
    ExclusiveLock lock(lock_);
    return stopped_;
  }
  // Positions the part for the body: after what it holds when appending, otherwise emptied.
  bool StartPart(bool append) {
    ExclusiveLock lock(lock_);
    if (stopped_) return false;
    LARGE_INTEGER zero = {};
    if (append) return SetFilePointerEx(part_, zero, nullptr, FILE_END) != FALSE;
    return SetFilePointerEx(part_, zero, nullptr, FILE_BEGIN) && SetEndOfFile(part_);
  }
  // Appends data to the part file and reports done bytes of the file; false with the system's
  // error (0 when stopped) when it could not.
  bool Append(const char* data, DWORD size, std::uint64_t done, DWORD& error) {
    ExclusiveLock lock(lock_);
    error = 0;
    if (stopped_) return false;
    while (size > 0) {
      DWORD written = 0;
      if (!WriteFile(part_, data, size, &written, nullptr) || written == 0) {
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_DISK_FULL;  // nothing written, nothing said
        return false;
      }
      data += written;
      size -= written;
      received_ += written;
    }
    progressed_ = GetTickCount();
    if (progress_) progress_(done, total_);
    return true;
  }
  // The validator of the file version the part now belongs to ("" when the answer had none).
  void SetTag(const std::string& tag) {
    ExclusiveLock lock(lock_);
    if (stopped_) return;
    tag_ = tag;
    tagChanged_ = true;
  }
  // Data came, or the rate limit held it back: the stall clock starts again.
  void Progressed() { progressed_ = GetTickCount(); }
  // The attempt's outcome, given back; the first one given stands. The runner gives it before
  // it closes the attempt's handles: the library's clean-up of a request (draining what the
  // server still sends) or of an FTP file (waiting for the server's last answer) is not waited for.
  const FetchResult& Finish(const FetchResult& result) {
    ExclusiveLock lock(lock_);
    if (!finished_) {
      finished_ = true;
      result_ = result;
    }
    return result;
  }

  // ---- The watcher's side.
  DWORD SinceProgress() const { return GetTickCount() - progressed_.load(); }
  bool Finished() {
    ExclusiveLock lock(lock_);
    return finished_;
  }
  // Stops the attempt; a request call the library has taken up loses its handle (closed here,
  // once: the runner's holder is emptied first). True when the attempt had finished already.
  bool Stop() {
    UniqueInternetHandle close;  // closed after the lock is let go: closing may report on it, which takes the lock
    ExclusiveLock lock(lock_);
    stopped_ = true;
    // The library holds the request while it reports on it, so its handle cannot name another
    // request before the call returns; before the first report the call may not have begun.
    if (call_ != nullptr && inside_) close.Reset(call_->Release());
    return finished_;
  }
  FetchResult Result() {
    ExclusiveLock lock(lock_);
    return result_;
  }
  // Bytes of the answer written to the part file so far.
  std::uint64_t Received() {
    ExclusiveLock lock(lock_);
    return received_;
  }
  // Whether the part belongs to another file version now, and the validator of that version.
  bool TagChanged(std::string& tag) {
    ExclusiveLock lock(lock_);
    tag = tag_;
    return tagChanged_;
  }

 private:
  static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD, void*, DWORD) {
    Attempt* attempt = reinterpret_cast<Attempt*>(context);
    if (attempt == nullptr) return;
    ExclusiveLock lock(attempt->lock_);
    if (attempt->call_ != nullptr && attempt->call_->Get() == handle) attempt->inside_ = true;
  }

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool stopped_ = false;
  bool finished_ = false;
  UniqueInternetHandle* call_ = nullptr;  // the handle of the call in progress
  bool inside_ = false;        // the library reported on that handle during the call
  HANDLE part_;
  const std::atomic<bool>* cancel_;  // read only while not stopped: it is the caller's
  FetchProgress progress_;
  std::uint64_t total_;
  std::atomic<DWORD> progressed_;  // tick count of the last progress
  FetchResult result_;
  std::string tag_;
  bool tagChanged_ = false;
  std::uint64_t received_ = 0;
};

// ---- The runner's work ---------------------------------------------------------------------------

// What a runner gives when it made no more calls: the cancel flag was set (an attempt the watcher
// stopped has the watcher's result instead).
FetchResult Stopped() {
  FetchResult result;
  result.status = FetchStatus::kCancelled;
  return result;
}

// While data comes slowly, a read takes only what the library holds already (it says how much),
// so that a slow server's progress is seen: a read of the library's waits for its whole block or
// the end of the file (Wine's does). The first read of a body is such a read; whole blocks follow
// once a read brought kBurst bytes or more within an eighth of the stall bound, and until a read
// takes longer than that. Where data comes fast that is one small read per file: each of them is
// a call and a write more.
constexpr DWORD kBurst = 4096;

// Receives the body into the part file, which already holds `offset` bytes, reading at most one
// byte beyond the bound. guided: the library says how much it holds (HTTP; its FTP code cannot).
FetchResult Receive(Attempt& attempt, UniqueInternetHandle& stream, bool guided, std::uint64_t offset, const Job& job) {
  FetchResult result;
  result.bytes = offset;
  const DWORD block = job.rateLimit != 0 || !guided ? kPacedBlock : kBlock;
  const std::unique_ptr<char[]> buffer(new char[block]);  // not cleared: every byte used is read first
  const DWORD started = GetTickCount();
  std::uint64_t sinceStart = 0;
  bool small = guided;
  for (;;) {
    DWORD want = block;
    const DWORD before = GetTickCount();
    if (small) {
      DWORD available = 0;
      bool asked = false;
      if (!attempt.Make(&stream, [&](HINTERNET h) { asked = InternetQueryDataAvailable(h, &available, 0, 0) != FALSE; }))
        return Stopped();
      if (!asked) {
        result.error = LastError("reading");
        return result;
      }
      if (available > 0 && available < want) want = available;
    }
    if (job.limit != 0 && job.limit - result.bytes < want) want = static_cast<DWORD>(job.limit - result.bytes) + 1;
    DWORD got = 0;
    bool read = false;
    if (!attempt.Make(&stream, [&](HINTERNET h) { read = InternetReadFile(h, buffer.get(), want, &got) != FALSE; }))
      return Stopped();
    if (!read) {
      result.error = LastError("reading");
      return result;
    }
    result.received += got;
    if (got == 0) break;
    if (job.limit != 0 && result.bytes + got > job.limit) {
      result.status = FetchStatus::kRefused;
      result.error = "the server sent more than the " + std::string(job.expectedSize != 0 ? "expected " : "bound of ") +
                     std::to_string(job.limit) + " bytes";
      return result;
    }
    DWORD error = 0;
    if (!attempt.Append(buffer.get(), got, result.bytes + got, error)) {
      if (error == 0) return Stopped();
      result.status = DiskFull(error) ? FetchStatus::kDiskFull : FetchStatus::kFailed;
      SetLastError(error);
      result.error = LastError("writing");
      return result;
    }
    result.bytes += got;
    sinceStart += got;
    if (guided) {
      const DWORD spent = GetTickCount() - before;
      small = spent > job.stallMs / 8 || (small && got < kBurst);
    }
    if (job.rateLimit != 0) {
      // Paced from the start of this transfer, so short bursts even out; at most 2 s per block.
      const std::uint64_t dueMs = sinceStart * 1000 / job.rateLimit;
      const DWORD elapsed = GetTickCount() - started;
      if (dueMs > elapsed) {
        const DWORD pause = static_cast<DWORD>(dueMs - elapsed > 2000 ? 2000 : dueMs - elapsed);
        // The pause is this side's: the stall clock does not run during it.
        for (DWORD slept = 0; slept < pause && !attempt.Stopped(); slept += 50) {
          Sleep(pause - slept < 50 ? pause - slept : 50);
          attempt.Progressed();
        }
      }
    }
  }
  if (job.expectedSize != 0 && result.bytes != job.expectedSize) {
    result.error = "the transfer broke off after " + std::to_string(result.bytes) + " of " +
                   std::to_string(job.expectedSize) + " bytes";
    return result;
  }
  result.status = FetchStatus::kDone;
  return result;
}

// Positions the part for the body and receives it; the attempt's resume flags carry over, and
// so does the attempt itself when the part cannot be prepared.
FetchResult ReceiveInto(Attempt& attempt, UniqueInternetHandle& stream, bool guided, bool append, const FetchResult& attempted,
                        const Job& job) {
  if (!attempt.StartPart(append)) {
    if (attempt.Stopped()) return Stopped();
    FetchResult failed = attempted;
    failed.error = LastError("preparing the part file");
    return failed;
  }
  FetchResult received = Receive(attempt, stream, guided, append ? job.have : 0, job);
  received.resumed = attempted.resumed;
  received.restarted = attempted.restarted;
  received.httpStatus = attempted.httpStatus;
  received.etag = attempted.etag;
  received.lastModified = attempted.lastModified;
  return received;
}

// Closing a request whose answer states its length (or comes in chunks) makes Wine's library
// read on to the end of it first, for as long as the server keeps up (measured: all 64 MiB of the
// fault proxy's answer to a 100 KB object at loopback speed). So a refused answer of that kind
// is not closed: its request is parked, the server's sending stops at the full socket buffers,
// and it goes with the process. The oldest of kParked is closed for a new one.
constexpr std::size_t kParked = 8;

void Park(UniqueInternetHandle& request) {
  if (!request) return;  // the watcher closed it during a call
  const bool drains = !HttpHeader(request.Get(), HTTP_QUERY_CONTENT_LENGTH).empty() ||
                      HttpHeader(request.Get(), HTTP_QUERY_TRANSFER_ENCODING).find("chunked") != std::string::npos;
  if (!drains) return;  // read to its end by the server closing it: closed as usual
  static SRWLOCK lock = SRWLOCK_INIT;
  static auto* parked = new UniqueInternetHandle[kParked];  // never released at exit
  static std::size_t next = 0;
  UniqueInternetHandle oldest;  // closed after the lock is let go
  ExclusiveLock hold(lock);
  UniqueInternetHandle& slot = parked[next++ % kParked];
  oldest = std::move(slot);
  slot = std::move(request);
}

// The connection handle of a server, one per session, kept for the process like the sessions:
// a handle per file cost a connect and a close call each, and requests on one handle still run
// side by side (the library keeps the sockets, and reuses them between requests, per server).
// Beyond kKeptConnections servers, a fetch makes a handle of its own.
constexpr std::size_t kKeptConnections = 16;

HINTERNET KeptConnection(HINTERNET session, const Address& address, UniqueInternetHandle& own) {
  struct Kept {
    HINTERNET session;
    std::string host;
    INTERNET_PORT port;
    UniqueInternetHandle connection;
  };
  static SRWLOCK lock = SRWLOCK_INIT;
  static auto* kept = new std::vector<Kept>;  // never released at exit
  ExclusiveLock hold(lock);
  for (const Kept& k : *kept)
    if (k.session == session && k.port == address.port && k.host == address.host) return k.connection.Get();
  UniqueInternetHandle connection(InternetConnectA(session, address.host.c_str(), address.port, nullptr, nullptr,
                                                   INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection || kept->size() >= kKeptConnections) {
    own = std::move(connection);
    return own.Get();
  }
  kept->push_back(Kept{session, address.host, address.port, std::move(connection)});
  return kept->back().connection.Get();
}

FetchResult FetchHttp(HINTERNET session, Attempt& attempt, const Job& job) {
  FetchResult result;
  result.restarted = job.restarted;
  const std::uint64_t have = job.have;
  UniqueInternetHandle ownConnection;
  const HINTERNET connection = KeptConnection(session, job.address, ownConnection);
  if (connection == nullptr) {
    result.error = LastError("connecting");
    return attempt.Finish(result);
  }
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;
  if (job.address.scheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  UniqueInternetHandle request(HttpOpenRequestA(connection, "GET", job.address.path.c_str(), nullptr, nullptr,
                                                nullptr, flags, reinterpret_cast<DWORD_PTR>(&attempt)));
  if (!request) {
    result.error = LastError("opening the request");
    return attempt.Finish(result);
  }
  attempt.Watch(request.Get());
  DWORD backstop = job.stallMs + kBackstopMs;
  InternetSetOptionA(request.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &backstop, sizeof backstop);
  std::string headers;
  if (have > 0) {
    headers = "Range: bytes=" + std::to_string(have) + "-\r\n";
    // The part belongs to the file version the server had then; another one is sent whole.
    if (!job.tag.empty()) headers += "If-Range: " + job.tag + "\r\n";
  }
  headers += job.headers;
  bool sent = false;
  if (!attempt.Make(&request, [&](HINTERNET h) {
        sent = HttpSendRequestA(h, headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
                                nullptr, 0) != FALSE;
      }))
    return attempt.Finish(Stopped());
  if (!sent) {
    result.error = LastError("sending the request");
    return attempt.Finish(result);
  }
  attempt.Progressed();  // the answer's head came
  const int status = std::atoi(HttpHeader(request.Get(), HTTP_QUERY_STATUS_CODE).c_str());
  result.httpStatus = status;
  result.etag = HttpHeader(request.Get(), HTTP_QUERY_ETAG);
  result.lastModified = HttpHeader(request.Get(), HTTP_QUERY_LAST_MODIFIED);
  if (status == 304) {
    result.status = FetchStatus::kNotModified;
    return attempt.Finish(result);
  }
  if (status == 404 || status == 410) {
    result.status = FetchStatus::kNotFound;
    result.error = "not on the server (HTTP " + std::to_string(status) + ")";
    return attempt.Finish(result);
  }
  if (status == 416 && job.expectedSize != 0 && have == job.expectedSize) {
    result.status = FetchStatus::kDone;  // the part file was complete already
    result.bytes = have;
    result.resumed = true;
    return attempt.Finish(result);
  }
  if (status == 416 && have > 0) {
    // The part reaches the end of the server's file or beyond, and its size was not known
    // (a compressed object): nothing here tells a whole part from a wrong one, so the file is
    // fetched whole again rather than asking for the same range at every attempt.
    if (!attempt.StartPart(false)) {
      if (attempt.Stopped()) return attempt.Finish(Stopped());
      result.error = LastError("preparing the part file");
      return attempt.Finish(result);
    }
    attempt.SetTag("");
    Job whole = job;
    whole.have = 0;
    whole.tag.clear();
    whole.restarted = true;
    return FetchHttp(session, attempt, whole);
  }
  bool append = false;
  if (status == 206 && have > 0) {
    append = true;
    result.resumed = true;
  } else if (status == 200) {
    result.restarted = have > 0 || job.restarted;
    std::string tag = HttpHeader(request.Get(), HTTP_QUERY_ETAG);
    if (tag.empty()) tag = HttpHeader(request.Get(), HTTP_QUERY_LAST_MODIFIED);
    attempt.SetTag(tag);
  } else {
    result.error = "the server answered HTTP " + std::to_string(status);
    result.retryAfter = HttpHeader(request.Get(), HTTP_QUERY_RETRY_AFTER);
    return attempt.Finish(result);
  }
  // An answer that says it is longer than the file can be is refused before its body.
  std::uint64_t announced = 0;
  if (job.limit != 0 && HeaderNumber(HttpHeader(request.Get(), HTTP_QUERY_CONTENT_LENGTH), announced) &&
      announced > job.limit - (append ? have : 0)) {
    result.status = FetchStatus::kRefused;
    result.error = "the server announced " + std::to_string(announced) + " bytes, more than the " +
                   (job.expectedSize != 0 ? "expected " : "bound of ") + std::to_string(job.limit - (append ? have : 0));
    attempt.Finish(result);
    Park(request);
    return result;
  }
  const FetchResult received = attempt.Finish(ReceiveInto(attempt, request, true, append, result, job));
  if (received.status == FetchStatus::kRefused) Park(request);
  return received;
}

FetchResult FetchFtp(HINTERNET session, Attempt& attempt, const Job& job) {
  FetchResult result;
  const std::uint64_t have = job.have;
  // The FTP calls report nothing to an attempt: a stop gives their runner up without closing.
  UniqueInternetHandle connection;
  if (!attempt.Make(nullptr, [&](HINTERNET) {
        connection.Reset(InternetConnectA(session, job.address.host.c_str(), job.address.port, "anonymous", "updater@",
                                          INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
      }))
    return attempt.Finish(Stopped());
  if (!connection) {
    result.error = LastError("connecting");
    return attempt.Finish(result);
  }
  attempt.Progressed();  // the server answered the login
  bool append = false;
  if (have > 0) {
    // Resumed with REST right before the transfer; a server that refuses it sends the file again.
    const std::string rest = "REST " + std::to_string(have);
    // Servers resume only binary transfers, and the session starts in ASCII mode.
    if (!attempt.Make(&connection, [&](HINTERNET h) {
          FtpCommandA(h, FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr);
          append = FtpCommandA(h, FALSE, FTP_TRANSFER_TYPE_BINARY, rest.c_str(), 0, nullptr) != FALSE;
        }))
      return attempt.Finish(Stopped());
    result.resumed = append;
    result.restarted = !append;
    if (!append) result.error = LastError("REST");
  }
  UniqueInternetHandle stream;
  bool notFound = false;
  std::string openError;
  if (!attempt.Make(&connection, [&](HINTERNET h) {
        stream.Reset(FtpOpenFileA(h, job.address.path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
        if (!stream) {
          notFound = FtpNotFound();
          openError = LastError("opening the file");
        }
      }))
    return attempt.Finish(Stopped());
  if (!stream) {
    if (notFound) {
      result.status = FetchStatus::kNotFound;
      result.error = "not on the server (FTP 550)";
    } else {
      result.error = openError;
    }
    return attempt.Finish(result);
  }
  FetchResult received = ReceiveInto(attempt, stream, false, append, result, job);
  if (received.error.empty()) received.error = result.error;
  return attempt.Finish(received);
}

// Sessions are never closed: they live as long as the engine's process, one per timeout value
// asked for (in practice one).
HINTERNET SharedSession(DWORD timeoutMs) {
  static SRWLOCK lock = SRWLOCK_INIT;
  static auto* sessions = new std::vector<std::pair<DWORD, UniqueInternetHandle>>;  // never released at exit
  ExclusiveLock hold(lock);
  for (const auto& s : *sessions)
    if (s.first == timeoutMs) return s.second.Get();
  UniqueInternetHandle session(InternetOpenA("Updexis", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return nullptr;
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                       INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
    InternetSetOptionA(session.Get(), option, &timeoutMs, sizeof timeoutMs);
  sessions->emplace_back(timeoutMs, std::move(session));
  return sessions->back().second.Get();
}

// Runs job on a runner and watches it: until it ends, the cancel flag is set, or no data came for
// the stall bound. The result of an attempt given up is the watcher's.
FetchResult RunWatched(HINTERNET session, const Job& job, HANDLE part, const FetchOptions& options,
                       std::shared_ptr<Attempt>& attempt) {
  FetchResult result;
  attempt = std::make_shared<Attempt>(part, options);
  Runner* runner = Runner::Take();
  if (runner == nullptr) {
    result.error = LastError("starting a thread for the transfer");
    return result;
  }
  runner->Start([session, job, attempt] {
    attempt->Finish(job.ftp ? FetchFtp(session, *attempt, job) : FetchHttp(session, *attempt, job));
  });
  for (;;) {
    if (runner->WaitDone(kWatchMs)) {
      runner->Idle();
      return attempt->Result();
    }
    const bool cancelled = options.cancel != nullptr && options.cancel->load();
    const bool stalled = attempt->SinceProgress() >= job.stallMs;
    // A finished attempt whose runner is still closing its handles need not be waited for.
    if (!cancelled && !stalled && !attempt->Finished()) continue;
    const bool finished = attempt->Stop();
    runner->Abandon();
    if (finished) return attempt->Result();
    result.status = cancelled ? FetchStatus::kCancelled : FetchStatus::kFailed;
    result.received = attempt->Received();
    if (!cancelled)
      result.error = "no data came from the server for " + std::to_string(job.stallMs / 1000) + "." +
                     std::to_string(job.stallMs / 100 % 10) + " s";
    return result;
  }
}

}  // namespace

std::string SchemeOf(const std::string& downType) {
  std::string lower;
  for (char c : downType) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "ftp" || lower == "https") return lower;
  return "http";
}

std::string ServerUrl(const std::string& downType, const std::string& server, int port, const std::string& basePath,
                      const std::string& relative) {
  std::string path = basePath;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path += '/';
  std::string rest = relative;
  for (char& c : rest)
    if (c == '\\') c = '/';
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return SchemeOf(downType) + "://" + server + ":" + std::to_string(port) + path + rest;
}

FetchResult FetchFile(const std::string& url, const std::string& target, const FetchOptions& options) {
  FetchResult result;
  Job job;
  if (!CrackUrl(url, job.address)) {
    result.error = "not an address: " + url;
    return result;
  }
  job.ftp = job.address.scheme == INTERNET_SCHEME_FTP;
  if (!job.ftp && job.address.scheme != INTERNET_SCHEME_HTTP && job.address.scheme != INTERNET_SCHEME_HTTPS) {
    result.error = "no such scheme: " + url;
    return result;
  }
  if (options.cancel != nullptr && options.cancel->load()) {
    result.status = FetchStatus::kCancelled;
    return result;
  }
  job.expectedSize = options.expectedSize;
  job.limit = options.expectedSize != 0 ? options.expectedSize : options.maxBytes;
  job.rateLimit = options.rateLimit;
  job.stallMs = options.stallMs != 0 ? options.stallMs : FetchOptions().stallMs;
  job.headers = options.headers;

  // The part file is opened once, before the transfer: the same open tells whether a part is
  // there (and how long it is), receives the body and renames the file to its target (a name
  // looked up that is not there costs a scan of the whole folder under Wine, once per call).
  const std::string part = target + ".part";
  const std::string tagFile = part + ".tag";
  FileHandle file(CreateFileA(part.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!file) {
    result.error = LastError("opening the part file");
    return result;
  }
  job.have = existed ? SizeOf(file.Get()) : 0;
  if (job.limit != 0 && job.have > job.limit) {
    // Longer than the file can be: not a part of it.
    LARGE_INTEGER zero = {};
    if (SetFilePointerEx(file.Get(), zero, nullptr, FILE_BEGIN)) SetEndOfFile(file.Get());
    job.have = 0;
  }
  if (job.have > 0 && !job.ftp) job.tag = ReadSmallFile(tagFile);

  // One session per timeout for the whole process: the library then keeps connections to a
  // server open between files, instead of a new connection (and a new session) per file.
  HINTERNET session = SharedSession(options.timeoutMs);
  if (session == nullptr) {
    result.error = LastError("starting the internet library");
    return result;
  }
  std::shared_ptr<Attempt> attempt;
  result = RunWatched(session, job, file.Get(), options, attempt);
  // From here the runner, if it still runs, touches neither the part file nor its tag.
  if (result.status != FetchStatus::kDone) {
    // An empty part has nothing to resume (it may have been created by this attempt), and a
    // refused one, or one longer than the file, is not a part of it.
    const std::uint64_t size = SizeOf(file.Get());
    file.Reset();
    result.bytes = size;
    if (size == 0 || result.status == FetchStatus::kRefused || (job.limit != 0 && size > job.limit)) {
      DeleteFileA(part.c_str());
      DeleteFileA(tagFile.c_str());
      result.bytes = 0;
      return result;
    }
    // The validator of a part file is kept only for a part that will be resumed.
    std::string tag;
    if (attempt != nullptr && attempt->TagChanged(tag)) {
      if (tag.empty()) DeleteFileA(tagFile.c_str());
      else WriteSmallFile(tagFile, tag);
    }
    return result;
  }
  if (job.have > 0) DeleteFileA(tagFile.c_str());  // a resumed part's validator is done with
  if (!RenameOpen(file.Get(), target)) {
    file.Reset();
    if (!MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      result.status = FetchStatus::kFailed;
      result.error = LastError("renaming the part file");
      return result;
    }
  }
  return result;
}

}  // namespace updater
