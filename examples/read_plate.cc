// Prints the plates of one picture, with their readings, through TOpenALPR.
#include <cstdio>
#include <exception>
#include <memory>

#include <pelorin/openalpr.h>

int main(int argc, char** argv) {
  if (argc < 2) return std::fprintf(stderr, "usage: read_plate PICTURE [COUNTRY]\n"), 2;
  try {
    TOpenALPR alpr;  // loads libopenalpr.so
    // Empty paths: the configuration and data installed with the engine.
    if (!alpr.Initialize(argc > 2 ? argv[2] : "us", "", "")) return std::fprintf(stderr, "engine not loaded\n"), 1;
    alpr.SetTopN(3);
    std::unique_ptr<TOpenALPRResult> result = alpr.RecognizeFile(argv[1]);
    for (const TOpenALPRPlate& plate : result->Plates()) {
      std::printf("%s %.1f\n", plate.Plate.c_str(), plate.Confidence);
      for (const TOpenALPRPlateCandidate& reading : plate.Candidates())
        std::printf("  %s %.1f\n", reading.Plate().c_str(), reading.Confidence());
    }
    return result->Plates().empty() ? 1 : 0;
  } catch (const std::exception& e) {
    return std::fprintf(stderr, "%s\n", e.what()), 1;
  }
}
