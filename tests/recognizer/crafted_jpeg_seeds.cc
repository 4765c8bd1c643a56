// Writes small copies of the crafted JPEG files (crafted_jpeg.h) into a
// folder, as seeds for the fuzzers of the engine and of the header reader:
//   crafted_jpeg_seeds <folder>
// The seeds in tests/fuzz_corpus were made with it.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/crafted_jpeg.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  using namespace pelorin::test_support;
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"smuggled_progressive_grey.jpg",
       WithSmuggledFrameHeader(WithFrameSize(EncodeJpeg({.width = 16, .height = 16, .progressive = true}), 16000,
                                             16000))},
      {"smuggled_progressive_cmyk.jpg",
       WithSmuggledFrameHeader(WithFrameSize(
           EncodeJpeg({.width = 16, .height = 16, .components = 4, .progressive = true}), 30000, 4000))},
      {"frame_beyond_its_data.jpg",
       WithFrameSize(EncodeJpeg({.width = 16, .height = 16, .progressive = true}), 8000, 8000)},
      {"scan_repeated.jpg", WithFirstScanRepeated(EncodeJpeg({.width = 16, .height = 16, .progressive = true}), 40)},
      {"one_scan_per_coefficient.jpg", EncodeJpeg({.width = 16, .height = 16, .scans = OneCoefficientPerScan()})},
      {"cmyk.jpg", EncodeJpeg({.width = 24, .height = 16, .components = 4})},
  };
  for (const auto& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
