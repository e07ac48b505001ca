// The update server in force, read from the engine and handed to it as one record.
#pragma once

#include "engine/ServerChoice.h"

namespace engine {

// The engine's parameters in force (GetPatchParameter), each text within its bound; fallback's
// values where the engine gives none (no such operation: all of them).
ServerChoice ServerInForce(const ServerChoice& fallback = {});

// Makes choice the server in force (SetPatchParameter), its texts within their bounds; the
// engine's result, 0 without the operation.
int CommitServerChoice(const ServerChoice& choice);

}  // namespace engine
