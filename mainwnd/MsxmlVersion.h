// Which version of the XML parser component the machine offers, as a pure choice over
// "can this program identifier be created", so the rule is testable without COM.
#pragma once

#include <functional>
#include <string>

namespace msxml {

constexpr int kCandidateCount = 11;
// Probed in this order; a later success overrides an earlier one.
extern const float kCandidates[kCandidateCount];
constexpr float kRequiredVersion = 3.0f;
constexpr float kNoVersion = -1.0f;

// "Msxml2.DOMDocument.%1.1f" of the version, e.g. Msxml2.DOMDocument.2.6.
std::string ProgIdOf(float version);

// The highest candidate whose program identifier canCreate accepts, or kNoVersion.
float HighestVersion(const std::function<bool(const std::string& progId)>& canCreate);

// True when the player is to be told that the parser is missing or too old.
inline bool NeedsWarning(float version) { return version < kRequiredVersion; }

}  // namespace msxml
