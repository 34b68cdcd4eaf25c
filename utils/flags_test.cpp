/*
 * Parse builds a new FlagSet each call, with a string option config and a boolean option export,
 * and copies out the outcome, both values, the message and the rest. The tests check the accepted
 * value forms and where parsing stops, help requests and error messages, and Usage output.
 */
#include "utils/flags.h"

#include "gtest/gtest.h"

namespace kestrane::utils {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string config;
  bool exportMode;
  std::string message;
  std::vector<std::string> rest;
};

// A fresh set per call keeps values from one case out of the next.
Parsed Parse(const std::vector<std::string>& args) {
  FlagSet flags("prog");
  std::string& config = flags.String("config", "config.yaml", "configuration file");
  bool& exportMode = flags.Bool("export", false, "export farmer private");
  FlagSet::Outcome o = flags.Parse(args);
  // The values are copied before flags, which owns their cells, is destroyed.
  return Parsed{o, config, exportMode, flags.message(), flags.rest()};
}

TEST(FlagSet, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    bool exportMode;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "config.yaml", false, {}},
      {{"-config", "a.yaml"}, "a.yaml", false, {}},
      {{"--config", "a.yaml"}, "a.yaml", false, {}},
      {{"-config=a=b.yaml"}, "a=b.yaml", false, {}},
      {{"-config="}, "", false, {}},
      {{"-config", "-export"}, "-export", false, {}},  // the next argument is the value, whatever it is
      {{"-export"}, "config.yaml", true, {}},
      {{"--export=true", "-export=0"}, "config.yaml", false, {}},
      {{"-export=T"}, "config.yaml", true, {}},
      {{"-config", "a", "-config", "b"}, "b", false, {}},
      {{"run", "-export"}, "config.yaml", false, {"run", "-export"}},
      {{"-export", "--", "-config", "x"}, "config.yaml", true, {"-config", "x"}},
      {{"-", "-export"}, "config.yaml", false, {"-", "-export"}},
  };
  // Among the cases, a repeated option keeps its last value, and "--" is consumed, not left in
  // rest.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Ok) << p.message;
    EXPECT_EQ(p.config, c.config);
    EXPECT_EQ(p.exportMode, c.exportMode);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(FlagSet, HelpAndErrors) {
  EXPECT_EQ(Parse({"-h"}).outcome, FlagSet::Outcome::Help);
  EXPECT_EQ(Parse({"--help"}).outcome, FlagSet::Outcome::Help);
  // "=1" is split off first, and the unregistered name "help" then asks for help.
  EXPECT_EQ(Parse({"-help=1"}).outcome, FlagSet::Outcome::Help);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-export=yes"}, "invalid boolean value \"yes\" for -export: parse error"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  // "--=x" and "-=x" both give a name starting with '=', so they are syntax errors, not unknown
  // flags.
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, FlagSet::Outcome::Error);
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(FlagSet, UsageInNameOrder) {
  FlagSet flags("./miner");
  flags.Bool("export", false, "export farmer private");
  flags.String("config", "config.yaml", "configuration file");
  // Registered as export then config, both are printed in name order. Neither name is one
  // character, so each usage moves to an indented next line; the false boolean shows no default.
  EXPECT_EQ(flags.Usage(),
            "Usage of ./miner:\n"
            "  -config string\n"
            "    \tconfiguration file (default \"config.yaml\")\n"
            "  -export\n"
            "    \texport farmer private\n");
}

}  // namespace
}  // namespace kestrane::utils
