// Real audio files for the tests of the stop and the playback window, and
// taking an outside program away.
#pragma once

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixture {

// Converts a recording to MP3 with the real ffmpeg, as the conversion does
// (no library needs to write MP3). info_header false leaves out the
// encoder's Info header, as a converter writing to a pipe does.
inline void ConvertWithFfmpeg(const std::string& wav, const std::string& path, bool info_header = true) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::execl("/usr/bin/ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", wav.c_str(), "-vn", "-ar",
            "44100", "-ac", "2", "-b:a", "192k", "-write_xing", info_header ? "1" : "0", "-f", "mp3", path.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  const bool made = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!made) throw std::runtime_error("ffmpeg could not make " + path);
}

// A 440 Hz tone in CD format (44100 Hz, two channels) of this length, as a
// WAV (what the recorder writes, whatever the name) or as an MP3 made of
// such a WAV by ConvertWithFfmpeg.
inline void WriteTone(const std::string& path, double seconds, bool mp3 = false, bool info_header = true) {
  const std::string wav = mp3 ? path + ".tone.wav" : path;
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
  if (!file) throw std::runtime_error("cannot write " + wav + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(seconds * info.samplerate);
  std::vector<short> samples(static_cast<size_t>(frames) * 2);
  for (sf_count_t i = 0; i < frames; ++i) {
    samples[2 * i] = samples[2 * i + 1] = static_cast<short>(8000 * std::sin(i * 2 * M_PI * 440 / info.samplerate));
  }
  sf_writef_short(file, samples.data(), frames);
  sf_close(file);
  if (!mp3) return;
  try {
    ConvertWithFfmpeg(wav, path, info_header);
  } catch (...) {
    ::unlink(wav.c_str());
    throw;
  }
  ::unlink(wav.c_str());
}

// A WAV of only its header, as a recorder that got no sound leaves it.
inline void WriteEmptyRecording(const std::string& path) { WriteTone(path, 0); }

// Sets a little-endian field of this width at this offset from the start
// of the WAV's chunk, and leaves the rest of the file as it is.
inline void SetChunkField(const std::string& path, const char* chunk_id, size_t offset, std::uint32_t value,
                          int width) {
  std::string data;
  {
    std::ifstream in(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t chunk = data.find(chunk_id);
  if (chunk == std::string::npos) throw std::runtime_error(std::string("no ") + chunk_id + " chunk in " + path);
  for (int i = 0; i < width; ++i) data[chunk + offset + i] = static_cast<char>(value >> (8 * i));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Sets the byte count in the WAV's data chunk header and leaves the sound
// as it is: a recorder killed leaves the count too large, a cut or faulty
// write can leave it smaller than what follows, or at nothing.
inline void ClaimDataBytes(const std::string& path, std::uint32_t bytes) { SetChunkField(path, "data", 4, bytes, 4); }

// Sets the block align in the WAV's format chunk, as a faulty write or
// another tool can leave it.
inline void ClaimBlockAlign(const std::string& path, std::uint16_t align) {
  SetChunkField(path, "fmt ", 8 + 12, align, 2);
}

// Cuts this many bytes off the end, as a full disk leaves a file.
inline void CutTail(const std::string& path, std::uintmax_t bytes) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytes);
}

// Bytes of one second of the converted MP3 (192 kbit/s).
inline constexpr std::uintmax_t kMP3Second = 192000 / 8;

// Dates the file back, as one left from an earlier recording.
inline void MakeOld(const std::string& path, std::chrono::hours age = std::chrono::hours(1)) {
  namespace fs = std::filesystem;
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Takes a program off PATH: its stub goes, and PATH is narrowed to the stub
// folder so that a copy installed on the machine is not found either. The
// stubs themselves need only basename from outside.
inline void TakeOffPath(const std::string& bin, const std::string& name) {
  ::unlink((bin + "/" + name).c_str());
  std::string basename_link = bin + "/basename";
  if (::access(basename_link.c_str(), X_OK) != 0) {
    if (::symlink("/usr/bin/basename", basename_link.c_str()) != 0) throw std::runtime_error("symlink failed");
  }
  ::setenv("PATH", bin.c_str(), 1);
}

// Puts a script in place of a stub.
inline void ReplaceProgram(const std::string& bin, const std::string& name, const std::string& script) {
  std::string path = bin + "/" + name;
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0 || ::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) {
    throw std::runtime_error("cannot write " + path);
  }
  ::close(fd);
}

// The program's standard input comes from /dev/null while this lives, so a
// real ffmpeg asking whether to overwrite gets no answer, as in a test run
// without a terminal.
class StdinFromNull {
 public:
  // The station's own standard input may be closed (no terminal at all).
  StdinFromNull() : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd > STDIN_FILENO) {
      ::dup2(null_fd, STDIN_FILENO);
      ::close(null_fd);
    }
  }
  ~StdinFromNull() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      ::close(STDIN_FILENO);
    }
  }
  StdinFromNull(const StdinFromNull&) = delete;
  StdinFromNull& operator=(const StdinFromNull&) = delete;

 private:
  int saved_;
};

}  // namespace fixture
