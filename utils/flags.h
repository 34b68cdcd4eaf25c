// A command-line parser with the conventional single-dash semantics: "-name",
// "--name", "-name=value", "-name value"; parsing stops at the first argument
// that is not an option, at "-" or after "--".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrane::utils {

class FlagSet {
 public:
  enum class Outcome { Ok, Help, Error };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Registers an option; the returned reference stays valid for the set's life.
  std::string& String(const std::string& name, const std::string& def, const std::string& usage);
  bool& Bool(const std::string& name, bool def, const std::string& usage);

  // Parses args (without the program name). On Error, message() names the problem.
  Outcome Parse(const std::vector<std::string>& args);
  const std::string& message() const { return message_; }
  // Arguments left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of <program>:" and every option in name order, with its usage text.
  std::string Usage() const;

 private:
  struct Flag {
    bool isBool = false;
    std::string usage;
    std::string defText;
    std::string* text = nullptr;
    bool* flag = nullptr;
  };
  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<std::unique_ptr<bool>> bools_;
  std::string message_;
  std::vector<std::string> rest_;
};

}  // namespace kestrane::utils
