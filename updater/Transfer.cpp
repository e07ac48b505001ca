#include "updater/Transfer.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/FileRename.h"
#include "framework/Handles.h"
#include "framework/InternetHandles.h"
#include "framework/Thread.h"
#include "updater/TransferParts.h"

namespace updater {

namespace {

using namespace transfer;

// Runs job on a runner and watches it: until it ends, the cancel flag is set, or no data came for
// the stall bound. The result of an attempt given up is the watcher's.
FetchResult RunWatched(const std::shared_ptr<Session>& session, const Job& job, HANDLE part, const FetchOptions& options,
                       std::shared_ptr<Attempt>& attempt) {
  FetchResult result;
  attempt = std::make_shared<Attempt>(part, options);
  Runner* runner = Runner::Take();
  if (runner == nullptr) {
    result.error = LastError("starting a thread for the transfer");
    return result;
  }
  runner->Start([session, job, attempt] {
    attempt->Finish(job.ftp ? FetchFtp(*session, *attempt, job) : FetchHttp(*session, *attempt, job));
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
  job.range = options.range && options.expectedSize != 0;
  job.rangeStart = options.rangeStart;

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
  // A range is of an object that never changes (its name is its hash): no validator to keep.
  if (job.have > 0 && !job.ftp && !job.range) job.tag = ReadSmallFile(tagFile);

  // A session of its own until the runner's last call (see Session): the runner's job holds it
  // too, so a runner left to end by itself keeps it from the next fetch.
  const std::shared_ptr<Session> session = TakeSession(options.timeoutMs);
  if (!session) {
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
  if (!framework::RenameOpenFile(file.Get(), target, true)) {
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
