/*
 * Builds a program identifier for each candidate version and keeps the last one the caller's check
 * accepts.
 */
#include "mainwnd/MsxmlVersion.h"

#include <cstdio>

namespace msxml {

const float kCandidates[kCandidateCount] = {1.0f, 2.0f, 2.5f, 2.6f, 3.0f, 4.0f,
                                            5.0f, 6.0f, 7.0f, 8.0f, 9.0f};

std::string ProgIdOf(float version) {
  char text[64];
  std::snprintf(text, sizeof(text), "Msxml2.DOMDocument.%1.1f", static_cast<double>(version));
  return text;
}

float HighestVersion(const std::function<bool(const std::string& progId)>& canCreate) {
  float result = kNoVersion;
  for (float candidate : kCandidates) {
    // No early exit, as the candidates rise: with 2.6 and 6.0 accepted, 2.6 is stored first and
    // 6.0 replaces it.
    if (canCreate(ProgIdOf(candidate))) result = candidate;
  }
  return result;
}

}  // namespace msxml
