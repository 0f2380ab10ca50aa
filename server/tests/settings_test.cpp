// The table of serve settings: what each flag and config key takes and
// refuses, the defaults a new Settings starts at, the help lines made from
// it, and the docs' table, which must read as the table renders it.
#include "settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "markdown_table.h"
#include "support/temp_dir.h"

namespace tarsel::server {
namespace {

namespace fs = std::filesystem;

// Rows sit on both sides of a limit where they can: 1024 workers are taken, 0 and 1025 refused.
// The 20-digit min-rate is beyond 64 bits (the largest is 18446744073709551615), so it must meet
// the range message and not wrap round to a small number that passes.
TEST(SettingsTest, EachKeyTakesItsRangeOrNamesAndRefusesWithItsWords) {
  const struct {
    const char* key;
    // Always text, as ApplySetting receives it; parsing the number or name is part of what the row
    // tests.
    const char* value;
    // Empty when the value is taken.
    const char* refusal;
    std::function<bool(const Settings&)> took;
  } cases[] = {
      {"workers", "1024", "", [](const Settings& s) { return s.workers == 1024; }},
      {"workers", "0", "workers: expected 1 to 1024", nullptr},
      {"workers", "1025", "workers: expected 1 to 1024", nullptr},
      {"handshake-workers", "1", "", [](const Settings& s) { return s.handshakeWorkers == 1; }},
      {"max-frame", "64", "", [](const Settings& s) { return s.maxFrame == 64; }},
      {"max-frame", "2147483648", "max-frame: expected 64 to 2147483647", nullptr},
      {"max-xml", "63", "max-xml: expected 64 to 2147483647", nullptr},
      {"max-connections", "1000000", "",
       [](const Settings& s) { return s.maxConnections == 1000000; }},
      {"idle-timeout", "86401", "idle-timeout: expected 1 to 86400 seconds", nullptr},
      {"frame-timeout", "3600", "",
       [](const Settings& s) { return s.frameTimeoutSeconds == 3600; }},
      {"open-timeout", "0", "open-timeout: expected 1 to 3600 seconds", nullptr},
      {"max-frame-memory", "1125899906842624", "",
       [](const Settings& s) { return s.maxFrameMemory == 1ull << 50; }},
      {"max-frame-memory", "1048575", "max-frame-memory: expected 1048576 to 1125899906842624",
       nullptr},
      {"min-rate", "0", "", [](const Settings& s) { return s.minRate == 0; }},
      {"min-rate", "-1", "min-rate: expected 0 to 1073741824", nullptr},
      {"min-rate", "99999999999999999999", "min-rate: expected 0 to 1073741824", nullptr},
      {"min-rate-window", "5", "", [](const Settings& s) { return s.minRateWindowSeconds == 5; }},
      {"listen", "none", "", [](const Settings& s) { return s.listen == "none"; }},
      {"listen", "[::1]:0", "", [](const Settings& s) { return s.listen == "[::1]:0"; }},
      {"listen", "localhost", "listen: expected HOST:PORT or none", nullptr},
      {"tls-listen", "none", "tls-listen: expected HOST:PORT", nullptr},
      {"tls-listen", "127.0.0.1:9443", "",
       [](const Settings& s) { return s.tlsListen == std::vector<std::string>{"127.0.0.1:9443"}; }},
      {"proxy-from", "10.0.0.0/8", "",
       [](const Settings& s) { return s.proxyFrom.size() == 1 && s.proxyFrom[0].bits == 104; }},
      {"proxy-from", "10.0.0.1/8", "proxy-from: expected an IPv4 or IPv6 address or CIDR prefix",
       nullptr},
      {"proxy-from", "haproxy.local", "proxy-from: expected an IPv4 or IPv6 address or CIDR prefix",
       nullptr},
      {"tls-cert", "/etc/cert.pem", "",
       [](const Settings& s) { return s.tlsCert == "/etc/cert.pem"; }},
      {"text-encoding", "utf-8", "",
       [](const Settings& s) { return s.textEncoding == TextEncoding::kUtf8; }},
      {"text-encoding", "UTF-8", "text-encoding: expected gbk or utf-8", nullptr},
      {"log-format", "json", "",
       [](const Settings& s) { return s.log.format == LogFormat::kJson; }},
      {"log-level", "warn", "", [](const Settings& s) { return s.log.level == LogLevel::kWarn; }},
      {"log-level", "debug", "log-level: expected error, warn or info", nullptr},
      {"request-log", "false", "", [](const Settings& s) { return !s.log.requestLines; }},
      {"request-log", "no", "request-log: expected true or false", nullptr},
      {"time-stamp-policy", "1.2.3.4", "",
       [](const Settings& s) { return s.timeStampPolicy == "1.2.3.4"; }},
      {"time-stamp-policy", "not an oid", "time-stamp-policy: expected a dotted object identifier",
       nullptr},
      {"no-such-key", "1", "unknown setting no-such-key", nullptr},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so a value stored by an earlier row can't make a later one pass.
    Settings settings;
    const Status applied = ApplySetting(c.key, c.value, &settings);
    // One comparison serves both kinds of row: a taken value leaves the reason empty, which equals
    // the empty refusal. The whole text is compared, so rewording a message or moving a limit
    // means changing its rows here.
    EXPECT_EQ(applied.reason, c.refusal) << c.key << " = " << c.value;
    // An empty std::function must not be called: it would throw std::bad_function_call.
    if (c.took) {
      EXPECT_TRUE(c.took(settings)) << c.key << " = " << c.value;
    }
  }
}

TEST(SettingsTest, ARefusedValueLeavesTheDefaultAndTlsListenAddsEachTime) {
  // Shared by all the calls below, because the test is about what one call leaves behind for the
  // next.
  Settings settings;
  // 1 is under the lower limit of 64.
  EXPECT_FALSE(ApplySetting("max-frame", "1", &settings).ok());
  EXPECT_EQ(settings.maxFrame, 512ull * 1024 * 1024);
  ASSERT_TRUE(ApplySetting("tls-listen", "127.0.0.1:1", &settings).ok());
  ASSERT_TRUE(ApplySetting("tls-listen", "[::1]:2", &settings).ok());
  // Both addresses are kept, in the order given; a setting that replaced its value would leave
  // only the second.
  EXPECT_EQ(settings.tlsListen, (std::vector<std::string>{"127.0.0.1:1", "[::1]:2"}));
}

// The defaults the server had before they moved into the table.
TEST(SettingsTest, ANewSettingsStartsAtTheDefaults) {
  const Settings settings;
  EXPECT_EQ(settings.listen, "");
  // The field stays empty when nobody set it, and PlainListen supplies the address. That keeps
  // "not set" apart from an explicit "none", which is stored as such.
  EXPECT_EQ(PlainListen(settings), "127.0.0.1:9000");
  EXPECT_TRUE(settings.tlsListen.empty());
  // ApplySetting refuses 0 for workers, so a 0 here can only mean that no count was set.
  EXPECT_EQ(settings.workers, 0u);
  EXPECT_EQ(settings.handshakeWorkers, 0u);
  EXPECT_EQ(settings.maxFrame, 536870912u);
  EXPECT_EQ(settings.maxXml, 4194304u);
  EXPECT_EQ(settings.maxConnections, 10000u);
  EXPECT_EQ(settings.idleTimeoutSeconds, 300u);
  EXPECT_EQ(settings.frameTimeoutSeconds, 30u);
  EXPECT_EQ(settings.openTimeoutSeconds, 10u);
  // Also outside what the key accepts, whose least value is 1048576.
  EXPECT_EQ(settings.maxFrameMemory, 0u);
  EXPECT_EQ(settings.minRate, 65536u);
  EXPECT_EQ(settings.minRateWindowSeconds, 10u);
  EXPECT_EQ(settings.textEncoding, TextEncoding::kGbk);
  EXPECT_EQ(settings.timeStampPolicy, "1.3.6.1.4.1.55555.1.1");
  EXPECT_EQ(settings.log.format, LogFormat::kText);
  EXPECT_EQ(settings.log.level, LogLevel::kInfo);
  EXPECT_TRUE(settings.log.requestLines);
}

// One line for each way a default is written into a help line.
TEST(SettingsTest, HelpLinesNameTheDefaultsTheSettingsStartAt) {
  const struct {
    const char* name;
    FlagForm form;
    const char* help;
  } cases[] = {
      {"listen", FlagForm::kValue,
       "HOST:PORT for plain TCP, or none (default 127.0.0.1:9000 unless --tls-listen is given; "
       "port 0 picks a free one)"},
      {"max-frame", FlagForm::kValue, "Largest request frame in bytes (default 536870912)"},
      {"text-encoding", FlagForm::kValue, "Encoding of failure texts: gbk (default) or utf-8"},
      {"log-format", FlagForm::kValue, "Log lines as text (default) or json, one object a line"},
      {"log-level", FlagForm::kValue,
       "Least important lines to log: error, warn or info (default)"},
      {"time-stamp-policy", FlagForm::kValue,
       "Policy OID of time-stamp tokens (default 1.3.6.1.4.1.55555.1.1)"},
      {"tls-listen", FlagForm::kRepeatable,
       "HOST:PORT for TLS 1.2 or 1.3 (repeatable; none unless given)"},
      {"request-log", FlagForm::kNegated,
       "No line per request (request-log = false in the config file)"},
  };
  const std::vector<SettingFlag> flags = SettingFlags();
  for (const auto& c : cases) {
    // Compared as std::string so that the characters decide; two plain C strings would be compared
    // by address.
    const auto flag = std::find_if(flags.begin(), flags.end(), [&](const SettingFlag& f) {
      return std::string(f.name) == c.name;
    });
    // Has to be an assertion that ends the test, as the lines after it dereference the iterator.
    ASSERT_NE(flag, flags.end()) << c.name;
    EXPECT_EQ(flag->help, c.help);
    EXPECT_EQ(flag->form, c.form) << c.name;
  }
  // Goes over every flag, not just those in the cases: a "{}" still in a help line is a place
  // where the default was never filled in.
  for (const SettingFlag& flag : flags) {
    EXPECT_EQ(flag.help.find("{}"), std::string::npos) << flag.name << ": " << flag.help;
  }
}

// GoogleTest builds a new fixture object for each test, so each starts with default settings and
// no config file.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Replaces the file's text and applies it to settings_, which is not reset between calls in one
  // test. The unnamed stream is destroyed at the end of its statement, so the text is flushed and
  // the file closed before ApplyConfigFile opens it.
  Status Read(const std::string& text, const std::map<std::string, bool>& given = {}) {
    std::ofstream(path_) << text;
    return ApplyConfigFile(path_, given, &settings_);
  }

  // A folder of its own for each test.
  const testing::TempDir dir_{"tarsel-settings"};
  // Must stay declared after dir_: members are initialised in order of declaration, and this one
  // calls dir_.
  const std::string path_ = dir_.Path("server.conf");
  Settings settings_;
};

TEST_F(ConfigFileTest, KeysApplyWithCommentsAndSpacesAndFlagsWin) {
  ASSERT_TRUE(Read("# the service's own\n\n  workers =  4  # more later\nmax-frame=128\n"
                   "tls-listen = 127.0.0.1:1\ntls-listen = 127.0.0.1:2\n",
                   {{"max-frame", true}, {"workers", false}})
                  .ok());
  EXPECT_EQ(settings_.workers, 4u);
  // The file says 128, but max-frame is marked true in the map, so the default stays. workers is
  // in the map as false, which counts as not given, and takes the file's 4.
  EXPECT_EQ(settings_.maxFrame, 536870912u);
  EXPECT_EQ(settings_.tlsListen, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));
}

TEST_F(ConfigFileTest, ABadLineIsNamedByItsNumber) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {"workers = 2\nworkers\n", ":2: expected key = value"},
      {"# x\ndata-dir = /elsewhere\n", ":2: data-dir is set by --data-dir only"},
      {"\n\nlog-level = loud\n", ":3: log-level: expected error, warn or info"},
      {"colour = red\n", ":1: unknown setting colour"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.text).reason, path_ + c.refusal) << c.text;
  }
}

TEST_F(ConfigFileTest, OnlyAMissingFileIsNoSettings) {
  EXPECT_TRUE(ApplyConfigFile(dir_.Path("absent.conf"), {}, &settings_).ok());
  // A directory in the file's place exists but can't be read as a config, so it must fail, unlike
  // the absent path above.
  fs::create_directory(path_);
  const Status folder = ApplyConfigFile(path_, {}, &settings_);
  EXPECT_FALSE(folder.ok());
  EXPECT_NE(folder.reason.find(path_), std::string::npos) << folder.reason;
}

// A change to a flag, default or help text fails here until docs/server.md is updated; the failure
// prints the whole expected table, ready to be copied in.
TEST(SettingsDocsTest, TheDocsTableIsTheOneTheSettingsRender) {
  const std::string expected = SettingsMarkdown();
  EXPECT_EQ(testing::MarkdownTable(TARSEL_DOCS_DIR "/server.md", "| flag | default | meaning |"),
            expected)
      << "docs/server.md's settings table should read:\n"
      << expected;
}

}  // namespace
}  // namespace tarsel::server
