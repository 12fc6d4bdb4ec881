#include "conversion.h"

#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// libsndfile and libmpg123 are needed only once a recording has stopped;
// loaded then, they cost nothing at every start.
void* Symbol(void* handle, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (void* found = dlsym(handle, name)) return found;
  }
  return nullptr;
}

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

// The calls as every libmpg123 since 1.0 has them under these names (the
// header renames some of them to newer variants).
struct Decoder {
  int (*init)() = nullptr;
  mpg123_handle* (*create)(const char*, int*) = nullptr;
  void (*destroy)(mpg123_handle*) = nullptr;
  int (*param)(mpg123_handle*, enum mpg123_parms, long, double) = nullptr;
  int (*reader)(mpg123_handle*, ssize_t (*)(void*, void*, size_t), off_t (*)(void*, off_t, int),
                void (*)(void*)) = nullptr;
  int (*open)(mpg123_handle*, void*) = nullptr;
  int (*close)(mpg123_handle*) = nullptr;
  int (*scan)(mpg123_handle*) = nullptr;
  off_t (*length)(mpg123_handle*) = nullptr;
  int (*format)(mpg123_handle*, long*, int*, int*) = nullptr;
  int (*state)(mpg123_handle*, enum mpg123_state, long*, double*) = nullptr;  // since 1.23
};

const Decoder* DecoderLibrary() {
  static const Decoder library = [] {
    Decoder d;
    void* handle = dlopen("libmpg123.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return d;
    d.init = reinterpret_cast<int (*)()>(Symbol(handle, {"mpg123_init"}));
    d.create = reinterpret_cast<decltype(d.create)>(Symbol(handle, {"mpg123_new"}));
    d.destroy = reinterpret_cast<decltype(d.destroy)>(Symbol(handle, {"mpg123_delete"}));
    d.param = reinterpret_cast<decltype(d.param)>(Symbol(handle, {"mpg123_param"}));
    d.reader = reinterpret_cast<decltype(d.reader)>(
        Symbol(handle, {"mpg123_replace_reader_handle", "mpg123_replace_reader_handle_64"}));
    d.open = reinterpret_cast<decltype(d.open)>(Symbol(handle, {"mpg123_open_handle", "mpg123_open_handle_64"}));
    d.close = reinterpret_cast<decltype(d.close)>(Symbol(handle, {"mpg123_close"}));
    d.scan = reinterpret_cast<decltype(d.scan)>(Symbol(handle, {"mpg123_scan"}));
    d.length = reinterpret_cast<decltype(d.length)>(Symbol(handle, {"mpg123_length", "mpg123_length_64"}));
    d.format = reinterpret_cast<decltype(d.format)>(Symbol(handle, {"mpg123_getformat"}));
    d.state = reinterpret_cast<decltype(d.state)>(Symbol(handle, {"mpg123_getstate"}));
    if (!d.init || !d.create || !d.destroy || !d.param || !d.reader || !d.open || !d.close || !d.scan || !d.length ||
        !d.format || !d.state || d.init() != MPG123_OK) {
      d = {};
    }
    return d;
  }();
  return library.open ? &library : nullptr;
}

// The decoder reads each frame's header and body apiece: through its own
// reads that is two system calls a frame, a quarter of a million for an
// hour. A buffered stream takes them in large blocks.
ssize_t ReadStream(void* stream, void* buffer, size_t bytes) {
  const size_t got = std::fread(buffer, 1, bytes, static_cast<FILE*>(stream));
  return got == 0 && std::ferror(static_cast<FILE*>(stream)) ? -1 : static_cast<ssize_t>(got);
}

off_t SeekStream(void* stream, off_t offset, int whence) {
  if (fseeko(static_cast<FILE*>(stream), offset, whence) != 0) return -1;
  return ftello(static_cast<FILE*>(stream));
}

std::string PartName(const std::string& base, int number) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "-%02d.ogg", number);
  return base + suffix;
}

bool IsFile(const std::string& path, off_t* size = nullptr) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// The whole frames of sound in a WAV after its data chunk's header, up to
// the end of the file; negative when it has no format and data chunk. The
// chunk's own byte count is not trusted: a recorder killed leaves it too
// large, and a cut or faulty write can leave it too small, or at nothing.
// A frame is the channels' whole bytes per sample, as ffmpeg reads it; a
// header whose block align says otherwise gives no length at all, since
// the two would count different lengths of sound.
off_t FramesPresent(const std::string& file) {
  FILE* stream = std::fopen(file.c_str(), "rbe");
  if (!stream) return -1;
  off_t frames = -1;
  struct stat st {};
  unsigned char riff[12];
  if (fstat(fileno(stream), &st) == 0 && std::fread(riff, 1, sizeof riff, stream) == sizeof riff &&
      std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0) {
    unsigned block = 0;  // bytes per frame, from the format chunk
    unsigned char chunk[8];
    while (std::fread(chunk, 1, sizeof chunk, stream) == sizeof chunk) {
      const uint32_t length = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<uint32_t>(chunk[7]) << 24;
      if (std::memcmp(chunk, "data", 4) == 0) {
        if (block > 0) frames = (st.st_size - ftello(stream)) / block;
        break;
      }
      off_t skip = static_cast<off_t>(length) + (length & 1);  // chunks are padded to even sizes
      if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
        unsigned char format[16];
        if (std::fread(format, 1, sizeof format, stream) != sizeof format) break;
        const unsigned channels = format[2] | format[3] << 8;
        const unsigned align = format[12] | format[13] << 8;
        const unsigned bits = format[14] | format[15] << 8;
        block = align == channels * ((bits + 7) / 8) ? align : 0;
        skip -= sizeof format;
      }
      if (fseeko(stream, skip, SEEK_CUR) != 0) break;
    }
  }
  std::fclose(stream);
  return frames;
}

}  // namespace

std::vector<std::string> LeftoverParts(const std::string& base) {
  std::vector<std::string> parts;
  for (int n = 1; IsFile(PartName(base, n)); ++n) parts.push_back(PartName(base, n));
  return parts;
}

std::vector<std::string> RecordingParts(const std::string& base) {
  // The recorder renames the file to "-01" when it begins the second part.
  if (IsFile(base + ".ogg")) return {base + ".ogg"};
  return LeftoverParts(base);
}

bool RecordingEmpty(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    off_t size = 0;
    if (IsFile(part, &size) && size > 0 && RecordingSeconds(part) != 0) return false;
  }
  return true;
}

std::vector<std::string> ConversionArguments(const std::vector<std::string>& parts, const std::string& converted) {
  std::vector<std::string> args;
  for (const auto& part : parts) {
    args.push_back("-i");
    args.push_back(part);
  }
  if (parts.size() > 1) {
    // The concat filter takes the inputs as they are given: no list file,
    // so no name is ever parsed.
    std::string graph;
    for (size_t i = 0; i < parts.size(); ++i) graph += "[" + std::to_string(i) + ":a]";
    graph += "concat=n=" + std::to_string(parts.size()) + ":v=0:a=1";
    args.push_back("-filter_complex");
    args.push_back(graph);
  }
  for (const char* a : {"-vn", "-ar", "44100", "-ac", "2", "-b:a", "192k"}) args.push_back(a);
  args.push_back(converted);
  return args;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  if (exists != other.exists) return false;
  if (!exists) return true;
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  return id;
}

double RecordingSeconds(const std::string& file) {
  // Without the library no length can be read, so no conversion counts as
  // complete and the recording is kept.
  const SoundFiles* sound = SoundFileLibrary();
  if (!sound) return -1;
  SF_INFO info{};
  SNDFILE* sf = sound->open(file.c_str(), SFM_READ, &info);
  if (!sf) return -1;
  sound->close(sf);
  const off_t frames = FramesPresent(file);
  return info.samplerate > 0 && frames >= 0 ? static_cast<double>(frames) / info.samplerate : -1;
}

double MP3Seconds(const std::string& file) {
  const Decoder* mp3 = DecoderLibrary();
  if (!mp3 || !IsFile(file)) return -1;
  FILE* stream = std::fopen(file.c_str(), "rbe");
  if (!stream) return -1;
  std::setvbuf(stream, nullptr, _IOFBF, 1 << 20);
  mpg123_handle* handle = mp3->create(nullptr, nullptr);
  if (!handle) {
    std::fclose(stream);
    return -1;
  }
  double seconds = -1;
  long rate = 0;
  int channels = 0, encoding = 0;
  // The encoder writes its Info header, with the length of the whole
  // stream, before the stream: a file cut short still claims it. The scan
  // parses every frame to the end and counts those really there. Where the
  // header is there, the two must agree to the sample (the scan drops the
  // encoder's trim of delay and padding when the frames fall short);
  // without it the scan's count, untrimmed, is all there is.
  mp3->param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  if (mp3->reader(handle, ReadStream, SeekStream, nullptr) == MPG123_OK && mp3->open(handle, stream) == MPG123_OK) {
    long delay = -1;
    if (mp3->format(handle, &rate, &channels, &encoding) == MPG123_OK && rate > 0 &&
        mp3->state(handle, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK) {
      const off_t claimed = delay >= 0 ? mp3->length(handle) : -1;
      if (mp3->scan(handle) == MPG123_OK) {
        const off_t samples = mp3->length(handle);
        if (samples >= 0 && (claimed < 0 || samples == claimed)) seconds = static_cast<double>(samples) / rate;
      }
    }
    mp3->close(handle);
  }
  mp3->destroy(handle);
  std::fclose(stream);
  return seconds;
}

bool ConvertedInFull(const std::vector<std::string>& parts, const std::string& converted,
                     const FileIdentity& before) {
  if (parts.empty() || !IsFile(converted)) return false;
  // Still the very file the name held before: this conversion wrote nothing.
  // Compared by identity, not by time, so whole-second file times count too.
  if (IdentityOf(converted) == before) return false;
  double source = 0;
  for (const auto& part : parts) {
    const double seconds = RecordingSeconds(part);
    if (seconds < 0) return false;
    source += seconds;
  }
  const double result = MP3Seconds(converted);
  if (result < 0) return false;
  return result >= source - kShorterBy && result <= source + kLongerBy;
}
