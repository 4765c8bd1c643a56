// pelorin-server's parts on their own: request fields, body types, listen
// addresses, log escaping, the figures, the web page's files, and the engine
// pool over the fake engine (its call log shows what the pool told each
// instance).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelorin/engine_client.h"
#include "server/access_log.h"
#include "server/engine_pool.h"
#include "server/http_server.h"
#include "server/metrics.h"
#include "server/read_fields.h"
#include "server/server_config.h"
#include "tests/support/fake_engine_handle.h"

namespace pelorin::server {
namespace {

// A fresh parser that knows two countries; its defaults are set here so that the tests can tell
// them from values that were added.
ReadFieldParser Parser() {
  ReadFields defaults;
  defaults.country = "us";
  defaults.topn = 10;
  return ReadFieldParser({"us", "eu"}, defaults);
}

TEST(ReadFields, GoodFieldsSetTheOptions) {
  ReadFieldParser parser = Parser();
  EXPECT_TRUE(parser.Add("country", "eu"));
  EXPECT_TRUE(parser.Add("topn", "3"));
  EXPECT_TRUE(parser.Add("detect_region", "yes"));
  EXPECT_TRUE(parser.Add("default_region", "us-ca"));
  EXPECT_TRUE(parser.Add("roi", "10,20,300,40"));
  const ReadFields& fields = parser.fields();
  EXPECT_EQ(fields.country, "eu");
  EXPECT_EQ(fields.topn, 3);
  EXPECT_TRUE(fields.detect_region);
  EXPECT_EQ(fields.default_region, "us-ca");
  EXPECT_EQ(fields.region.x, 10);
  EXPECT_EQ(fields.region.y, 20);
  EXPECT_EQ(fields.region.width, 300);
  EXPECT_EQ(fields.region.height, 40);
}

TEST(ReadFields, UntoldFieldsKeepTheDefaultsAndTheWholePicture) {
  // Copied, because the parser is a temporary that is gone at the end of this statement.
  const ReadFields fields = Parser().fields();
  EXPECT_EQ(fields.country, "us");
  EXPECT_EQ(fields.topn, 10);
  EXPECT_FALSE(fields.detect_region);
  EXPECT_EQ(fields.default_region, "");
  // The picture's size is not known when fields are read, so "whole picture" is a region of the
  // greatest width.
  EXPECT_EQ(fields.region.width, INT32_MAX);
}

TEST(ReadFields, BadFieldsAreRefusedWithTheirName) {
  struct Case {
    std::string name, value, error_part;
  };
  const std::vector<Case> cases = {
      {"country", "xx", "country 'xx' is not one of us, eu"},
      {"country", "../us", "is not one of"},
      {"topn", "0", "topn '0'"},
      {"topn", "101", "1..100"},
      {"topn", "3.5", "topn"},
      {"topn", "", "topn"},
      {"detect_region", "maybe", "detect_region 'maybe'"},
      {"default_region", "ca/../x", "default_region"},
      {"default_region", std::string(17, 'a'), "16 at most"},
      {"roi", "1,2,3", "x,y,width,height"},
      {"roi", "1,2,3,4,5", "x,y,width,height"},
      {"roi", "-1,0,10,10", "from 0"},
      {"roi", "0,0,0,10", "from 1"},
      {"roi", "0,0,10,99999999999", "roi"},
      {"colour", "red", "unknown field 'colour'"},
  };
  for (const Case& c : cases) {
    // A new parser for each case, since the first fault sticks and would hide the later ones.
    ReadFieldParser parser = Parser();
    EXPECT_FALSE(parser.Add(c.name, c.value)) << c.name << "=" << c.value;
    EXPECT_NE(parser.error().find(c.error_part), std::string::npos) << c.name << "=" << c.value << ": " << parser.error();
  }
}

TEST(ReadFields, AFieldGivenTwiceIsRefusedAndTheFirstFaultStays) {
  ReadFieldParser parser = Parser();
  EXPECT_TRUE(parser.Add("topn", "3"));
  EXPECT_FALSE(parser.Add("topn", "4"));
  EXPECT_EQ(parser.error(), "field 'topn' given twice");
  // This field is good by itself; it is refused because the parser already holds a fault, and the
  // message still names the first one.
  EXPECT_FALSE(parser.Add("country", "eu"));
  EXPECT_EQ(parser.error(), "field 'topn' given twice");
}

// The type is compared without regard to case and without its parameters, but as a whole:
// "image/jpegx" starts like a known type and is still unsupported.
TEST(ReadFields, BodyKindsFollowTheContentType) {
  EXPECT_EQ(KindOfBody("image/jpeg"), BodyKind::kPicture);
  EXPECT_EQ(KindOfBody("Image/PNG; charset=binary"), BodyKind::kPicture);
  EXPECT_EQ(KindOfBody("image/bmp"), BodyKind::kPicture);
  EXPECT_EQ(KindOfBody("multipart/form-data; boundary=x"), BodyKind::kMultipart);
  EXPECT_EQ(KindOfBody(""), BodyKind::kUnsupported);
  EXPECT_EQ(KindOfBody("image/gif"), BodyKind::kUnsupported);
  EXPECT_EQ(KindOfBody("application/json"), BodyKind::kUnsupported);
  EXPECT_EQ(KindOfBody("image/jpegx"), BodyKind::kUnsupported);
}

TEST(ServerConfig, ListenAddresses) {
  EXPECT_EQ(ParseListenAddress("127.0.0.1:8080").host, "127.0.0.1");
  EXPECT_EQ(ParseListenAddress("127.0.0.1:8080").port, 8080);
  // The brackets of an IPv6 address are taken off, and port 0 is allowed, which asks the system
  // for a free port.
  EXPECT_EQ(ParseListenAddress("[::1]:0").host, "::1");
  EXPECT_EQ(ParseListenAddress("localhost:65535").port, 65535);
  for (const char* bad : {"8080", ":8080", "host:", "host:65536", "host:-1", "host:80x", "[::1:80"}) {
    EXPECT_THROW(ParseListenAddress(bad), std::invalid_argument) << bad;
  }
}

// Each option's default is said once, in the [default: ...] of its block:
// a default worked out at the start is named there, not shown as "none".
TEST(ServerConfig, HelpSaysEachDefaultOnce) {
  ServerConfig config;
  OptionTable table;
  AddServerOptions(&table, &config);
  std::map<std::string, std::string> block_of;  // flag -> its lines
  std::string flag;
  std::istringstream lines(table.Help());
  for (std::string line; std::getline(lines, line);) {
    // An option starts with two blanks and two dashes, so its name runs from index 4 to the next
    // blank. Lines that start otherwise belong to the option before them; a line ahead of the
    // first option would fall under an empty name and be held to the same rule.
    if (line.rfind("  --", 0) == 0) flag = line.substr(4, line.find(' ', 4) - 4);
    block_of[flag] += line + "\n";
  }
  // Without this, help text in another layout could leave few or no blocks and the loop below
  // would pass on nothing.
  ASSERT_GT(block_of.size(), 10u);
  for (const auto& [name, block] : block_of) {
    size_t said = 0;
    for (size_t at = block.find("default:"); at != std::string::npos; at = block.find("default:", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << block;
  }
  EXPECT_NE(block_of["web-root"].find("[default: share/pelorin/web of the installed tree]"), std::string::npos)
      << block_of["web-root"];
}

TEST(ServerConfig, FlagsBeatTheEnvironmentAndZerosAreResolved) {
  ServerConfig config;
  OptionTable table;
  AddServerOptions(&table, &config);
  bool help = false;
  // The environment is passed in as a function, so the test does not depend on the real one.
  // Engines are given both ways, 3 by flag and 5 by variable, while the listen address comes from
  // the variable alone.
  table.Parse({"--engines", "3"},
              [](const char* name) -> const char* {
                const std::string key = name;
                if (key == "PELORIN_LISTEN") return "0.0.0.0:9000";
                if (key == "PELORIN_ENGINES") return "5";
                return nullptr;
              },
              &help);
  EXPECT_EQ(config.listen, "0.0.0.0:9000");
  const ServerConfig resolved = Resolve(config, 2);
  // The engines stay at the 3 that were asked for. The queue was left unset and comes out as 12,
  // and the threads as 3 + 12 + 4 = 19: one for each engine, one for each waiting place and four
  // over.
  EXPECT_EQ(resolved.engines, 3);
  EXPECT_EQ(resolved.queue, 12);
  EXPECT_EQ(resolved.http_threads, 3 + 12 + 4);
  // With nothing set, the number of engines is the second argument.
  EXPECT_EQ(Resolve(ServerConfig{}, 2).engines, 2);

  ServerConfig bad;
  bad.country = "fr";
  EXPECT_THROW(Resolve(bad, 2), std::invalid_argument);
  // Reset before each fault, so that the exception can only come from the one set next.
  bad = ServerConfig{};
  bad.countries = "us,,eu";
  EXPECT_THROW(Resolve(bad, 2), std::invalid_argument);
  bad = ServerConfig{};
  bad.listen = "nowhere";
  EXPECT_THROW(Resolve(bad, 2), std::invalid_argument);
}

TEST(AccessLog, FieldsCannotBreakTheLineOrTheTerminal) {
  EXPECT_EQ(EscapeLogField("/v1/read"), "/v1/read");
  EXPECT_EQ(EscapeLogField("/a\nb"), "/a\\x0Ab");
  EXPECT_EQ(EscapeLogField("\x1b[2J"), "\\x1B[2J");
  // Blanks, quotes and backslashes are escaped too: a blank would split the field in two, and a
  // plain backslash could not be told from the start of an escape.
  EXPECT_EQ(EscapeLogField("a b\"c\\"), "a\\x20b\\x22c\\x5C");
  EXPECT_EQ(EscapeLogField("caf\xc3\xa9"), "caf\\xC3\\xA9");
  // An empty field becomes a dash, so the number of fields on a line stays the same.
  EXPECT_EQ(EscapeLogField(""), "-");
  EXPECT_EQ(EscapeLogField(std::string(300, 'a'), 10), "aaaaaaaaaa...");

  LogEntry entry{"127.0.0.1:4000", "POST", "/v1/read\r\nX: y", 200, 12.34, 1000, 50};
  const std::string line = FormatLogLine(entry);
  // The path's own blank is escaped, so it stays one field, and 12.34 is shown with one decimal as
  // 12.3ms.
  EXPECT_EQ(line, "pelorin-server: 127.0.0.1:4000 POST /v1/read\\x0D\\x0AX:\\x20y 200 12.3ms in=1000 out=50\n");
}

TEST(WebFiles, TheThreePagesOrAnErrorNamingTheOneThatIsNot) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder_template[] = "/tmp/pelorin-web-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  const auto put = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  };
  // The length is given because a plain C string would end at the NUL inside. 16 counts the 15
  // bytes spelled out and the literal's closing NUL, so the file holds both NULs.
  put("index.html", std::string("<p>\0binary\xff</p>", 16));
  put("app.js", "go();");
  // An empty file is still a readable page, unlike the cases further down.
  put("style.css", "");
  const WebFiles files = LoadWebFiles(folder);
  EXPECT_EQ(files.at("/").bytes, std::string("<p>\0binary\xff</p>", 16));
  EXPECT_EQ(files.at("/").type, "text/html; charset=utf-8");
  EXPECT_EQ(files.at("/app.js").bytes, "go();");
  EXPECT_EQ(files.at("/style.css").bytes, "");

  // Missing, a folder, and a FIFO without a writer (which must not block the start).
  const struct Case {
    // Puts something unreadable in the file's place. It returns void, which ASSERT_EQ needs of the
    // function it is used in.
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"app.js", [](const std::string& path) { std::remove(path.c_str()); }},
      {"style.css",
       [](const std::string& path) {
         std::remove(path.c_str());
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
       }},
      {"index.html",
       [](const std::string& path) {
         std::remove(path.c_str());
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    c.make(path);
    try {
      LoadWebFiles(folder);
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "cannot read " + path);
    }
    // Clears whatever the case left, folder or FIFO; a call that does not fit the entry just
    // fails. The file is then put back, so the next case again has a single bad page to report.
    rmdir(path.c_str());
    std::remove(path.c_str());
    put(c.name, "back");
  }
  for (const char* name : {"index.html", "app.js", "style.css"}) std::remove((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

TEST(Metrics, HistogramBucketsAreCumulativeAndStatusesCounted) {
  Metrics metrics;
  metrics.CountRequest(200);
  metrics.CountRequest(200);
  metrics.CountRequest(429);
  metrics.ObserveRead(0.02);
  metrics.ObserveRead(0.2);
  metrics.ObserveRead(100);
  // The third figure is shown as busy engines and the fourth as queue depth. Of the times, 0.02
  // falls under 0.025, 0.2 joins it under 0.25, and 100 is above 30, so it counts only under +Inf.
  // The sum is 100.22.
  const std::string text = metrics.Render({2, 2, 1, 3});
  for (const char* line : {"pelorin_http_requests_total{code=\"200\"} 2\n", "pelorin_http_requests_total{code=\"429\"} 1\n",
                           "pelorin_read_duration_seconds_bucket{le=\"0.01\"} 0\n",
                           "pelorin_read_duration_seconds_bucket{le=\"0.025\"} 1\n",
                           "pelorin_read_duration_seconds_bucket{le=\"0.25\"} 2\n",
                           "pelorin_read_duration_seconds_bucket{le=\"30\"} 2\n",
                           "pelorin_read_duration_seconds_bucket{le=\"+Inf\"} 3\n",
                           "pelorin_read_duration_seconds_count 3\n", "pelorin_read_duration_seconds_sum 100.22\n",
                           "pelorin_queue_depth 3\n", "pelorin_engines_busy 1\n", "pelorin_engines 2\n"}) {
    // Each expected line ends in its newline, so a value of 1 cannot match 10 or 12.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
}

// The fake engine's call log, through the fake's own control functions.
class PoolOverFake : public testing::Test {
 protected:
  // The library is opened for each test and closed in TearDown, by which time the pool, a local of
  // the test body, has been destroyed.
  void SetUp() override { library_.emplace(FAKE_ALPR_PATH); }
  void TearDown() override { library_.reset(); }
  // Lines of the log that start with `prefix`, since the last call.
  std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> lines;
    const std::string log = fake_.Log();
    size_t start = seen_;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = log.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    // Lines that did not match the prefix count as seen too, so a narrow query also drops the
    // other calls made up to then.
    seen_ = log.size();
    return lines;
  }

  test_support::FakeEngineHandle fake_;
  size_t seen_ = 0;
  std::optional<EngineLibrary> library_;
};

ReadFields Fields(const std::string& country, int topn) {
  ReadFields fields;
  fields.country = country;
  fields.topn = topn;
  return fields;
}

TEST_F(PoolOverFake, ARequestTakesAnInstanceOnItsCountryAndOptionsAreToldOnlyWhenTheyChange) {
  PoolSettings settings;
  settings.engines = 2;
  EnginePool pool(*library_, settings);
  EXPECT_TRUE(pool.AllLoaded());
  // Throws away what building the pool logged, so that the checks below see only what leases
  // cause.
  Calls("");

  EnginePool::Lease first;
  ASSERT_EQ(pool.Acquire("eu", &first), EnginePool::Outcome::kLeased);
  // An empty string means that the options were taken; otherwise it would hold the reason.
  EXPECT_EQ(first.Configure(Fields("eu", 5)), "");
  EXPECT_EQ(Calls("set_country"), std::vector<std::string>{"set_country eu"});
  first.Release();

  // The instance already on eu is taken again: no reload, no repeated options.
  EnginePool::Lease again;
  ASSERT_EQ(pool.Acquire("eu", &again), EnginePool::Outcome::kLeased);
  EXPECT_EQ(again.Configure(Fields("eu", 5)), "");
  // The earlier query for set_country already passed over the first lease's option calls, so
  // anything found here would come from this lease.
  EXPECT_TRUE(Calls("set_").empty());
  // Meanwhile a us request gets the other instance, still on us.
  EnginePool::Lease other;
  // The eu instance is still leased, so this has to be the second one, which needs no change of
  // country.
  ASSERT_EQ(pool.Acquire("us", &other), EnginePool::Outcome::kLeased);
  EXPECT_EQ(other.Configure(Fields("us", 5)), "");
  EXPECT_TRUE(Calls("set_country").empty());
  // Both leases are still held at this point.
  EXPECT_EQ(pool.Figures().busy, 2u);
}

TEST_F(PoolOverFake, AFullQueueRefusesAtOnceAndWaitersAreServedInTurn) {
  PoolSettings settings;
  settings.engines = 1;
  settings.max_waiting = 1;
  EnginePool pool(*library_, settings);
  EnginePool::Lease held;
  ASSERT_EQ(pool.Acquire("us", &held), EnginePool::Outcome::kLeased);

  std::atomic<bool> served{false};
  std::thread waiter([&] {
    EnginePool::Lease lease;
    EXPECT_EQ(pool.Acquire("us", &lease), EnginePool::Outcome::kLeased);
    served = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Starting the thread does not mean that it is waiting yet, so the figures are polled, with a
  // time limit to keep a fault from hanging the test.
  while (pool.Figures().waiting != 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(pool.Figures().waiting, 1u);
  EnginePool::Lease refused;
  EXPECT_EQ(pool.Acquire("us", &refused), EnginePool::Outcome::kQueueFull);
  // A refused lease stays empty and tests as false.
  EXPECT_FALSE(refused);
  EXPECT_FALSE(served);

  held.Release();
  // The waiter's lease is a local of its thread, so only after the join is the instance certain to
  // be back and the busy count 0.
  waiter.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(pool.Figures().waiting, 0u);
  EXPECT_EQ(pool.Figures().busy, 0u);
}

}  // namespace
}  // namespace pelorin::server
