// Reading the log of the fault proxy (tests/servers/fault-proxy.py), for the tests that fetch
// through it: <servers>\proxy\proxy.log, one line per request as it comes and as it ends, when
// its connection is held, and when its client stops reading:
//   <fault> <path> asked
//   <fault> <path> status=<code> sent=<bytes> end=<how>
//   <fault> <path> hold sent=<bytes>
//   <fault> <path> stuck sent=<bytes>
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

namespace fault_proxy {

// The most body bytes the proxy sent for one request of fault whose path holds `path`, counted
// once the request ended, was held or its client stopped reading; -1 when none got that far.
inline long long MostSent(const std::string& log, const std::string& fault, const std::string& path) {
  std::istringstream lines(log);
  long long most = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(fault + " ", 0) != 0) continue;
    const std::size_t blank = line.find(' ', fault.size() + 1);
    if (blank == std::string::npos || line.substr(fault.size() + 1, blank - fault.size() - 1).find(path) == std::string::npos)
      continue;
    const std::size_t at = line.find(" sent=");
    if (at == std::string::npos) continue;
    const long long sent = std::atoll(line.c_str() + at + 6);
    if (sent > most) most = sent;
  }
  return most;
}

// Whether the proxy holds (or held) a connection of fault open for a request whose path holds path.
inline bool Held(const std::string& log, const std::string& fault, const std::string& path) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(fault + " ", 0) == 0 && line.find(" hold ") != std::string::npos && line.find(path) != std::string::npos)
      return true;
  return false;
}

// The number of requests of fault whose path holds path.
inline int Asked(const std::string& log, const std::string& fault, const std::string& path) {
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const bool asked = line.size() > 6 && line.compare(line.size() - 6, 6, " asked") == 0;
    count += asked && line.rfind(fault + " ", 0) == 0 && line.find(path) != std::string::npos;
  }
  return count;
}

}  // namespace fault_proxy
