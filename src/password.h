// The technician password that guards starting and stopping a recording.
#pragma once

#include <string>

// Compares the typed text with the technician password setting for exact
// equality, then wipes the typed text (it is empty on return). When the
// setting cannot be used no text passes, and `problem` (if given) gets the
// message for the operator; otherwise it is emptied.
bool CheckTechnicianPassword(std::string& typed, std::string* problem = nullptr);

// The message for the operator when the setting cannot be used, else empty.
std::string TechnicianPasswordSettingProblem();

// Reads the settings from another file; empty restores the system-wide one.
void SetSettingsPathForTesting(const std::string& path);
