#include "conversion.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>

namespace {

// libsndfile, and the codec libraries it brings along, are needed only once
// a recording has stopped; loaded then, they cost nothing at every start.
struct SoundFiles {
  decltype(&sf_open) open = nullptr;
  decltype(&sf_close) close = nullptr;
};

const SoundFiles* SoundFileLibrary() {
  static const SoundFiles library = [] {
    SoundFiles found;
    void* handle = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return found;
    found.open = reinterpret_cast<decltype(&sf_open)>(dlsym(handle, "sf_open"));
    found.close = reinterpret_cast<decltype(&sf_close)>(dlsym(handle, "sf_close"));
    if (!found.open || !found.close) found = {};
    return found;
  }();
  return library.open ? &library : nullptr;
}

}  // namespace

double AudioSeconds(const std::string& file) {
  // Without the library no length can be read, so no conversion counts as
  // complete and the recording is kept.
  const SoundFiles* sound = SoundFileLibrary();
  if (!sound) return -1;
  SF_INFO info{};
  SNDFILE* sf = sound->open(file.c_str(), SFM_READ, &info);
  if (!sf) return -1;
  double seconds = info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : -1;
  sound->close(sf);
  return seconds;
}

timespec ConversionBegins() {
  // File times are stamped from the kernel's coarse clock, which can lag the
  // fine one by several milliseconds: read with the fine one, an MP3 finished
  // just after this moment could look older than it.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool ConvertedInFull(const std::string& recording, const std::string& converted, const timespec& began) {
  struct stat st {};
  if (stat(converted.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A file left from an earlier recording of the same name is older.
  if (st.st_mtim.tv_sec < began.tv_sec ||
      (st.st_mtim.tv_sec == began.tv_sec && st.st_mtim.tv_nsec < began.tv_nsec)) {
    return false;
  }
  double source = AudioSeconds(recording);
  double result = AudioSeconds(converted);
  if (source < 0 || result < 0) return false;
  return std::fabs(source - result) <= 1.0;
}
