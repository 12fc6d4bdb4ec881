// The technician password that guards starting and stopping a recording.
#pragma once

#include <string>

// Compares the typed text with the technician password setting for exact
// equality, then wipes the typed text (it is empty on return).
bool CheckTechnicianPassword(std::string& typed);

// Reads the settings from another file; empty restores the system-wide one.
void SetSettingsPathForTesting(const std::string& path);
