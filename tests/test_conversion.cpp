// What the recorder left and whether a conversion wrote its MP3 in full, on
// real files and without windows: the lengths of recordings and MP3s, the
// completeness check, and the parts of a split recording.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "conversion.h"
#include "files.h"
#include "recording_files.h"

using namespace fixture;

class ConversionCheck : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("conversion"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

// Raises the frame count of the MP3's Info header by this many frames.
void ClaimMoreFrames(const std::string& path, uint32_t extra) {
  std::string data = ReadFile(path);
  size_t tag = data.find("Info");
  if (tag == std::string::npos) tag = data.find("Xing");
  ASSERT_NE(tag, std::string::npos);
  ASSERT_TRUE(data[tag + 7] & 1) << "no frame count";
  uint32_t frames = 0;
  for (int i = 0; i < 4; ++i) frames = frames << 8 | static_cast<unsigned char>(data[tag + 8 + i]);
  frames += extra;
  for (int i = 0; i < 4; ++i) data[tag + 8 + i] = static_cast<char>(frames >> (8 * (3 - i)));
  WriteFile(path, data);
}

TEST_F(ConversionCheck, LengthsOfFilesAsTheyComeOrNot) {
  WriteTone(dir + "/full.ogg", 3);
  // A recorder stopped hard leaves its header claiming more than was written.
  WriteTone(dir + "/open.ogg", 3);
  ClaimDataBytes(dir + "/open.ogg", 0x7ffffff0);
  // A cut or faulty write can leave it claiming less, or nothing.
  WriteTone(dir + "/under.ogg", 3);
  ClaimDataBytes(dir + "/under.ogg", 44100 * 4);
  WriteTone(dir + "/zero.ogg", 3);
  ClaimDataBytes(dir + "/zero.ogg", 0);
  WriteEmptyRecording(dir + "/header.ogg");
  WriteFile(dir + "/part-frame.ogg", ReadFile(dir + "/header.ogg") + "\1\2\3");  // less than one frame
  WriteTone(dir + "/full.mp3", 7.3, true);
  WriteTone(dir + "/bare.mp3", 3, true, false);  // no Info header: untrimmed
  WriteTone(dir + "/claims.mp3", 3, true);
  ClaimMoreFrames(dir + "/claims.mp3", 40);
  for (std::uintmax_t cut : {std::uintmax_t{300}, std::uintmax_t{1000}, 2 * kMP3Second}) {
    WriteTone(dir + "/cut" + std::to_string(cut) + ".mp3", 3, true);
    CutTail(dir + "/cut" + std::to_string(cut) + ".mp3", cut);
  }
  WriteFile(dir + "/text.mp3", "not audio\n");
  WriteFile(dir + "/empty.mp3", "");
  std::filesystem::create_directory(dir + "/folder.mp3");

  EXPECT_NEAR(RecordingSeconds(dir + "/full.ogg"), 3, 0.001);
  EXPECT_NEAR(RecordingSeconds(dir + "/open.ogg"), 3, 0.001);
  EXPECT_NEAR(RecordingSeconds(dir + "/under.ogg"), 3, 0.001) << "the sound there counts, not the header";
  EXPECT_NEAR(RecordingSeconds(dir + "/zero.ogg"), 3, 0.001);
  EXPECT_EQ(RecordingSeconds(dir + "/header.ogg"), 0);
  EXPECT_EQ(RecordingSeconds(dir + "/part-frame.ogg"), 0) << "whole frames only";
  EXPECT_TRUE(RecordingEmpty({dir + "/header.ogg", dir + "/part-frame.ogg"}));
  EXPECT_FALSE(RecordingEmpty({dir + "/header.ogg", dir + "/zero.ogg"})) << "sound after a header that claims none";
  EXPECT_DOUBLE_EQ(MP3Seconds(dir + "/full.mp3"), 7.3) << "the encoder's trim gives the samples exactly";
  EXPECT_GE(MP3Seconds(dir + "/bare.mp3"), 3);
  EXPECT_LE(MP3Seconds(dir + "/bare.mp3"), 3 + kLongerBy);
  for (const char* bad : {"/claims.mp3", "/cut300.mp3", "/cut1000.mp3", "/cut48000.mp3", "/text.mp3", "/empty.mp3",
                          "/folder.mp3", "/missing.mp3", "/full.ogg"}) {
    EXPECT_LT(MP3Seconds(dir + bad), 0) << bad;
  }
}

TEST_F(ConversionCheck, ConvertedInFullNeedsBothReadableAndAlike) {
  const FileIdentity none;
  WriteTone(dir + "/rec.ogg", 3);
  WriteTone(dir + "/a.ogg", 2);
  WriteTone(dir + "/b.ogg", 1);
  WriteTone(dir + "/same.mp3", 3, true);
  WriteTone(dir + "/bare.mp3", 3, true, false);
  WriteTone(dir + "/short.mp3", 2.95, true);  // two frames short
  WriteTone(dir + "/long.mp3", 3.1, true);
  WriteFile(dir + "/text.ogg", "not audio\n");
  std::filesystem::create_directory(dir + "/folder.mp3");
  const std::vector<std::string> rec = {dir + "/rec.ogg"}, split = {dir + "/a.ogg", dir + "/b.ogg"};

  EXPECT_TRUE(ConvertedInFull(rec, dir + "/same.mp3", none));
  EXPECT_TRUE(ConvertedInFull(split, dir + "/same.mp3", none)) << "parts count together";
  EXPECT_TRUE(ConvertedInFull(rec, dir + "/bare.mp3", none));
  EXPECT_FALSE(ConvertedInFull({dir + "/a.ogg"}, dir + "/same.mp3", none));
  // A header that claims two of the three seconds there: an MP3 of its
  // length is short.
  WriteTone(dir + "/under.ogg", 3);
  ClaimDataBytes(dir + "/under.ogg", 2 * 44100 * 4);
  WriteTone(dir + "/two.mp3", 2, true);
  EXPECT_FALSE(ConvertedInFull({dir + "/under.ogg"}, dir + "/two.mp3", none));
  EXPECT_TRUE(ConvertedInFull({dir + "/under.ogg"}, dir + "/same.mp3", none));
  EXPECT_FALSE(ConvertedInFull(rec, dir + "/short.mp3", none));
  EXPECT_FALSE(ConvertedInFull(rec, dir + "/long.mp3", none));
  EXPECT_FALSE(ConvertedInFull({dir + "/text.ogg"}, dir + "/same.mp3", none)) << "recording unreadable";
  EXPECT_FALSE(ConvertedInFull({dir + "/rec.ogg", dir + "/text.ogg"}, dir + "/same.mp3", none));
  EXPECT_FALSE(ConvertedInFull({}, dir + "/same.mp3", none));
  EXPECT_FALSE(ConvertedInFull(rec, dir + "/folder.mp3", none));
  EXPECT_FALSE(ConvertedInFull(rec, dir + "/missing.mp3", none));
}

// ffmpeg takes a frame as the channels' bytes per sample and stops at the
// header's count: where the header's block align says otherwise, the
// length is unknown, so the MP3 that ffmpeg makes of it never counts as
// complete and the recording stays.
TEST_F(ConversionCheck, AHeaderWhoseBlockAlignIsWrongGivesNoLength) {
  const FileIdentity none;
  const std::uint32_t all = 3 * 44100 * 4;  // 16-bit stereo: four bytes a frame
  const struct {
    const char* what;
    std::uint16_t align;
    std::uint32_t data_bytes;
    double mp3_seconds;  // what ffmpeg makes of it
    bool known;
  } rows[] = {
      {"honest", 4, all, 3, true},
      {"doubled block align, a count of half the bytes", 8, all / 2, 1.5, false},
      {"no block align", 0, all, 3, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string rec = dir + "/" + std::to_string(row.align) + ".ogg", mp3 = rec + ".mp3";
    WriteTone(rec, 3);
    ClaimBlockAlign(rec, row.align);
    ClaimDataBytes(rec, row.data_bytes);
    ConvertWithFfmpeg(rec, mp3);
    EXPECT_NEAR(MP3Seconds(mp3), row.mp3_seconds, 0.1);
    if (row.known) {
      EXPECT_NEAR(RecordingSeconds(rec), 3, 0.001);
    } else {
      EXPECT_LT(RecordingSeconds(rec), 0);
    }
    EXPECT_FALSE(RecordingEmpty({rec})) << "converted, not called empty";
    EXPECT_EQ(ConvertedInFull({rec}, mp3, none), row.known);
  }
}

// What the MP3's name held before the conversion decides whether it was
// written, not its time: a whole-second file time in the second the
// conversion began counts, an untouched earlier file does not.
TEST_F(ConversionCheck, WrittenIsJudgedByIdentityNotTime) {
  const std::vector<std::string> rec = {dir + "/rec.ogg"};
  WriteTone(dir + "/rec.ogg", 3);
  WriteTone(dir + "/ready.mp3", 3, true);

  timespec now{};
  do clock_gettime(CLOCK_REALTIME, &now);
  while (now.tv_nsec < 1000000);  // within a second, after its start
  const std::string converted = dir + "/out.mp3";
  const FileIdentity before = IdentityOf(converted);
  EXPECT_FALSE(before.exists);
  std::filesystem::copy_file(dir + "/ready.mp3", converted);
  const timespec whole[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, converted.c_str(), whole, 0), 0);
  EXPECT_TRUE(ConvertedInFull(rec, converted, before)) << "written within the second, kept in whole seconds";

  const FileIdentity earlier = IdentityOf(converted);
  EXPECT_FALSE(ConvertedInFull(rec, converted, earlier)) << "the earlier file, untouched";
}

TEST_F(ConversionCheck, PartsAreFoundInTheirNumbersOrder) {
  const std::string base = dir + "/group 1";
  EXPECT_EQ(RecordingParts(base), std::vector<std::string>{});
  std::vector<std::string> parts;
  for (int n = 1; n <= 12; ++n) {
    parts.push_back(base + (n < 10 ? "-0" : "-") + std::to_string(n) + ".ogg");
    WriteFile(parts.back(), "");
  }
  WriteFile(base + "-14.ogg", "");  // beyond a gap: not this recording's
  EXPECT_EQ(RecordingParts(base), parts);
  EXPECT_EQ(LeftoverParts(base), parts);
  WriteFile(base + ".ogg", "");
  EXPECT_EQ(RecordingParts(base), std::vector<std::string>{base + ".ogg"}) << "not split";
  EXPECT_EQ(LeftoverParts(base), parts);
}
