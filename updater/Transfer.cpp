#include "updater/Transfer.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <vector>

namespace updater {

namespace {

constexpr DWORD kBlock = 64 * 1024;

// A handle of the internet library, closed once.
class NetHandle {
 public:
  explicit NetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~NetHandle() {
    if (handle_ != nullptr) InternetCloseHandle(handle_);
  }
  NetHandle(const NetHandle&) = delete;
  NetHandle& operator=(const NetHandle&) = delete;
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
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

std::uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::string ReadSmallFile(const std::string& path) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.Valid()) return {};
  char buffer[256];
  DWORD got = 0;
  if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) return {};
  return std::string(buffer, got);
}

void WriteSmallFile(const std::string& path, const std::string& text) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file.Valid()) return;
  DWORD written = 0;
  WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string HttpHeader(HINTERNET request, DWORD which) {
  char value[256] = {};
  DWORD length = sizeof value;
  if (!HttpQueryInfoA(request, which, value, &length, nullptr)) return {};
  return std::string(value, length < sizeof value ? length : sizeof value - 1);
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

// Receives the body into the part file, which already holds `offset` bytes.
FetchResult Receive(HINTERNET stream, HANDLE part, std::uint64_t offset, const FetchOptions& options) {
  FetchResult result;
  result.bytes = offset;
  std::vector<char> buffer(kBlock);
  const DWORD started = GetTickCount();
  std::uint64_t sinceStart = 0;
  for (;;) {
    if (options.cancel != nullptr && options.cancel->load()) {
      result.status = FetchStatus::kCancelled;
      return result;
    }
    DWORD got = 0;
    if (!InternetReadFile(stream, buffer.data(), kBlock, &got)) {
      result.error = LastError("reading");
      return result;
    }
    if (got == 0) break;
    if (options.expectedSize != 0 && result.bytes + got > options.expectedSize) {
      result.error = "the server sent more than the expected " + std::to_string(options.expectedSize) + " bytes";
      return result;
    }
    DWORD written = 0;
    if (!WriteFile(part, buffer.data(), got, &written, nullptr) || written != got) {
      result.error = LastError("writing");
      return result;
    }
    result.bytes += got;
    sinceStart += got;
    if (options.progress) options.progress(result.bytes, options.expectedSize);
    if (options.rateLimit != 0) {
      // Paced from the start of this transfer, so short bursts even out.
      const std::uint64_t dueMs = sinceStart * 1000 / options.rateLimit;
      const DWORD elapsed = GetTickCount() - started;
      if (dueMs > elapsed) Sleep(static_cast<DWORD>(dueMs - elapsed > 2000 ? 2000 : dueMs - elapsed));
    }
  }
  if (options.expectedSize != 0 && result.bytes != options.expectedSize) {
    result.error = "the transfer broke off after " + std::to_string(result.bytes) + " of " +
                   std::to_string(options.expectedSize) + " bytes";
    return result;
  }
  result.status = FetchStatus::kDone;
  return result;
}

// The part file is opened once, before the transfer: the same open tells whether a part is there
// (and how long it is), receives the body and renames the file to its target (a name looked up
// that is not there costs a scan of the whole folder under Wine, once per call).
HANDLE OpenPart(const std::string& part, std::uint64_t& have) {
  HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  have = file != INVALID_HANDLE_VALUE && existed ? SizeOf(file) : 0;
  return file;
}

// Positions the part for the body: after what it holds when appending, otherwise emptied.
bool StartPart(HANDLE part, bool append) {
  LARGE_INTEGER zero = {};
  if (append) return SetFilePointerEx(part, zero, nullptr, FILE_END) != FALSE;
  return SetFilePointerEx(part, zero, nullptr, FILE_BEGIN) && SetEndOfFile(part);
}

// Positions the part for the body and receives it; the attempt's resume flags carry over, and
// so does the attempt itself when the part cannot be prepared.
FetchResult ReceiveInto(HINTERNET stream, HANDLE part, std::uint64_t have, bool append, const FetchResult& attempt,
                        const FetchOptions& options) {
  if (!StartPart(part, append)) {
    FetchResult failed = attempt;
    failed.error = LastError("preparing the part file");
    return failed;
  }
  FetchResult received = Receive(stream, part, append ? have : 0, options);
  received.resumed = attempt.resumed;
  received.restarted = attempt.restarted;
  return received;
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

void SetTimeouts(HINTERNET handle, DWORD ms) {
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
  InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &ms, sizeof ms);
}

FetchResult FetchHttp(HINTERNET session, const Address& address, const std::string& part, HANDLE file,
                      std::uint64_t have, const FetchOptions& options) {
  FetchResult result;
  NetHandle connection(InternetConnectA(session, address.host.c_str(), address.port, nullptr, nullptr,
                                        INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) {
    result.error = LastError("connecting");
    return result;
  }
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;
  if (address.scheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
  NetHandle request(HttpOpenRequestA(connection.Get(), "GET", address.path.c_str(), nullptr, nullptr, nullptr, flags, 0));
  if (!request) {
    result.error = LastError("opening the request");
    return result;
  }
  const std::string tagFile = part + ".tag";
  std::string tag;  // the validator of the file the server sends now
  std::string headers;
  if (have > 0) {
    headers = "Range: bytes=" + std::to_string(have) + "-\r\n";
    // The part belongs to the file version the server had then; another one is sent whole.
    const std::string tag = ReadSmallFile(tagFile);
    if (!tag.empty()) headers += "If-Range: " + tag + "\r\n";
  }
  if (!HttpSendRequestA(request.Get(), headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
                        nullptr, 0)) {
    result.error = LastError("sending the request");
    return result;
  }
  const int status = std::atoi(HttpHeader(request.Get(), HTTP_QUERY_STATUS_CODE).c_str());
  if (status == 404 || status == 410) {
    result.status = FetchStatus::kNotFound;
    result.error = "not on the server (HTTP " + std::to_string(status) + ")";
    return result;
  }
  if (status == 416 && options.expectedSize != 0 && have == options.expectedSize) {
    result.status = FetchStatus::kDone;  // the part file was complete already
    result.bytes = have;
    result.resumed = true;
    return result;
  }
  if (status == 416 && have > 0) {
    // The part reaches the end of the server's file or beyond, and its size was not known
    // (a compressed object): nothing here tells a whole part from a wrong one, so the file is
    // fetched whole again rather than asking for the same range at every attempt.
    DeleteFileA(tagFile.c_str());
    if (!StartPart(file, false)) {
      result.error = LastError("preparing the part file");
      return result;
    }
    FetchResult again = FetchHttp(session, address, part, file, 0, options);
    again.restarted = true;
    return again;
  }
  bool append = false;
  if (status == 206 && have > 0) {
    append = true;
    result.resumed = true;
  } else if (status == 200) {
    result.restarted = have > 0;
    tag = HttpHeader(request.Get(), HTTP_QUERY_ETAG);
    if (tag.empty()) tag = HttpHeader(request.Get(), HTTP_QUERY_LAST_MODIFIED);
    if (have > 0) DeleteFileA(tagFile.c_str());  // the validator of the part given up
  } else {
    result.error = "the server answered HTTP " + std::to_string(status);
    return result;
  }
  const FetchResult received = ReceiveInto(request.Get(), file, have, append, result, options);
  // The validator of a part file is kept only for a part that will be resumed.
  if (received.status != FetchStatus::kDone && received.bytes > 0 && !tag.empty()) WriteSmallFile(tagFile, tag);
  return received;
}

FetchResult FetchFtp(HINTERNET session, const Address& address, HANDLE file, std::uint64_t have,
                     const FetchOptions& options) {
  FetchResult result;
  NetHandle connection(InternetConnectA(session, address.host.c_str(), address.port, "anonymous", "updater@",
                                        INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  if (!connection) {
    result.error = LastError("connecting");
    return result;
  }
  bool append = false;
  if (have > 0) {
    // Resumed with REST right before the transfer; a server that refuses it sends the file again.
    const std::string rest = "REST " + std::to_string(have);
    // Servers resume only binary transfers, and the session starts in ASCII mode.
    FtpCommandA(connection.Get(), FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr);
    append = FtpCommandA(connection.Get(), FALSE, FTP_TRANSFER_TYPE_BINARY, rest.c_str(), 0, nullptr) != FALSE;
    result.resumed = append;
    result.restarted = !append;
    if (!append) result.error = LastError("REST");
  }
  NetHandle stream(FtpOpenFileA(connection.Get(), address.path.c_str(), GENERIC_READ,
                                FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
  if (!stream) {
    if (FtpNotFound()) {
      result.status = FetchStatus::kNotFound;
      result.error = "not on the server (FTP 550)";
    } else {
      result.error = LastError("opening the file");
    }
    return result;
  }
  FetchResult received = ReceiveInto(stream.Get(), file, have, append, result, options);
  if (received.error.empty()) received.error = result.error;
  return received;
}

// Sessions are never closed: they live as long as the engine's process, one per timeout value
// asked for (in practice one).
HINTERNET SharedSession(DWORD timeoutMs) {
  static CRITICAL_SECTION lock;
  static LONG initialised = 0;
  if (InterlockedCompareExchange(&initialised, 1, 0) == 0) {
    InitializeCriticalSection(&lock);
    InterlockedExchange(&initialised, 2);
  }
  while (InterlockedCompareExchange(&initialised, 2, 2) != 2) Sleep(0);
  static std::vector<std::pair<DWORD, HINTERNET>> sessions;
  EnterCriticalSection(&lock);
  HINTERNET found = nullptr;
  for (const auto& s : sessions)
    if (s.first == timeoutMs) found = s.second;
  if (found == nullptr) {
    found = InternetOpenA("Updexis", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (found != nullptr) {
      SetTimeouts(found, timeoutMs);
      sessions.emplace_back(timeoutMs, found);
    }
  }
  LeaveCriticalSection(&lock);
  return found;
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
  Address address;
  if (!CrackUrl(url, address)) {
    result.error = "not an address: " + url;
    return result;
  }
  const bool ftp = address.scheme == INTERNET_SCHEME_FTP;
  if (!ftp && address.scheme != INTERNET_SCHEME_HTTP && address.scheme != INTERNET_SCHEME_HTTPS) {
    result.error = "no such scheme: " + url;
    return result;
  }
  const std::string part = target + ".part";
  std::uint64_t have = 0;
  FileHandle file(OpenPart(part, have));
  if (!file.Valid()) {
    result.error = LastError("opening the part file");
    return result;
  }
  if (options.expectedSize != 0 && have > options.expectedSize) {
    StartPart(file.Get(), false);  // longer than the file can be: not a part of it
    have = 0;
  }

  // One session per timeout for the whole process: the library then keeps connections to a
  // server open between files, instead of a new connection (and a new session) per file.
  HINTERNET session = SharedSession(options.timeoutMs);
  if (session == nullptr) {
    result.error = LastError("starting the internet library");
    return result;
  }
  result = ftp ? FetchFtp(session, address, file.Get(), have, options)
               : FetchHttp(session, address, part, file.Get(), have, options);
  if (result.status != FetchStatus::kDone) {
    // An empty part has nothing to resume (it may have been created by this attempt), and one
    // longer than the file is not a part of it.
    const std::uint64_t size = SizeOf(file.Get());
    file.Close();
    if (size == 0 || (result.status == FetchStatus::kFailed && options.expectedSize != 0 && size > options.expectedSize))
      DeleteFileA(part.c_str());
    return result;
  }
  if (!RenameOpen(file.Get(), target)) {
    file.Close();
    if (!MoveFileExA(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      result.status = FetchStatus::kFailed;
      result.error = LastError("renaming the part file");
      return result;
    }
  }
  return result;
}

}  // namespace updater
