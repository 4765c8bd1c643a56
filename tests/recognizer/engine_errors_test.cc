// How the engine answers what it cannot recognise: always the standard
// answer without plates, with an "error" member saying why, quickly, within
// its size limit for every kind of picture, and without printing a word.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <rapidjson/document.h>

#include "tests/support/crafted_jpeg.h"
#include "pelorin/engine_client.h"
#include "tests/support/read_text.h"

namespace {

namespace fs = std::filesystem;
using Engine = pelorin::EngineInstance;
using pelorin::EngineLibrary;
using pelorin::test_support::Bytes;

const std::string kConfig = std::string(ALPR_SAMPLE_DIR) + "/openalpr.conf";
const std::string kRuntime = std::string(ALPR_SAMPLE_DIR) + "/runtime_data";
// Both sides exceed 65535, the largest size a case here declares, so one region serves for every
// picture.
constexpr TAlprCRegionOfInterest kWhole{0, 0, 100000, 100000};

// The library is loaded on the first call and kept until the program ends, so the engines and
// answers of every test can hold on to this reference.
const EngineLibrary& Whitebox() {
  static EngineLibrary library(ALPR_WHITEBOX_ENGINE);
  return library;
}

// A grey picture with a pure-white box, which the stand-in pipeline reports.
cv::Mat Picture(cv::Size size = {320, 240}) {
  cv::Mat picture(size, CV_8UC1, cv::Scalar(100));
  // The box covers x 20..79 and y 20..49, so a picture must measure at least 80 x 50; OpenCV
  // throws when a rectangle leaves its matrix.
  picture(cv::Rect(20, 20, 60, 30)).setTo(255);
  return picture;
}

Bytes Encode(const char* extension, const cv::Mat& picture = Picture()) {
  Bytes bytes;
  cv::imencode(extension, picture, bytes);
  return bytes;
}

// The width starts at -1 because an error answer may carry 0: a reply that could not be read is
// then not taken for one.
struct Reply {
  int width = -1;
  size_t plates = 0;
  bool has_error = false;
  std::string error;
};

Reply Read(const pelorin::EngineResponse& answer) {
  rapidjson::Document document;
  const std::string text = answer.text();
  document.Parse(text.c_str());
  Reply reply;
  // RapidJSON asserts when a missing member is looked up with [], so the shape is checked first. A
  // failure is recorded and the default reply returned, which lets the calling test go on.
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("results")) {
    ADD_FAILURE() << "not a standard answer: " << text;
    return reply;
  }
  reply.width = document["img_width"].GetInt();
  reply.plates = document["results"].Size();
  reply.has_error = document.HasMember("error");
  if (reply.has_error) {
    EXPECT_TRUE(document["error"].IsString()) << text;
    // EXPECT_TRUE does not stop the function, and GetString on another type would assert, so the
    // type is asked again.
    if (document["error"].IsString()) reply.error = document["error"].GetString();
  }
  return reply;
}

// A configuration file of this test's own, removed at the end.
class ConfigFile {
 public:
  // The process id keeps test programs running side by side apart. Within one process every object
  // gets the same path, so only one may live at a time.
  explicit ConfigFile(const std::string& text)
      : path_(fs::temp_directory_path() / ("alpr_errors_" + std::to_string(::getpid()) + ".conf")) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before an
    // engine opens the path.
    std::ofstream(path_) << text;
  }
  ~ConfigFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

struct ErrorCase {
  const char* name;
  // A function rather than the bytes themselves: the picture is built when its test runs, not when
  // the table is registered. Only lambdas that capture nothing convert to this type.
  Bytes (*bytes)();
  const char* error;  // the start of the reason; nullptr: recognised, no error member
};

class EncodedErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(EncodedErrorTest, TheAnswerSaysWhy) {
  Engine engine(Whitebox(), "us", kConfig, kRuntime);
  const Bytes bytes = GetParam().bytes();
  const Reply reply = Read(engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWhole));
  // A picture that can be read must give its one white box and no error member at all, not merely
  // an empty one.
  if (GetParam().error == nullptr) {
    EXPECT_FALSE(reply.has_error) << reply.error;
    EXPECT_EQ(reply.plates, 1u);
    return;
  }
  EXPECT_EQ(reply.plates, 0u);
  EXPECT_EQ(reply.width, 0);
  // rfind with position 0 can match only at the start, so this asks whether the reason begins with
  // the expected words; details such as sizes may follow.
  EXPECT_EQ(reply.error.rfind(GetParam().error, 0), 0u) << reply.error;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EncodedErrorTest,
    testing::Values(
        ErrorCase{"Png", [] { return Encode(".png"); }, nullptr},
        ErrorCase{"Jpeg", [] { return Encode(".jpg"); }, nullptr},
        ErrorCase{"Text", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, "not a picture"},
        ErrorCase{"Tiff", [] { return Encode(".tiff"); }, "not a picture"},
        ErrorCase{"GiantPng",
                  [] {
                    Bytes bytes = Encode(".png");
                    // After the 8-byte signature, the chunk length and the type, the width fills
                    // bytes 16..19 and the height 20..23, high byte first. Their upper halves are
                    // already 0, so these four bytes make each 0x0000FFFF. The chunk's CRC is left
                    // as it was, yet the size must be the reason given.
                    bytes[18] = bytes[19] = bytes[22] = bytes[23] = 0xFF;  // IHDR: 65535 x 65535
                    return bytes;
                  },
                  "picture too large"},
        ErrorCase{"CutJpeg",
                  [] {
                    Bytes bytes = Encode(".jpg");
                    // The start still marks the bytes as a JPEG, but the end marker and the last
                    // of the picture data are gone.
                    bytes.resize(bytes.size() - 200);
                    return bytes;
                  },
                  "corrupt picture"},
        ErrorCase{"SmuggledFrameHeader",
                  [] {
                    // The calls work from the inside out: encode a progressive one-component JPEG,
                    // pass it through the 16000 x 16000 frame size, and only then through the
                    // second helper.
                    return pelorin::test_support::WithSmuggledFrameHeader(pelorin::test_support::WithFrameSize(
                        pelorin::test_support::EncodeJpeg({.components = 1, .progressive = true}), 16000, 16000));
                  },
                  "corrupt picture"},
        ErrorCase{"RepeatedScans",
                  [] {
                    // Each scan of a progressive JPEG can touch the whole picture again, so many
                    // scans cost far more time than their bytes suggest.
                    return pelorin::test_support::WithFirstScanRepeated(
                        pelorin::test_support::EncodeJpeg({.width = 256, .height = 256, .progressive = true}), 300);
                  },
                  "corrupt picture"}),
    [](const testing::TestParamInfo<ErrorCase>& row) { return row.param.name; });

TEST(EngineErrorTest, AnInstanceThatIsNotLoadedSaysSo) {
  const cv::Mat picture = Picture();
  Engine unknown_country(Whitebox(), "xx", kConfig, kRuntime);
  Reply reply = Read(unknown_country.RecognizeRaw(picture.data, 1, picture.cols, picture.rows));
  EXPECT_EQ(reply.plates, 0u);
  // Unlike a picture that is refused, one given to an unloaded instance is still answered with its
  // own size.
  EXPECT_EQ(reply.width, 320);
  EXPECT_EQ(reply.error, "engine not loaded");

  const pelorin::EngineEntryPoints& api = Whitebox().entry_points();
  // EngineInstance always passes its own handle, so the null handle goes straight to the C
  // function.
  pelorin::EngineResponse answer(Whitebox(), api.recognize_rawimage(nullptr, picture.data, 1, 320, 240, kWhole));
  EXPECT_EQ(Read(answer).error, "engine not loaded");
}

TEST(EngineErrorTest, AnInvalidPixelBufferSaysSo) {
  Engine engine(Whitebox(), "us", kConfig, kRuntime);
  const cv::Mat picture = Picture();
  // The buffer holds 320 x 240 = 76800 bytes, and two bytes per pixel would need 153600. The
  // engine must therefore refuse the format before it touches the pixels.
  const Reply reply = Read(engine.RecognizeRaw(picture.data, 2, picture.cols, picture.rows));
  EXPECT_EQ(reply.plates, 0u);
  EXPECT_EQ(reply.error.rfind("not a picture", 0), 0u) << reply.error;
}

// Raw pictures and masks obey the limit that encoded pictures do.
TEST(EngineErrorTest, RawPicturesAndMasksBeyondTheLimitAreRefused) {
  // Declared before the engine, so the file is removed only after the engine is gone.
  const ConfigFile config("max_image_megapixels = 1\n");
  Engine engine(Whitebox(), "us", config.path(), kRuntime);
  ASSERT_TRUE(engine.IsLoaded());
  // 1000 x 1000 is exactly the limit of 1000000 pixels and still allowed; one more column makes
  // 1001000 and is refused.
  const cv::Mat within = Picture({1000, 1000});
  const cv::Mat beyond = Picture({1001, 1000});
  EXPECT_EQ(Read(engine.RecognizeRaw(within.data, 1, within.cols, within.rows)).plates, 1u);
  const Reply reply = Read(engine.RecognizeRaw(beyond.data, 1, beyond.cols, beyond.rows));
  EXPECT_EQ(reply.plates, 0u);
  EXPECT_EQ(reply.width, 0);
  EXPECT_EQ(reply.error, "picture too large: 1001 x 1000 pixels, more than 1000000");

  // A dark mask beyond the limit is not taken: the plate is still found.
  const cv::Mat dark(1000, 1001, CV_8UC1, cv::Scalar(0));
  // A mask of zeros would hide the whole picture if it were taken, so a plate that is still found
  // shows it was dropped.
  engine.SetMask(dark.data, 1, dark.cols, dark.rows);
  EXPECT_EQ(Read(engine.RecognizeRaw(within.data, 1, within.cols, within.rows)).plates, 1u);
  // One within the limit is.
  engine.SetMask(dark.data, 1, 1000, 1000);
  // The 1001-column buffer was handed over as 1000 columns. Every byte is 0, so it does not matter
  // that the rows then begin elsewhere.
  EXPECT_EQ(Read(engine.RecognizeRaw(within.data, 1, within.cols, within.rows)).plates, 0u);
}

// A PNG chunk with its CRC.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  // PNG numbers have the high byte first: 13 becomes 00 00 00 0D.
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
  };
  // The length counts the data alone, without the type or the CRC.
  put32(static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so its range starts here.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The checksum is computed before put32 appends anything, so its own bytes are not part of it.
  put32(static_cast<uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An 8-bit palette PNG of 4x4 pixels whose palette chunk is missing.
Bytes PaletteFreePalettePng() {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Width 4, height 4, 8 bits per sample, colour type 3 (palette), then the only compression and
  // filter methods and no interlacing.
  PutChunk(out, "IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 3, 0, 0, 0});
  Bytes rows(4 * 5, 0);  // each row: filter 0, four indices 0
  Bytes packed(compressBound(static_cast<uLong>(rows.size())));
  // Holds the room available on the way in and the bytes used on the way out, which is why the
  // buffer is trimmed afterwards.
  uLongf packed_size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(packed_size);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

// An 8-bit BMP of 4x4 pixels whose header counts 1000 palette colours, all
// of them in the file.
Bytes ThousandColourBmp() {
  Bytes out;
  // BMP numbers have the low byte first: 1000 in four bytes is E8 03 00 00.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  // File header, info header and four bytes per colour: the pixels begin at 14 + 40 + 4000 = 4054,
  // and the file is 4070 bytes long.
  const uint32_t offset = 14 + 40 + 1000 * 4;
  out = {'B', 'M'};
  put(offset + 16, 4);
  put(0, 4);
  put(offset, 4);
  put(40, 4);
  put(4, 4);
  put(4, 4);
  put(1, 2);
  put(8, 2);
  put(0, 4);
  put(16, 4);
  put(2835, 4);
  put(2835, 4);
  // The colour count. Pixels of 8 bits can reach only 256 entries, so 1000 overfills a table made
  // for that depth.
  put(1000, 4);
  put(0, 4);
  for (int i = 0; i < 1000; ++i) put(static_cast<uint32_t>(i * 0x010101), 4);
  // A row of four one-byte pixels is already a multiple of four bytes, so no padding is needed.
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<unsigned char>(i));
  return out;
}

TEST(EngineErrorTest, DamagedPicturesPrintNothing) {
  Engine engine(Whitebox(), "us", kConfig, kRuntime);
  for (const Bytes& bytes : {PaletteFreePalettePng(), ThousandColourBmp()}) {
    // GoogleTest redirects the file descriptors, so text printed by the C picture libraries is
    // caught as well.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const pelorin::EngineResponse answer = engine.RecognizeEncoded(bytes.data(), static_cast<int64_t>(bytes.size()), kWhole);
    // Both captures end before the first expectation, or a failure message would vanish into them.
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    const Reply reply = Read(answer);
    EXPECT_EQ(reply.plates, 0u);
    EXPECT_TRUE(reply.has_error);
  }
}

// The real engine, told to read with Tesseract from a folder without its
// language data, is not loaded, and says nothing about it.
TEST(EngineErrorTest, MissingOcrDataPrintsNothing) {
  static EngineLibrary real(ALPR_REAL_ENGINE);
  const fs::path empty = fs::temp_directory_path() / ("alpr_no_tessdata_" + std::to_string(::getpid()));
  // The folder exists but is empty, so it is the language data that is missing and not the path.
  fs::create_directories(empty);
  std::string settings = pelorin::test_support::ReadText(kConfig);
  // The leading newline keeps the first added setting on a line of its own even if the sample file
  // does not end with one.
  const ConfigFile config(settings + "\nocr_engine = tesseract\nocr_tessdata_dir = " + empty.string() + "\n");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  bool loaded = false;
  {
    // The inner block destroys the engine while the capture still runs, so its cleanup must be
    // silent too.
    Engine engine(real, "us", config.path(), kRuntime);
    loaded = engine.IsLoaded();
  }
  const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  fs::remove_all(empty);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(printed, "");
}

}  // namespace
