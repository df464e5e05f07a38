#pragma once
// Parse trees of the template engine. Internal.
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tmpl/tmpl.h"

namespace kh::tmpl::detail {

struct Pos {
  int line = 0, col = 0;
};

enum class Builtin : uint8_t {
  None, And, Or, Not, Len, Index, Slice, Printf, Print, Urlquery, Html, Eq, Ne, Lt, Le, Gt, Ge, EvalArgs
};

enum class ArgType : uint8_t { Field, Variable, Chain, Identifier, Dot, Nil, Bool, Number, String, Pipe };

// A word that threads running the same built set read and replace without
// a lock: what an execution found out for the next one. A copy starts empty.
template <class T>
struct Remembered {
  mutable std::atomic<T> v{};
  Remembered() = default;
  Remembered(const Remembered&) noexcept {}
  Remembered& operator=(const Remembered&) noexcept {
    v.store(T{}, std::memory_order_relaxed);
    return *this;
  }
  T get() const { return v.load(std::memory_order_relaxed); }
  void set(T x) const { v.store(x, std::memory_order_relaxed); }
};

// Where the field of a name was found in the last record type a field
// chain met: the type's id in the high half, the place plus one in the
// low half (0 when the type has no such field); 0 for nothing yet.
using FieldPlace = Remembered<uint64_t>;

struct Pipe;
struct Arg {
  ArgType type = ArgType::Nil;
  Pos pos;
  std::string name;                  // Variable ("$x") or Identifier (function name)
  std::vector<std::string> fields;   // Field (.A.B), Variable ($x.A), Chain ((...).A)
  // The places of the first fields of the chain, see FieldPlace.
  static constexpr size_t kPlaces = 4;
  std::array<FieldPlace, kPlaces> places;
  // The same for maps of the page data: where the key of the field stood in
  // the last map the chain met (the place plus one; 0 for nothing yet). A
  // page of one kind fills the same keys on every view.
  std::array<Remembered<uint32_t>, kPlaces> mapPlaces;
  Value constant;                    // Bool, Number, String
  std::shared_ptr<const Pipe> pipe;  // Pipe
  std::shared_ptr<const Arg> base;   // Chain
  const Func* func = nullptr;        // Identifier of the function set
  Builtin builtin = Builtin::None;   // Identifier of a built-in
  std::string text;                  // source text, for messages
  // Variable: its place on the variable stack of the template, counted
  // from the template's "$" (scopes are lexical, so the parser knows it).
  uint32_t slot = 0;
};

struct Cmd {
  Pos pos;
  std::vector<Arg> args;
  // Every argument after the first is dot, a constant or a plain variable:
  // a call can point at them where they live, with nothing to evaluate.
  bool plainArgs = false;
};

struct Pipe {
  Pos pos;
  std::string text;  // source text of the whole action, for messages
  bool isAssign = false;
  std::vector<std::string> decl;
  std::vector<uint32_t> declSlot;  // the places of decl, as Arg::slot
  std::vector<Cmd> cmds;
};

enum class NodeType : uint8_t { Text, Action, If, Range, With, Template, Break, Continue };

// The escaping functions the escaper appends to an action.
enum class Esc : uint8_t {
  HtmlEscaper, AttrEscaper, RcdataEscaper, NospaceEscaper, NameFilter, CommentEscaper,
  CssEscaper, CssValueFilter, JsRegexpEscaper, JsStrEscaper, JsValEscaper,
  UrlEscaper, UrlFilter, UrlNormalizer, SrcsetEscaper,
  Html, Urlquery  // the built-ins html and urlquery when they end a pipeline
};

struct Tree;

struct Node {
  NodeType type = NodeType::Text;
  Pos pos;
  std::string text;                  // Text: the bytes; Template: the called name
  std::shared_ptr<const Pipe> pipe;  // Action, If, Range, With, Template (may be null)
  std::vector<Node> list, elseList;  // If, Range, With
  // Set by the escaper for actions: the commands of pipe that run (a final
  // html or urlquery moves into esc), whether the last of them only
  // prints its arguments, and the escaping functions applied in order.
  std::vector<Esc> esc;
  size_t ncmds = 0;
  bool evalArgs = false;
  std::string callee;            // Template: the called (possibly derived) name
  const Tree* target = nullptr;  // Template: resolved when the set is built
  // Template in a tree of a pool: the callee is the page's own, looked up in
  // the set that runs the tree (target stays null).
  bool late = false;
};

struct Tree {
  std::string name;
  std::shared_ptr<const std::string> file;
  std::vector<Node> root;
  size_t maxVars = 1;  // the most variables in scope at once, "$" included
  // Parsed by the builder a set was cloned from (a layout, a partial), not
  // by the set's own files: such trees come out alike in many sets.
  bool common = false;
};

struct SetImpl {
  std::shared_ptr<const FuncMap> funcs;
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> trees;
  std::set<std::string, std::less<>> entries;
  // The size of its last output, reserved before the next run: a large page
  // is then written without growing and copying its buffer on the way.
  Remembered<size_t> lastOutput;
  // Until the set is built: the trees it shares with the builder it was
  // cloned from, which building must not change (held, so that no tree
  // parsed later takes the place of one).
  std::map<const Tree*, std::shared_ptr<Tree>> borrowed;
};

bool isEmptyTree(const std::vector<Node>& list);

// Parses one file into impl->trees.
void parseFile(SetImpl& impl, std::string_view fileName, std::string_view text);
// Escapes the entry templates, adds derived templates, resolves calls.
void escapeSet(SetImpl& impl, const std::vector<std::string>& entries);
// Points the {{template}} calls of list at the trees of impl by name.
void resolve(SetImpl& impl, std::vector<Node>& list);

[[noreturn]] void fail(const std::string& templateName, const std::string& file, Pos pos, const std::string& msg);

Builtin builtinByName(std::string_view name);

// The operations of a Value made from a Map.
const TypeOps* plainMapOps();

// Runs the entry template name into out; on failure out is left as it was.
void executeTree(const SetImpl& impl, std::string& out, std::string_view name, const Value& data,
                 const Limits& limits);

// Escaping functions: the first of a chain sees the pipeline's value; the
// result is appended to out.
void applyEscaper(Esc e, std::string& out, const Value& v);
// The whole chain of an action (HTML text escaping when it is empty); a and
// b are scratch space that keeps its capacity from one action to the next.
void applyEscapers(const std::vector<Esc>& esc, std::string& out, const Value& v, std::string& a, std::string& b);

// Leaves in impl.trees only the templates the entries reach (through
// {{template}} calls, by name); the borrowed ones among them are copied
// first (and marked common), so that escaping them changes no other set's
// trees.
void keepReachable(SetImpl& impl, const std::vector<std::string>& entries);

// Trees of a pool by name, each name with the escaped forms seen so far.
struct TreePoolImpl {
  struct Entry {
    std::string key;  // everything escaping and folding made of the tree
    std::shared_ptr<Tree> tree;
  };
  std::map<std::string, std::vector<Entry>, std::less<>> byName;
  size_t trees = 0, taken = 0;
};
// Replaces the built set's trees by the pool's where they are the same, and
// puts those the pool lacks into it. Runs after escaping, folding and
// resolving.
void shareTrees(SetImpl& impl, TreePoolImpl& pool);

// Writes actions whose output is known before execution as text: constants
// and calls of pure functions with constant arguments. Adjacent texts are
// joined. Runs after escaping, on the set's own trees.
void foldConstants(SetImpl& impl);

}  // namespace kh::tmpl::detail
