#pragma once
// HTML templates with the syntax and semantics of Go's text/template and
// contextual auto-escaping in the manner of html/template.
//
//   auto funcs = std::make_shared<tmpl::FuncMap>(...);   // built once
//   tmpl::Builder b(funcs);
//   b.parse("layout.html", layoutText);                  // later defines replace
//   b.parse("seite.html", pageText);                     // earlier ones
//   tmpl::Set set = std::move(b).build({"layout"});      // escapes, freezes
//   std::string html = set.execute("layout", data);      // any thread
//
// A built Set is immutable and may be executed by many threads at once.
// A failing execution throws tmpl::Error and writes nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tmpl/value.h"

namespace kh::tmpl {

// The functions templates may call, by name. A function marked pure gives
// the same result for the same arguments as long as the program runs and
// has no effect besides its result: an action that only calls it with
// constant arguments is run once, when the set is built, and its escaped
// output stands in the template as text.
class FuncMap : public std::map<std::string, Func, std::less<>> {
 public:
  using std::map<std::string, Func, std::less<>>::map;
  void markPure(std::string_view name) { pure_.emplace(name); }
  bool isPure(std::string_view name) const { return pure_.count(name) != 0; }

 private:
  std::set<std::string, std::less<>> pure_;
};

// A parse, escaping or execution error. The message names the template,
// the file, the line and the column.
class Error : public kh::Error {
 public:
  Error(std::string msg, std::string templateName, std::string file, int line, int col)
      : kh::Error(std::move(msg)),
        name_(std::move(templateName)),
        file_(std::move(file)),
        line_(line),
        col_(col) {}
  const std::string& templateName() const { return name_; }
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  int column() const { return col_; }

 private:
  std::string name_, file_;
  int line_ = 0, col_ = 0;
};

// Bounds for one execution; 0 means unbounded.
struct Limits {
  size_t maxOutput = 0;  // bytes of output
  uint64_t maxSteps = 0;  // evaluated nodes
};

namespace detail {
struct SetImpl;
struct TreePoolImpl;
}

// The escaped trees that sets built from clones of one builder have in
// common (a layout and the partials every page calls), held once: a set
// built with the pool takes the pool's tree wherever its own came out the
// same, and leaves its own to the pool where the pool has none yet. A tree
// that calls a template of its page (the layout's "body") is shared too,
// that call then finding the template in the set that runs it. Not
// thread-safe: the sets that use one pool are built one after another.
class TreePool {
 public:
  TreePool();
  ~TreePool();
  TreePool(const TreePool&) = delete;
  TreePool& operator=(const TreePool&) = delete;
  // How many trees the pool holds, and how many times a set took one.
  size_t trees() const;
  size_t taken() const;

 private:
  friend class Builder;
  std::unique_ptr<detail::TreePoolImpl> impl_;
};

class Set {
 public:
  Set();
  // Renders the named template with data as dot. Throws Error; on failure
  // nothing is appended.
  std::string execute(std::string_view name, const Value& data, const Limits& limits = {}) const;
  void execute(std::string& out, std::string_view name, const Value& data, const Limits& limits = {}) const;
  // Whether name can be executed (it was escaped when the set was built).
  bool has(std::string_view name) const;
  // Names of all defined templates, sorted.
  std::vector<std::string> names() const;

 private:
  friend class Builder;
  explicit Set(std::shared_ptr<const detail::SetImpl> impl);
  std::shared_ptr<const detail::SetImpl> impl_;
};

class Builder {
 public:
  // funcs is attached before anything is parsed: templates may call these
  // names and the built-in functions, and nothing else.
  explicit Builder(std::shared_ptr<const FuncMap> funcs = nullptr);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Parses one file. Its {{define}}s and {{block}}s, and its top-level
  // content under the file name, replace templates of the same name from
  // earlier files (an empty definition does not replace a non-empty one).
  Builder& parse(std::string_view fileName, std::string_view text);

  // An independent copy of what was parsed so far, so that files shared by
  // many sets (a layout and its partials) are parsed once. The parsed trees
  // are shared until the copy is built: only those its entries reach are
  // then copied, to be escaped for this set alone.
  Builder clone() const;

  // Escapes the entry templates (every non-empty template when entries is
  // empty) for HTML, starting in element text, and returns the frozen set.
  // Only the entry templates can be executed; the templates they cannot
  // reach are left out of the set. With a pool, the set shares its escaped
  // trees with the other sets of that pool where they are the same.
  Set build(const std::vector<std::string>& entries = {}, TreePool* pool = nullptr) &&;

 private:
  std::unique_ptr<detail::SetImpl> impl_;
};

}  // namespace kh::tmpl
