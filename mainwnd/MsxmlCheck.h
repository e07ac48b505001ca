// The main window's start-up check for the XML parser component the game needs.
#pragma once

// Highest creatable version of the parser's DOM document, or -1.0 when none can be created.
float GetMsxmlVersion();

// Warns the player (one OK message box) when GetMsxmlVersion() is below 3.0.
void CheckMsxmlVersion();

// The warning for a version found: a box only below 3.0 (and for -1.0, none found).
void WarnIfMsxmlTooOld(float version);
