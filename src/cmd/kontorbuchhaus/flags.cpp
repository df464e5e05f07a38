/*
 * Keeps a table of options by name, each with a pointer to the caller's variable, and fills those
 * variables from an argument list. Registering an option writes its default at once, so it comes
 * before parse, and the variables must live until parse is done. parse splits each argument into
 * name and value and leaves the conversion by kind to set; its error messages end with the usage
 * text.
 */
#include "cmd/kontorbuchhaus/flags.h"

#include <charconv>

namespace kh::cmd {

void FlagSet::text(const std::string& name, std::string* target, const std::string& def, const std::string& usage) {
  *target = def;
  flags_[name] = Flag{Flag::Text, target, def, usage};
}

void FlagSet::integer(const std::string& name, long long* target, long long def, const std::string& usage) {
  *target = def;
  flags_[name] = Flag{Flag::Int, target, std::to_string(def), usage};
}

void FlagSet::boolean(const std::string& name, bool* target, const std::string& usage) {
  *target = false;
  flags_[name] = Flag{Flag::Bool, target, "false", usage};
}

std::string FlagSet::usage() const {
  std::string out = "Aufruf: " + name_ + " [Optionen]\nOptionen (mit - oder --, ein Wert als nächstes Argument oder nach =):\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f.kind == Flag::Text) line += " Text";
    if (f.kind == Flag::Int) line += " Zahl";
    line += "\n    \t" + f.usage;
    if (f.kind == Flag::Text && !f.def.empty()) line += " (Vorgabe \"" + f.def + "\")";
    // The default is compared as text, so an integer option registered with 0 shows none.
    if (f.kind == Flag::Int && f.def != "0") line += " (Vorgabe " + f.def + ")";
    out += line + "\n";
  }
  if (!nachwort_.empty()) out += "\n" + nachwort_ + "\n";
  return out;
}

bool FlagSet::set(const std::string& name, Flag& f, const std::string& value, std::string& err) {
  switch (f.kind) {
    case Flag::Text:
      *static_cast<std::string*>(f.target) = value;
      return true;
    case Flag::Int: {
      long long v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      // from_chars stops at the first character that doesn't fit: "12x" yields 12 with r.ptr on
      // the x, so only the comparison with the end refuses it. The target keeps its old value
      // then.
      if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size()) {
        err = "ungültiger Wert \"" + value + "\" für -" + name + ": eine ganze Zahl erwartet";
        return false;
      }
      *static_cast<long long*>(f.target) = v;
      return true;
    }
    case Flag::Bool: {
      static const char* yes[] = {"1", "t", "T", "true", "TRUE", "True"};
      static const char* no[] = {"0", "f", "F", "false", "FALSE", "False"};
      for (auto* y : yes)
        if (value == y) return *static_cast<bool*>(f.target) = true;
      for (auto* n : no)
        if (value == n) {
          *static_cast<bool*>(f.target) = false;
          return true;
        }
      err = "ungültiger Wert \"" + value + "\" für -" + name + ": true oder false erwartet";
      return false;
    }
  }
  return false;
}

// Values are stored as they are read: a repeated option keeps its last value, and those set before
// an error stay set, while rest() is then empty.
FlagSet::Result FlagSet::parse(const std::vector<std::string>& args, std::string& errOut) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or an empty argument ends the options too and stays in rest_.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      errOut = "ungültige Schreibweise einer Option: " + a + "\n" + usage();
      return Result::Error;
    }
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits: "-a=b=c" gives "b=c", and "-a=" an explicit empty value.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the table has no such name, so a registered "h" or "help" wins.
      if (name == "h" || name == "help") {
        errOut = usage();
        return Result::Help;
      }
      errOut = "unbekannte Option: -" + name + "\n" + usage();
      return Result::Error;
    }
    std::string err;
    if (it->second.kind == Flag::Bool) {
      if (!set(name, it->second, hasValue ? value : "true", err)) {
        errOut = err + "\n" + usage();
        return Result::Error;
      }
      // A switch never takes the next argument: after "-x false", x is true and "false" begins
      // rest_.
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        errOut = "die Option -" + name + " braucht einen Wert\n" + usage();
        return Result::Error;
      }
      // Taken even with a leading dash, so "-n -5" passes -5.
      value = args[++i];
    }
    if (!set(name, it->second, value, err)) {
      errOut = err + "\n" + usage();
      return Result::Error;
    }
  }
  rest_.assign(args.begin() + long(i), args.end());
  return Result::Ok;
}

}  // namespace kh::cmd
