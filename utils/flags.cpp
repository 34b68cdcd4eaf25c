/*
 * Each call to String or Bool puts the option's value in its own heap cell, owned by texts_ or
 * bools_, and records a Flag in flags_ that points to it. References handed to callers stay valid
 * as more options are added. Parse writes values straight into those cells, sets message_ when it
 * fails and rest_ when it succeeds. Usage renders flags_ in its map order.
 */
#include "utils/flags.h"

namespace kestrane::utils {
namespace {

// Only these spellings are accepted; "yes" or "on" fail.
bool ParseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// Double-quoted with backslash escapes, as defaults and bad values are shown.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string& FlagSet::String(const std::string& name, const std::string& def, const std::string& usage) {
  texts_.push_back(std::make_unique<std::string>(def));
  Flag f;
  f.usage = usage;
  f.defText = def;
  f.text = texts_.back().get();
  // Registering a name again replaces its record; the earlier cell stays alive but is no longer
  // written.
  flags_[name] = f;
  return *texts_.back();
}

bool& FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  bools_.push_back(std::make_unique<bool>(def));
  Flag f;
  f.isBool = true;
  f.usage = usage;
  // Usage shows a boolean's default only when this text is not "false".
  f.defText = def ? "true" : "false";
  f.flag = bools_.back().get();
  flags_[name] = f;
  return *bools_.back();
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  // Values set by an earlier Parse are kept; only the message and the rest are reset.
  message_.clear();
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any non-dash argument stops parsing, and it is left in rest together with
    // everything after it.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // "---x", "-=x" and "--=x" give a name starting with '-' or '=', which cannot name an option.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      message_ = "bad flag syntax: " + arg;
      return Outcome::Error;
    }
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-config=a=b.yaml" sets "a=b.yaml".
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h count only when not registered as options; "-help=1" still asks for help.
      if (name == "help" || name == "h") return Outcome::Help;
      message_ = "flag provided but not defined: -" + name;
      return Outcome::Error;
    }
    Flag& f = it->second;
    if (f.isBool) {
      // A boolean never takes the next argument: with "-export false", parsing stops at "false",
      // which is left in rest.
      bool v = true;
      if (hasValue && !ParseBool(value, v)) {
        message_ = "invalid boolean value " + Quoted(value) + " for -" + name + ": parse error";
        return Outcome::Error;
      }
      *f.flag = v;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        message_ = "flag needs an argument: -" + name;
        return Outcome::Error;
      }
      // The next argument is taken whatever it looks like, even "-export".
      value = args[++i];
    }
    *f.text = value;
  }
  // i is the first unconsumed argument; after "--" it was already moved past it.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.isBool) line += " string";
    // A short option name keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) {
      line += c;
      // Each line of a multi-line usage text gets the same indent.
      if (c == '\n') line += "    \t";
    }
    if (f.isBool ? f.defText != "false" : !f.defText.empty()) {
      line += f.isBool ? " (default " + f.defText + ")" : " (default " + Quoted(f.defText) + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace kestrane::utils
