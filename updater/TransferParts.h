// The pieces of a transfer shared by its files: the block sizes, the internet library's errors
// and answers, the address of a file, the runners that make the library's calls, and one
// attempt at a file, which a runner fills and the thread that asked for the file watches.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "framework/InternetHandles.h"
#include "framework/Thread.h"
#include "updater/Transfer.h"

namespace updater {
namespace transfer {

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

std::string LastError(const char* what);

bool FtpNotFound();

inline bool DiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::uint64_t SizeOf(HANDLE file);

std::string ReadSmallFile(const std::string& path);

void WriteSmallFile(const std::string& path, const std::string& text);

std::string HttpHeader(HINTERNET request, DWORD which);

// A decimal number of a header; false when there is none or it is not one.
bool HeaderNumber(const std::string& text, std::uint64_t& number);

// The parts of a URL the connection needs.
struct Address {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
  std::string host;
  INTERNET_PORT port = 0;
  std::string path;  // with its query
};

bool CrackUrl(const std::string& url, Address& address);

// ---- Sessions ------------------------------------------------------------------------------------
// A session of the internet library with the connection handle it keeps per server, held by one
// fetch at a time, from the request to the last call of its runner: fetches side by side never
// share a session or a connection handle, whichever thread makes their calls. A session goes back
// to the pool when its last holder lets go and serves the next fetch with its kept handles, so a
// file costs neither a new session nor a connect call (a handle per file cost a connect and a
// close call each), and the library reuses its sockets between the files of a session.
struct Session {
  DWORD timeoutMs = 0;  // the connect, send and receive timeouts it was made with
  UniqueInternetHandle handle;
  struct Kept {
    std::string host;
    INTERNET_PORT port = 0;
    UniqueInternetHandle connection;
  };
  std::vector<Kept> kept;  // touched only by the fetch that holds the session
};

// An idle session of the pool made with timeoutMs, or a new one; null when the library cannot
// start one. It goes back to the pool when the last copy is let go.
std::shared_ptr<Session> TakeSession(DWORD timeoutMs);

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

// Closing a request whose answer states its length (or comes in chunks) makes Wine's library
// read on to the end of it first, for as long as the server keeps up (measured: all 64 MiB of the
// fault proxy's answer to a 100 KB object at loopback speed). So a refused answer of that kind
// is not closed: its request is parked, the server's sending stops at the full socket buffers,
// and it goes with the process. The oldest of kParked is closed for a new one.
constexpr std::size_t kParked = 8;

// What the transfers keep for the whole process: the runners, the idle sessions and the parked
// requests. Made at the first fetch and never destroyed, so no thread is waited for while the
// library is being unloaded, and a runner left to end by itself finds it still there.
struct Pools {
  // Taken after a runner's own lock, never before it; guards the two lists of runners.
  SRWLOCK runnersLock = SRWLOCK_INIT;
  std::vector<Runner*> idleRunners;
  std::vector<std::unique_ptr<Runner>> runners;  // all of them; those whose thread has ended are freed by the next Take
  // Guards the idle sessions; a session in use is its holder's alone.
  SRWLOCK sessionsLock = SRWLOCK_INIT;
  std::vector<std::unique_ptr<Session>> idleSessions;
  // Guards the parked requests.
  SRWLOCK parkedLock = SRWLOCK_INIT;
  UniqueInternetHandle parked[kParked];
  std::size_t nextParked = 0;
};

Pools& ThePools();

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
  bool range = false;          // the target is expectedSize bytes from rangeStart (FetchOptions)
  std::uint64_t rangeStart = 0;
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

// The library's calls of one attempt over HTTP(S) and over FTP, made on a runner.
FetchResult FetchHttp(Session& session, Attempt& attempt, const Job& job);
FetchResult FetchFtp(Session& session, Attempt& attempt, const Job& job);

}  // namespace transfer
}  // namespace updater
