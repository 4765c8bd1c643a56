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

}  // namespace
}  // namespace pelorin::recognizer
