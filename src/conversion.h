// Whether a conversion wrote its MP3 in full.
#pragma once

#include <time.h>

#include <string>

// The moment a conversion begins, on the clock that file times come from.
timespec ConversionBegins();

// True when the converted file was written after the conversion began and
// its audio lasts as long as the recording's, within a second.
bool ConvertedInFull(const std::string& recording, const std::string& converted, const timespec& began);

// Length of the audio in a file, in seconds; negative when it cannot be read.
double AudioSeconds(const std::string& file);
