// What the recorder left under a base path, and whether a conversion wrote
// its MP3 in full.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

// The recording under this base path: "<base>.ogg" when it is there,
// otherwise the parts the recorder split it into ("<base>-01.ogg",
// "<base>-02.ogg", ... up to the first missing number), in order; empty when
// there is neither.
std::vector<std::string> RecordingParts(const std::string& base);

// The parts that the recorder's next split would reuse: every "<base>-NN.ogg"
// from 01 on, in order.
std::vector<std::string> LeftoverParts(const std::string& base);

// True when no part holds any sound (empty files, or headers only).
bool RecordingEmpty(const std::vector<std::string>& parts);

// The arguments of ffmpeg that convert these parts, whole and in order,
// into the converted file.
std::vector<std::string> ConversionArguments(const std::vector<std::string>& parts, const std::string& converted);

// What a file name held at one moment: nothing, or a file of this identity.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& other) const;
};
FileIdentity IdentityOf(const std::string& path);

// How far the MP3's decoded length may stand from the recording's.
inline constexpr double kShorterBy = 1152.0 / 44100;      // one frame
inline constexpr double kLongerBy = 3 * 1152.0 / 44100;  // encoder delay and padding, untrimmed

// True when the converted file is not what the name held before the
// conversion began and it decodes, to its end, to as long as the parts
// together last.
bool ConvertedInFull(const std::vector<std::string>& parts, const std::string& converted,
                     const FileIdentity& before);

// Length of a recording (WAV) in seconds, as the sound in the file after its
// header gives it, whatever the header's count says; negative when it cannot
// be read.
double RecordingSeconds(const std::string& file);

// Length of an MP3 as decoding its frames gives it, in seconds, whatever its
// header says; negative when it cannot be read.
double MP3Seconds(const std::string& file);
