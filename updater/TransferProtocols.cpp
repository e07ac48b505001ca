#include "updater/TransferParts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace updater {
namespace transfer {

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

bool HeaderNumber(const std::string& text, std::uint64_t& number) {
  if (text.empty() || text.size() > 19) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// A Content-Range of "bytes <first>-<last>/<length or *>" whose first byte is `first`.
bool RangeStartsAt(const std::string& text, std::uint64_t first) {
  const std::string prefix = "bytes ";
  const std::size_t dash = text.find('-');
  if (text.compare(0, prefix.size(), prefix) != 0 || dash == std::string::npos) return false;
  std::uint64_t start = 0;
  return HeaderNumber(text.substr(prefix.size(), dash - prefix.size()), start) && start == first;
}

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
    if (job.range && result.bytes == job.limit) break;  // FTP sends on to the end of the file
    if (job.limit != 0 && job.limit - result.bytes < want) {
      want = static_cast<DWORD>(job.limit - result.bytes) + (job.range ? 0 : 1);
    }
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

// A refused answer's request, parked rather than closed (see kParked).
void Park(UniqueInternetHandle& request) {
  if (!request) return;  // the watcher closed it during a call
  const bool drains = !HttpHeader(request.Get(), HTTP_QUERY_CONTENT_LENGTH).empty() ||
                      HttpHeader(request.Get(), HTTP_QUERY_TRANSFER_ENCODING).find("chunked") != std::string::npos;
  if (!drains) return;  // read to its end by the server closing it: closed as usual
  Pools& pools = ThePools();
  UniqueInternetHandle oldest;  // closed after the lock is let go
  ExclusiveLock hold(pools.parkedLock);
  UniqueInternetHandle& slot = pools.parked[pools.nextParked++ % kParked];
  oldest = std::move(slot);
  slot = std::move(request);
}

// The connection handle of a server, kept with the session (Session): requests on it run one
// after the other, as the session serves one fetch at a time. Beyond kKeptConnections servers, a
// fetch makes a handle of its own.
constexpr std::size_t kKeptConnections = 16;

HINTERNET KeptConnection(Session& session, const Address& address, UniqueInternetHandle& own) {
  for (const Session::Kept& k : session.kept)
    if (k.port == address.port && k.host == address.host) return k.connection.Get();
  UniqueInternetHandle connection(InternetConnectA(session.handle.Get(), address.host.c_str(), address.port, nullptr,
                                                   nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection || session.kept.size() >= kKeptConnections) {
    own = std::move(connection);
    return own.Get();
  }
  session.kept.push_back(Session::Kept{address.host, address.port, std::move(connection)});
  return session.kept.back().connection.Get();
}

FetchResult FetchHttp(Session& session, Attempt& attempt, const Job& job) {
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
  if (job.range) {
    headers = "Range: bytes=" + std::to_string(job.rangeStart + have) + "-" +
              std::to_string(job.rangeStart + job.expectedSize - 1) + "\r\n";
  } else if (have > 0) {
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
  if (job.range && status != 206) {
    // A whole pack for a range, or no range at all: nothing of it is taken, and its body is
    // not read (the next server may serve ranges).
    result.status = status == 200 || status == 416 ? FetchStatus::kRefused : FetchStatus::kFailed;
    result.error = "the server answered HTTP " + std::to_string(status) + " for a range";
    if (status == 503 || status == 429) result.retryAfter = HttpHeader(request.Get(), HTTP_QUERY_RETRY_AFTER);
    if (result.status == FetchStatus::kRefused) {
      attempt.Finish(result);
      Park(request);
      return result;
    }
    return attempt.Finish(result);
  }
  if (job.range && !RangeStartsAt(HttpHeader(request.Get(), HTTP_QUERY_CONTENT_RANGE), job.rangeStart + have)) {
    result.status = FetchStatus::kRefused;
    result.error = "the server answered another range than the one asked for";
    attempt.Finish(result);
    Park(request);
    return result;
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
  if (status == 206 && (have > 0 || job.range)) {
    append = have > 0;
    result.resumed = have > 0;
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

FetchResult FetchFtp(Session& session, Attempt& attempt, const Job& job) {
  FetchResult result;
  const std::uint64_t have = job.have;
  // The FTP calls report nothing to an attempt: a stop gives their runner up without closing.
  UniqueInternetHandle connection;
  if (!attempt.Make(nullptr, [&](HINTERNET) {
        connection.Reset(InternetConnectA(session.handle.Get(), job.address.host.c_str(), job.address.port, "anonymous", "updater@",
                                          INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
      }))
    return attempt.Finish(Stopped());
  if (!connection) {
    result.error = LastError("connecting");
    return attempt.Finish(result);
  }
  attempt.Progressed();  // the server answered the login
  bool append = false;
  if (have > 0 || (job.range && job.rangeStart > 0)) {
    // Resumed with REST right before the transfer; a server that refuses it sends the file again.
    const std::string rest = "REST " + std::to_string(job.rangeStart + have);
    // Servers resume only binary transfers, and the session starts in ASCII mode.
    if (!attempt.Make(&connection, [&](HINTERNET h) {
          FtpCommandA(h, FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr);
          append = FtpCommandA(h, FALSE, FTP_TRANSFER_TYPE_BINARY, rest.c_str(), 0, nullptr) != FALSE;
        }))
      return attempt.Finish(Stopped());
    result.resumed = append && have > 0;
    result.restarted = !append;
    if (!append) result.error = LastError("REST");
    if (!append && job.range) {
      // The server would send the file from its start: not the bytes asked for.
      result.status = FetchStatus::kRefused;
      return attempt.Finish(result);
    }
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

}  // namespace transfer
}  // namespace updater
