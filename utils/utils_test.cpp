/*
 * Tests LoadConfigFromFile by writing YAML text into a temporary directory and loading it back
 * into a Config. Load and LoadError both follow this write-then-load path. Load expects success
 * and returns the filled record. LoadError expects failure and reduces any message in the parser
 * form to the word "parser", so cases compare without the reader's own wording. The cases cover
 * every key, empty and null values, scalars kept as written, unknown keys, syntax and type errors,
 * and read errors whose text names the path.
 */
#include "utils/utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace kestrane::utils {
namespace {

using config::Config;

// Loads yaml from c.yaml in a fresh directory and flags a failure with the error text, but still
// returns cfg, so the caller's expectations run against whatever was filled.
Config Load(const std::string& yaml) {
  testkit::TempDir dir;
  std::string path = dir.Write("c.yaml", yaml);
  Config cfg;
  Error err = LoadConfigFromFile(path, cfg);
  EXPECT_FALSE(err) << err.Text();
  return cfg;
}

// Returns "parser" only when the text starts with "parser <path> error. "; any other text is
// returned whole, so a read error shows up in the caller's comparison.
std::string LoadError(const std::string& yaml, const std::string& name = "c.yaml") {
  testkit::TempDir dir;
  std::string path = dir.Write(name, yaml);
  Config cfg;
  Error err = LoadConfigFromFile(path, cfg);
  EXPECT_TRUE(err) << yaml;
  return err.Text().starts_with("parser " + path + " error. ") ? "parser" : err.Text();
}

TEST(LoadConfigFromFile, EveryKey) {
  Config cfg = Load(R"(
path:
  - /plots/a
  - /plots/b/*
rpc:
  url: http://node:3332
  username: alice
  password: "s3cret"
  token: Bearer t
log:
  level: debug
  file: miner.log
farmerKey:
  "8000aa": "1234"
  b0: 0042
farmerPrivateKey:
  - abandon abandon
  - 00ff
bladebit:
  servers: ["10.0.0.1:9000", "host:9001"]
  grpc:
    host: localhost
    port: 9000
  devices: "0,1"
  thread: 8
  cpuOffset: -2
  disableCpuAffinity: 1
  contextCount: 3
)");
  EXPECT_EQ(cfg.Path, (std::vector<std::string>{"/plots/a", "/plots/b/*"}));
  EXPECT_EQ(cfg.Rpc.Url, "http://node:3332");
  EXPECT_EQ(cfg.Rpc.Username, "alice");
  EXPECT_EQ(cfg.Rpc.Password, "s3cret");
  EXPECT_EQ(cfg.Rpc.Token, "Bearer t");
  EXPECT_EQ(cfg.Log.Level, "debug");
  EXPECT_EQ(cfg.Log.File, "miner.log");
  EXPECT_EQ(cfg.FarmerKey, (std::map<std::string, std::string>{{"8000aa", "1234"}, {"b0", "0042"}}));
  EXPECT_EQ(cfg.FarmerPrivateKey, (std::vector<std::string>{"abandon abandon", "00ff"}));
  EXPECT_EQ(cfg.Bladebit.Servers, (std::vector<std::string>{"10.0.0.1:9000", "host:9001"}));
  EXPECT_EQ(cfg.Bladebit.GRPC.Host, "localhost");
  EXPECT_EQ(cfg.Bladebit.GRPC.Port, 9000);
  EXPECT_EQ(cfg.Bladebit.Devices, "0,1");
  EXPECT_EQ(cfg.Bladebit.Thread, 8);
  EXPECT_EQ(cfg.Bladebit.CpuOffset, -2);
  EXPECT_EQ(cfg.Bladebit.DisableCpuAffinity, 1);
  EXPECT_EQ(cfg.Bladebit.ContextCount, 3);
}

TEST(LoadConfigFromFile, EmptyValuesReadAsEmpty) {
  // An empty v gives "key:" with nothing after it; each other value brings its own leading space,
  // as in "thread: ~".
  for (std::string v : {"", " ~", " null", " Null", " NULL"}) {
    Config cfg = Load("path:" + v + "\nrpc:\n  url:" + v + "\n  token:" + v + "\nfarmerKey:" + v +
                      "\nbladebit:\n  servers:" + v + "\n  thread:" + v + "\n  grpc:" + v + "\n");
    EXPECT_TRUE(cfg.Path.empty()) << v;
    EXPECT_EQ(cfg.Rpc.Url, "") << v;
    EXPECT_EQ(cfg.Rpc.Token, "") << v;
    EXPECT_TRUE(cfg.FarmerKey.empty()) << v;
    EXPECT_TRUE(cfg.Bladebit.Servers.empty()) << v;
    EXPECT_EQ(cfg.Bladebit.Thread, 0) << v;
  }
  // Quoted, it is text; inside lists and maps an empty item is empty text.
  Config cfg = Load("rpc:\n  url: \"null\"\npath:\n  -\n  - ~\nfarmerKey:\n  k:\n");
  EXPECT_EQ(cfg.Rpc.Url, "null");
  EXPECT_EQ(cfg.Path, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(cfg.FarmerKey, (std::map<std::string, std::string>{{"k", ""}}));
}

TEST(LoadConfigFromFile, ScalarsStayTextAsWritten) {
  // The leading zeros in 0123456789 and 007, the exponent in 1e5 and the word true must all
  // survive unchanged as text.
  Config cfg = Load("farmerPrivateKey:\n  - 0123456789\n  - 1e5\n  - true\nrpc:\n  password: 007\n");
  EXPECT_EQ(cfg.FarmerPrivateKey, (std::vector<std::string>{"0123456789", "1e5", "true"}));
  EXPECT_EQ(cfg.Rpc.Password, "007");
}

TEST(LoadConfigFromFile, EmptyFileAndUnknownKeys) {
  Config empty = Load("");
  EXPECT_TRUE(empty.Path.empty());
  EXPECT_EQ(empty.Rpc.Url, "");
  // Every key here is either unknown or differs from a known key only in letter case, so nothing
  // reaches the record.
  Config cfg = Load("# only a comment\nextra: 1\nrpc:\n  URL: x\n  other: [1, 2]\nPath: [a]\n");
  EXPECT_EQ(cfg.Rpc.Url, "");  // keys match exactly, letter case included
  EXPECT_TRUE(cfg.Path.empty());
}

TEST(LoadConfigFromFile, SyntaxAndTypeErrorsUseTheParserForm) {
  const char* bad[] = {
      "path: [a, b\n",                              // syntax
      "bladebit:\n  grpc:\n    port: abc\n",       // a word for an integer, in an unused key
      "bladebit:\n  thread: 4000000000\n",         // out of range for 32 bits
      "bladebit:\n  thread: 1.5\n",
      "path: /plots\n",                             // text where a list belongs
      "rpc:\n  url: [a]\n",                         // list where text belongs
      "farmerKey: [a]\n",
      "rpc: text\n",
      "- just\n- a list\n",
      "plain text\n",
  };
  for (const char* yaml : bad) EXPECT_EQ(LoadError(yaml), "parser") << yaml;
  // Deep nesting is refused, not recursed into until the stack runs out.
  EXPECT_EQ(LoadError("path: " + std::string(100000, '[') + "\n"), "parser");
}

TEST(LoadConfigFromFile, ReadErrorsNameThePath) {
  testkit::TempDir dir;
  Config cfg;
  Error err = LoadConfigFromFile(dir.File("none.yaml"), cfg);
  EXPECT_EQ(err.Text(), "open " + dir.File("none.yaml") + ": no such file or directory");
  // Opening a directory succeeds, so this failure comes from the read step and carries the "read"
  // prefix rather than "open".
  err = LoadConfigFromFile(dir.path(), cfg);
  EXPECT_EQ(err.Text(), "read " + dir.path() + ": is a directory");
  // Root can open the file despite mode 0, so this case runs only for other users.
  if (::geteuid() != 0) {
    std::string p = dir.Write("locked.yaml", "path: [a]\n");
    ::chmod(p.c_str(), 0);
    EXPECT_EQ(LoadConfigFromFile(p, cfg).Text(), "open " + p + ": permission denied");
  }
}

}  // namespace
}  // namespace kestrane::utils
