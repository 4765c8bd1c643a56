#include "recognizer/read/confidence_map.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "recognizer/read/country_data.h"

namespace pelorin::recognizer {
namespace {

namespace fs = std::filesystem;

TEST(ConfidenceMapTest, RefusesWhatIsNoRisingMap) {
  for (const char* text : {"90", "90:", ":90", "90:85:80", "90;85", "90:85,97:90", "97:90 90:85", "90:85 97:80",
                           "90:85 90:88", "-1:5", "50:101", "100:100", "99:100", "nan:5", "9e9:5", "90:85x"}) {
    EXPECT_FALSE(ConfidenceMap::Parse(text).has_value()) << text;
  }
}

TEST(ConfidenceMapTest, MapsLinearlyBetweenItsPointsAndKeepsTheEnds) {
  std::optional<ConfidenceMap> map = ConfidenceMap::Parse("  80:60\t95:90 ");
  ASSERT_TRUE(map.has_value());
  struct Case {
    float raw, reported;
  } cases[] = {{0, 0}, {40, 30}, {80, 60}, {87.5f, 75}, {95, 90}, {97.5f, 95}, {100, 100}, {-3, 0}, {120, 100}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(map->Apply(c.raw), c.reported) << c.raw;
  for (const char* identity : {"", "   "}) {
    std::optional<ConfidenceMap> same = ConfidenceMap::Parse(identity);
    ASSERT_TRUE(same.has_value());
    EXPECT_FLOAT_EQ(same->Apply(91.5f), 91.5f);
  }
  EXPECT_FLOAT_EQ(ConfidenceMap().Apply(91.5f), 91.5f);
}

TEST(ConfidenceMapTest, CountryFileCarriesItsMap) {
  const fs::path dir = fs::temp_directory_path() / ("confidence_map_" + std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  fs::create_directories(dir / "countries" / "zz");
  const std::string geometry = "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\n";
  std::string error;
  std::ofstream(dir / "countries" / "zz" / "plate.conf") << geometry << "confidence_map = 90:80\n";
  std::optional<CountryData> data = LoadCountryData(dir.string(), "zz", &error);
  ASSERT_TRUE(data.has_value()) << error;
  EXPECT_FLOAT_EQ(data->reported_confidence.Apply(95), 90);
  std::ofstream(dir / "countries" / "zz" / "plate.conf") << geometry << "confidence_map = 90:80 85:90\n";
  EXPECT_FALSE(LoadCountryData(dir.string(), "zz", &error).has_value());
  EXPECT_NE(error.find("confidence_map"), std::string::npos) << error;
  fs::remove_all(dir);
}

// A country folder in the temporary directory, removed at the end.
class CountryFolder {
 public:
  CountryFolder()
      : dir_(fs::temp_directory_path() / ("reported_confidence_" + std::to_string(reinterpret_cast<uintptr_t>(this)))) {
    fs::create_directories(dir_ / "countries" / "zz");
  }
  ~CountryFolder() { fs::remove_all(dir_); }
  std::optional<CountryData> Load(const std::string& plate_conf, const std::string& patterns, std::string* error) {
    std::ofstream(dir_ / "countries" / "zz" / "plate.conf")
        << "plate_width_mm = 300\nplate_height_mm = 150\nchar_height_mm = 75\n" << plate_conf;
    std::ofstream(dir_ / "countries" / "zz" / "patterns") << patterns;
    return LoadCountryData(dir_.string(), "zz", error);
  }

 private:
  fs::path dir_;
};

TEST(ReportedConfidenceTest, DoubtfulFormsAreLoweredBeforeTheMap) {
  CountryFolder folder;
  std::string error;
  std::optional<CountryData> data = folder.Load("doubtful_factor = 0.5\nconfidence_map = 80:60\n",
                                                "zz @@####\nzz @@#@##\nzz @@#[IO]## doubtful\n", &error);
  ASSERT_TRUE(data.has_value()) << error;
  struct Case {
    const char* text;
    float raw, reported;
  } cases[] = {
      {"AB1234", 80, 60},   // a layout, not doubtful: the map alone
      {"AB1C34", 90, 80},   // the other layout, another letter
      {"AB1I34", 90, 33.75f},  // doubtful: 45, then mapped
      {"AB1O34", 100, 37.5f},
      {"AB1I3", 90, 80},    // one short: no form fits
      {"", 50, 37.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(data->ReportedConfidence(c.text, c.raw), c.reported) << c.text;

  // Without a factor, a doubtful form is reported as any other reading.
  data = folder.Load("", "zz @@#[IO]## doubtful\n", &error);
  ASSERT_TRUE(data.has_value()) << error;
  EXPECT_FLOAT_EQ(data->ReportedConfidence("AB1I34", 95), 95);
}

TEST(ReportedConfidenceTest, BadFactorOrThirdWordFailsTheLoad) {
  CountryFolder folder;
  struct Case {
    const char* plate_conf;
    const char* patterns;
    const char* named;
  } cases[] = {
      {"doubtful_factor = 0\n", "", "doubtful_factor"},
      {"doubtful_factor = 1.5\n", "", "doubtful_factor"},
      {"doubtful_factor = -0.5\n", "", "doubtful_factor"},
      {"doubtful_factor = half\n", "", "doubtful_factor"},
      {"", "zz @@#[IO]## doubtfull\n", "line 1"},
      {"", "zz @@#@##\nzz @@#[IO]## doubtful when-preferred\n", "line 2"},
      {"", "zz @@#[IO ## doubtful\n", "line 1"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(folder.Load(c.plate_conf, c.patterns, &error).has_value()) << c.plate_conf << c.patterns;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

// The shipped Brazilian data: a grey plate's digit read as a Mercosur
// letter is never reported above 90, however sure the reader; the plates
// themselves and Mercosur letters unlike a digit are.
TEST(ReportedConfidenceTest, BrazilReportsGreyPlatesReadAsMercosurBelowNinety) {
  std::string error;
  std::optional<CountryData> br = LoadCountryData(ALPR_RUNTIME_SOURCE, "br", &error);
  ASSERT_TRUE(br.has_value()) << error;
  auto fits_layout = [&](const std::string& text) {
    for (const RegionPatterns& region : br->regions) {
      for (const PlatePattern& pattern : region.patterns) {
        if (pattern.Matches(text)) return true;
      }
    }
    return false;
  };
  struct Case {
    const char* text;
    bool above_90;
  } cases[] = {
      {"ABR5I86", false},  // grey ABR-5186, its 1 read I
      {"CUA7D84", false},  // grey CUA-7084, its 0 read D
      {"BAT7U86", false},  // grey BAT-7086, its 0 read U
      {"ATO5Q94", false},
      {"ABR5186", true},   // the grey plates themselves
      {"CUA7084", true},
      {"BRA2E19", true},   // Mercosur letters unlike a digit
      {"RIO2A18", true},
      {"ATO5694", true},   // O among the first three letters is a letter's place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(fits_layout(c.text));  // a doubtful form lowers, it never ranks
    EXPECT_EQ(br->ReportedConfidence(c.text, 99.99f) > 90, c.above_90);
  }
}

}  // namespace
}  // namespace pelorin::recognizer
