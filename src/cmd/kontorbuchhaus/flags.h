#pragma once
// Command-line flags in the usual form of this program: one or two leading
// dashes, a value as the next argument or after "=", switches without value.
// Parsing stops at the first argument that is not a flag, or after "--".
#include <map>
#include <string>
#include <vector>

namespace kh::cmd {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  void text(const std::string& name, std::string* target, const std::string& def, const std::string& usage);
  void integer(const std::string& name, long long* target, long long def, const std::string& usage);
  void boolean(const std::string& name, bool* target, const std::string& usage);

  enum class Result { Ok, Help, Error };
  // Parses; on Error or Help the message and the flag list were written to
  // errOut. The arguments behind the flags are left in rest().
  Result parse(const std::vector<std::string>& args, std::string& errOut);
  const std::vector<std::string>& rest() const { return rest_; }
  std::string usage() const;
  // A paragraph the flag list ends with.
  void nachwort(std::string text) { nachwort_ = std::move(text); }

 private:
  struct Flag {
    enum Kind { Text, Int, Bool } kind;
    void* target;
    std::string def;
    std::string usage;
  };
  bool set(const std::string& name, Flag& f, const std::string& value, std::string& err);
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::string nachwort_;
};

}  // namespace kh::cmd
