// Execution of escaped template trees with Go's text/template semantics.
#include <algorithm>

#include "tmpl/format.h"
#include "tmpl/node.h"

namespace kh::tmpl::detail {

namespace {

// Counts template calls below the entry template: the check runs before depth_ is raised, so 200
// nested calls are allowed and the 201st is reported as an error. Each call recurses through walk
// on the native stack, which this bound keeps from growing without end.
constexpr int kMaxTemplateDepth = 200;

// What a finished list tells its caller. Break and Continue unwind through enclosing if and with
// bodies until walkRange consumes them.
enum class Flow { Normal, Break, Continue };

// The evaluated arguments of one call. Variables, constants and dot are
// referred to where they live; computed values are kept in a small fixed
// buffer on the stack (and on the heap only beyond it), so a call allocates
// nothing for its arguments.
class CallArgs {
 public:
  // Written out because the union member has a non-trivial type, which would leave a defaulted
  // constructor deleted. Nothing in refs_ or temp_ is initialised here; n_ and nTemp_ say how much
  // of each is live.
  CallArgs() {}
  // refs_ and more_ may point into this object's own temp_, so a copy would refer to the
  // temporaries of the source.
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;
  ~CallArgs() {
    // The union does not destroy its elements, so exactly the ones that temp() constructed are
    // destroyed by hand.
    for (size_t i = 0; i < nTemp_; ++i) temp_[i].~Value();
  }
  // A value that outlives the call.
  void ref(const Value& v) {
    if (n_ < kSmall) {
      refs_[n_] = &v;
    } else {
      // The seventh argument moves the list to the heap: the six inline pointers are copied over
      // first, so more_ then holds all arguments in order and args() can hand out one contiguous
      // array.
      if (more_.empty()) more_.assign(refs_, refs_ + kSmall);
      more_.push_back(&v);
    }
    ++n_;
  }
  // Room for a computed value; ref() it once it is set.
  Value& temp() {
    if (nTemp_ < kSmall) return *new (&temp_[nTemp_++]) Value();
    // Each overflow temporary gets its own allocation, because pointers already given to ref()
    // must stay valid when extra_ grows.
    extra_.push_back(std::make_unique<Value>());
    return *extra_.back();
  }
  // Copies the referred-to values in [lo, hi) so that a later argument
  // that assigns a variable does not change an earlier one.
  void pin(const Value* lo, const Value* hi) {
    for (size_t i = 0; i < n_; ++i) {
      // Once more_ is in use it is the list that args() reads, so the pointers are redirected
      // there even for the first six.
      const Value*& r = i < kSmall && more_.empty() ? refs_[i] : more_[i];
      // A pinned pointer now leads to a temporary outside the range, so a later pin() over the
      // same range does not copy it again.
      if (r >= lo && r < hi) {
        Value& t = temp();
        t = *r;
        r = &t;
      }
    }
  }
  Args args() const { return more_.empty() ? Args(refs_, n_) : Args(more_.data(), n_); }
  size_t size() const { return n_; }

 private:
  static constexpr size_t kSmall = 6;
  const Value* refs_[kSmall];
  // Raw storage: a union keeps the six values from being constructed for calls that compute no
  // argument.
  union {
    Value temp_[kSmall];
  };
  std::vector<const Value*> more_;
  std::vector<std::unique_ptr<Value>> extra_;
  size_t n_ = 0;
  size_t nTemp_ = 0;
};

// Coarse classes for comparison. Values of the same class are compared directly; Int against Uint
// gets special handling in eqPair and lessThan.
enum class Basic { Invalid, Bool, Int, Uint, Float, String, Other };

Basic basicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil: return Basic::Invalid;
    case Kind::Bool: return Basic::Bool;
    case Kind::Int:
    // A duration compares as a plain integer, so it can be tested against an int or uint with eq
    // and lt.
    case Kind::Duration: return Basic::Int;
    case Kind::Uint: return Basic::Uint;
    case Kind::Float: return Basic::Float;
    case Kind::String: return Basic::String;
    default: return Basic::Other;
  }
}

// One run of one template. The walk functions go through nodes and append to out_, the eval
// functions turn pipelines, commands and arguments into Values, and the static helpers implement
// the builtins. Errors leave by exception without restoring tree_, base_ or depth_, so an Exec is
// not usable after a failure; executeTree makes a new one for each run.
class Exec {
 public:
  Exec(const SetImpl& set, std::string& out, const Limits& limits, size_t start)
      : set_(set), out_(out), limits_(limits), start_(start) {}

  void run(const Tree& t, const Value& data) {
    tree_ = &t;
    // Slot 0 holds the data the template was started with, so maxVars must be at least 1.
    vars_.resize(t.maxVars);
    vars_[0] = data;
    walkList(data, t.root);
  }

 private:
  [[noreturn]] void error(Pos pos, const std::string& msg) const {
    // Cuts a name at the marker and keeps it whole when there is none: "zeile$kontext_x" is
    // reported as "zeile".
    std::string name = tree_->name.substr(0, tree_->name.find("$kontext_"));
    fail(name, *tree_->file, pos, msg);
  }
  [[noreturn]] void errorAt(const Arg& a, const std::string& msg) const { error(a.pos, "bei <" + a.text + ">: " + msg); }

  void step(Pos pos) {
    // A limit of 0 means unlimited. With maxSteps 5 the sixth step fails. The counter runs on
    // across nested templates, so it bounds the whole run.
    if (limits_.maxSteps && ++steps_ > limits_.maxSteps) error(pos, "Ausführung abgebrochen: zu viele Schritte");
  }
  void checkOutput(Pos pos) {
    // Measured from start_, so text already in the buffer before this run does not count. The
    // check follows the append, so the buffer can briefly exceed the limit; executeTree cuts it
    // back when the error passes through.
    if (limits_.maxOutput && out_.size() - start_ > limits_.maxOutput) error(pos, "Ausführung abgebrochen: Ausgabe zu groß");
  }

  Flow walkList(const Value& dot, const std::vector<Node>& list) {
    for (const Node& n : list) {
      // Has the same effect as the Text case in walk, including the one step per node; a change to
      // one belongs in the other too.
      if (n.type == NodeType::Text) {
        // Half the nodes of a page: written here, without a call.
        step(n.pos);
        out_ += n.text;
        checkOutput(n.pos);
        continue;
      }
      Flow f = walk(dot, n);
      // The remaining nodes are skipped and the signal is handed up, which is how a break inside
      // an if reaches its loop.
      if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
  }

  // The direct path for bool spares the common condition the general truth() call.
  static bool isTrue(const Value& v) { return v.kind() == Kind::Bool ? v.boolean() : truth(v); }

  Flow walk(const Value& dot, const Node& n) {
    step(n.pos);
    switch (n.type) {
      case NodeType::Text:
        out_ += n.text;
        checkOutput(n.pos);
        return Flow::Normal;
      case NodeType::Action: {
        const Pipe& p = *n.pipe;
        // ncmds can be smaller than the number of commands in the pipe, in which case the rest are
        // not run here; n.esc is what emit applies to the result.
        Value v = evalPipeline(dot, p, n.ncmds, n.evalArgs);
        // A pipeline that declares or assigns variables prints nothing.
        if (n.pipe->decl.empty()) {
          emit(v, n.esc);
          checkOutput(n.pos);
        }
        return Flow::Normal;
      }
      case NodeType::If:
      case NodeType::With: {
        Value v = evalPipeline(dot, *n.pipe, n.pipe->cmds.size(), false);
        // With makes the tested value the new dot for its body, while its else branch keeps the
        // old dot. v is a local that stays alive until the body is done.
        if (isTrue(v)) return walkList(n.type == NodeType::With ? v : dot, n.list);
        if (!n.elseList.empty()) return walkList(dot, n.elseList);
        return Flow::Normal;
      }
      case NodeType::Range: return walkRange(dot, n);
      case NodeType::Template: {
        const Tree* target = n.target;
        // A late call is looked up by name each time it runs, with callee taking precedence over
        // text; other calls use the target already stored in the node.
        if (n.late) {
          auto it = set_.trees.find(n.callee.empty() ? n.text : n.callee);
          target = it == set_.trees.end() ? nullptr : it->second.get();
        }
        if (!target) error(n.pos, "Template \"" + n.text + "\" ist nicht definiert");
        // Evaluated before base_ and tree_ change, so the argument sees the caller's variables and
        // an error names the caller. Without a pipe the callee's dot is nil.
        Value newDot = n.pipe ? evalPipeline(dot, *n.pipe, n.pipe->cmds.size(), false) : Value();
        if (depth_ >= kMaxTemplateDepth) error(n.pos, "Templates zu tief verschachtelt (Rekursion?)");
        ++depth_;
        // The callee's variables follow the caller's on the one stack.
        size_t savedBase = base_;
        const Tree* savedTree = tree_;
        // With a caller at base 0 and maxVars 3, the callee's slot 0 is vars_[3].
        base_ += tree_->maxVars;
        // The stack grows and is never shrunk, so repeated calls reuse the space. Growing may move
        // every variable; this is possible here because no argument evaluation is in progress that
        // could hold a pointer into vars_.
        if (vars_.size() < base_ + target->maxVars) vars_.resize(base_ + target->maxVars);
        vars_[base_] = newDot;
        tree_ = target;
        // The returned Flow is dropped, so a break in the callee cannot end a loop of the caller.
        walkList(newDot, target->root);
        tree_ = savedTree;
        base_ = savedBase;
        --depth_;
        return Flow::Normal;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
    }
    return Flow::Normal;
  }

  Flow walkRange(const Value& dot, const Node& n) {
    const Pipe& p = *n.pipe;
    // When the range declares variables, this has already stored the whole collection in them;
    // each iteration then overwrites them with its key and element.
    Value val = evalPipeline(dot, p, p.cmds.size(), false);
    bool any = false;
    // Runs the body for one element and returns whether to go on. Continue has merely ended the
    // body early, so it counts as going on; Break stops the iteration.
    auto one = [&](const Value& key, const Value& elem) -> bool {
      any = true;
      // Two variables receive key and element, a single one receives the element, not the key.
      if (p.declSlot.size() > 1) {
        var(p.declSlot[0]) = key;
        var(p.declSlot[1]) = elem;
      } else if (!p.declSlot.empty()) {
        var(p.declSlot[0]) = elem;
      }
      Flow f = walkList(elem, n.list);
      return f != Flow::Break;
    };
    switch (val.kind()) {
      case Kind::List: {
        // The length is read once, before the first iteration.
        size_t len = val.size();
        for (size_t i = 0; i < len; ++i) {
          if (!one(Value(static_cast<int64_t>(i)), val.ops()->at(val.ptr(), i, val.owner()))) break;
        }
        break;
      }
      case Kind::Map:
        val.ops()->each(val.ptr(), val.owner(), [&](const Value& k, const Value& v) { return one(k, v); });
        break;
      case Kind::Nil:
        break;
      default:
        error(n.pos, "range kann nicht über einen Wert vom Typ " + typeName(val) + " laufen");
    }
    Flow f = Flow::Normal;
    // any is set before the body runs, so a loop that breaks in its first round does not fall into
    // the else branch.
    if (!any && !n.elseList.empty()) f = walkList(dot, n.elseList);
    // break and continue end at their loop.
    (void)f;
    return Flow::Normal;
  }

  // The two scratch strings are members so that their capacity is reused from one action to the
  // next.
  void emit(const Value& v, const std::vector<Esc>& esc) { applyEscapers(esc, out_, v, scratchA_, scratchB_); }

  // A variable of the running template by the place the parser gave it.
  Value& var(uint32_t slot) { return vars_[base_ + slot]; }

  bool isVar(const Value* v) const { return v >= vars_.data() && v < vars_.data() + vars_.size(); }

  // Whether evaluating the arguments of c may assign a variable (only a
  // parenthesized pipeline can).
  static bool mayAssign(const Cmd& c) {
    for (size_t k = 1; k < c.args.size(); ++k) {
      if (c.args[k].type == ArgType::Pipe || c.args[k].type == ArgType::Chain) return true;
    }
    return false;
  }

  // Evaluates the arguments of c from the second on, then final, into buf.
  void collectArgs(CallArgs& buf, const Value& dot, const Cmd* c, const Value* final) {
    if (c) {
      for (size_t k = 1; k < c->args.size(); ++k) {
        const Arg& a = c->args[k];
        // Must come before the evaluation: in a call such as f $x ($x = 2) the first argument is
        // still a pointer to the slot, and without the copy f would receive 2 twice.
        if (a.type == ArgType::Pipe || a.type == ArgType::Chain) buf.pin(vars_.data(), vars_.data() + vars_.size());
        buf.ref(evalArgRef(dot, a, buf));
      }
    }
    // The piped value goes last, as in Go: x | f a calls f with a, then x.
    if (final) buf.ref(*final);
  }

  // Calls f with the evaluated arguments of c from the second on, then
  // final. Plain arguments are pointed at where they live; anything else
  // is evaluated into a CallArgs.
  template <class F>
  Value withArgs(const Value& dot, const Cmd* c, const Value* final, F&& f) {
    // args counts the command itself, so 8 entries are at most 7 arguments; together with final
    // they exactly fill refs.
    constexpr size_t kPlain = 8;
    if (!c || (c->plainArgs && c->args.size() <= kPlain)) {
      const Value* refs[kPlain];
      size_t n = 0;
      if (c) {
        for (size_t k = 1; k < c->args.size(); ++k) {
          const Arg& a = c->args[k];
          step(a.pos);
          // The fields of a variable are not looked at, and whatever is neither dot nor a variable
          // is read as its constant. plainArgs may therefore be set just for commands whose
          // arguments are dot, bare variables and constants. None of these can assign, so no
          // pinning is needed.
          refs[n++] = a.type == ArgType::Dot ? &dot : a.type == ArgType::Variable ? &var(a.slot) : &a.constant;
        }
      }
      if (final) refs[n++] = final;
      return f(Args(refs, n));
    }
    CallArgs buf;
    collectArgs(buf, dot, c, final);
    return f(buf.args());
  }

  // Most pipelines are one command with nothing to assign: those go to the
  // command at once, without a frame of their own.
  [[gnu::always_inline]] Value evalPipeline(const Value& dot, const Pipe& p, size_t ncmds, bool evalArgs) {
    if (ncmds == 1 && p.decl.empty() && !evalArgs) {
      const Cmd& c = p.cmds[0];
      // A lone field such as {{.Name}} goes straight to the chain lookup, without the extra step
      // that evalCommand would count; the caller has already counted one for the node or argument.
      if (c.args.size() == 1 && c.args[0].type == ArgType::Field) {
        const Arg& a = c.args[0];
        return evalFieldChain(dot, dot, a, a.fields, nullptr, nullptr);
      }
      return evalCommand(dot, c, nullptr);
    }
    return evalPipelineSteps(dot, p, ncmds, evalArgs);
  }

  Value evalPipelineSteps(const Value& dot, const Pipe& p, size_t ncmds, bool evalArgs) {
    Value v;
    // Tells the first command, which gets no piped value, from a later one whose predecessor
    // yielded nil and must still receive that nil as an argument.
    bool hasFinal = false;
    for (size_t i = 0; i < ncmds; ++i) {
      const Cmd& c = p.cmds[i];
      // With evalArgs the last command is not called. Its arguments, followed by the piped value,
      // are joined into one text instead.
      if (evalArgs && i + 1 == ncmds) {
        Value fin = std::move(v);
        CallArgs args;
        collectArgs(args, dot, &c, hasFinal ? &fin : nullptr);
        v = Value(printArgs(args.args()));
      } else if (hasFinal) {
        // Moved aside because v is overwritten with the result while the command still reads the
        // old value through fin.
        Value fin = std::move(v);
        v = evalCommand(dot, c, &fin);
      } else {
        v = evalCommand(dot, c, nullptr);
      }
      hasFinal = true;
    }
    // Assigned after all commands have run, so the pipeline itself can still read a variable's
    // former value, as in $x = add $x 1.
    for (uint32_t slot : p.declSlot) var(slot) = v;
    return v;
  }

  void notAFunction(const Cmd& c, const Value* final) {
    if (c.args.size() > 1 || final) errorAt(c.args[0], "kann keine Argumente bekommen, da keine Funktion");
  }

  // Runs one command, with final as the value piped into it or null for the first one. Fields,
  // chains and functions take arguments; for the other kinds notAFunction throws when there are
  // arguments or a piped value.
  Value evalCommand(const Value& dot, const Cmd& c, const Value* final) {
    const Arg& first = c.args[0];
    step(first.pos);
    switch (first.type) {
      case ArgType::Field: return evalFieldChain(dot, dot, first, first.fields, &c, final);
      case ArgType::Chain: {
        // The base is computed before the arguments and kept in a local, so an assignment inside
        // an argument cannot alter it.
        Value base = evalArg(dot, *first.base);
        return evalFieldChain(dot, base, first, first.fields, &c, final);
      }
      case ArgType::Identifier: return evalFunction(dot, first, &c, final);
      case ArgType::Pipe:
        notAFunction(c, final);
        return evalPipeline(dot, *first.pipe, first.pipe->cmds.size(), false);
      case ArgType::Variable: {
        const Value& v = var(first.slot);
        if (first.fields.empty()) {
          notAFunction(c, final);
          return v;
        }
        if (mayAssign(c)) {
          // v refers to the variable's slot. If an argument assigns that variable, the receiver
          // would change before the method is called, so it is copied first.
          Value recv = v;
          return evalFieldChain(dot, recv, first, first.fields, &c, final);
        }
        return evalFieldChain(dot, v, first, first.fields, &c, final);
      }
      default: break;
    }
    notAFunction(c, final);
    switch (first.type) {
      case ArgType::Bool:
      case ArgType::Number:
      case ArgType::String: return first.constant;
      case ArgType::Dot: return dot;
      // nil is accepted as an argument, see evalArg, but not as a command by itself.
      case ArgType::Nil: errorAt(first, "nil ist kein Befehl");
      default: errorAt(first, "kann nicht ausgewertet werden");
    }
  }

  // Computes one argument as a value of its own. Unlike in evalCommand, a function or method named
  // here gets no arguments, hence the null cmd and final.
  Value evalArg(const Value& dot, const Arg& a) {
    step(a.pos);
    switch (a.type) {
      case ArgType::Dot: return dot;
      case ArgType::Nil: return Value();
      case ArgType::Field: return evalFieldChain(dot, dot, a, a.fields, nullptr, nullptr);
      case ArgType::Variable: {
        const Value& v = var(a.slot);
        if (a.fields.empty()) return v;
        return evalFieldChain(dot, v, a, a.fields, nullptr, nullptr);
      }
      case ArgType::Pipe: return evalPipeline(dot, *a.pipe, a.pipe->cmds.size(), false);
      case ArgType::Identifier: return evalFunction(dot, a, nullptr, nullptr);
      case ArgType::Chain: {
        Value base = evalArg(dot, *a.base);
        return evalFieldChain(dot, base, a, a.fields, nullptr, nullptr);
      }
      case ArgType::Bool:
      case ArgType::Number:
      case ArgType::String: return a.constant;
    }
    return Value();
  }

  // An argument as a value that lasts for the call: variables, constants
  // and dot where they are, anything computed in a temporary of buf.
  const Value& evalArgRef(const Value& dot, const Arg& a, CallArgs& buf) {
    switch (a.type) {
      case ArgType::Dot:
        step(a.pos);
        return dot;
      case ArgType::Bool:
      case ArgType::Number:
      case ArgType::String:
        step(a.pos);
        return a.constant;
      case ArgType::Variable:
        // A variable with fields has to be computed, so it leaves the switch and goes to a
        // temporary.
        if (a.fields.empty()) {
          step(a.pos);
          return var(a.slot);
        }
        break;
      default: break;
    }
    // No step here, since evalArg counts it. The reference stays valid while further arguments are
    // added, because temporaries do not move.
    Value& t = buf.temp();
    t = evalArg(dot, a);
    return t;
  }

  // Follows fields one by one, each result being the receiver of the next. Arguments belong to the
  // last one: in .A.B.C x, A and B are read plainly and C is called with x. fields must not be
  // empty, since its first entry is read unconditionally.
  Value evalFieldChain(const Value& dot, const Value& receiver, const Arg& node, const std::vector<std::string>& fields,
                       const Cmd* cmd, const Value* final) {
    size_t n = fields.size();
    if (n == 1) return evalField(dot, 0, node, cmd, final, receiver);
    Value cur = evalField(dot, 0, node, nullptr, nullptr, receiver);
    for (size_t i = 1; i + 1 < n; ++i) {
      // Built separately because cur is still the receiver while the next value is being made.
      Value next = evalField(dot, i, node, nullptr, nullptr, cur);
      cur = std::move(next);
    }
    return evalField(dot, n - 1, node, cmd, final, cur);
  }

  // The place of the field at place i of node's chain in a record, as found
  // for the record's type before (looked up by name when the type is
  // another one, and kept for the next record); -1 when the record has
  // no field of that name. The place is returned rather than the field, so
  // that the caller builds its result from fieldAt in place.
  static int fieldPlace(const Value& receiver, const Arg& node, size_t i) {
    const TypeOps* ops = receiver.ops();
    // Fields beyond the places kept per argument also yield -1; evalField then asks member() by
    // name, so the answer is the same, just slower.
    if (!ops->fieldAt || i >= Arg::kPlaces) return -1;
    const FieldPlace& place = node.places[i];
    uint64_t p = place.get();
    // The high half holds the type id and the low half the field index plus 1, so 0 can stand for
    // no such field. Type id 7 with field index 2 is stored as (7 << 32) | 3 and read back as 2.
    // Keeping both in one word ties an index to the type it was found for.
    if ((p >> 32) != ops->id) {
      p = (uint64_t(ops->id) << 32) | uint64_t(ops->fieldIndex(node.fields[i]) + 1);
      place.set(p);
    }
    // No field of that name: a method, or nothing, which the caller tells.
    return int(uint32_t(p)) - 1;
  }

  // Accessors of nullable values, in the names of SQL's nullable types.
  static bool nullableAccessor(std::string_view name) {
    return name == "String" || name == "Int64" || name == "Int32" || name == "Int16" || name == "Byte" ||
           name == "Float64" || name == "Bool" || name == "Time" || name == "V";
  }

  static Value zeroOf(Kind k) {
    switch (k) {
      case Kind::Bool: return Value(false);
      case Kind::Int: return Value(int64_t{0});
      case Kind::Uint: return Value(uint64_t{0});
      case Kind::Float: return Value(0.0);
      // Borrowing is fine for a string literal, which lives as long as the program.
      case Kind::String: return Value::borrowed("");
      case Kind::Time: return Value::time(0);
      case Kind::Duration: return Value::duration(0);
      default: return Value();
    }
  }

  // Resolves one name on one receiver. The order of the cases matters: records without arguments
  // take the cached place, then nullable accessors are tried before the switch, because a nil
  // nullable must still answer Valid.
  Value evalField(const Value& dot, size_t fieldNo, const Arg& node, const Cmd* cmd, const Value* final,
                  const Value& receiver) {
    const std::string& name = node.fields[fieldNo];
    bool hasArgs = (cmd && cmd->args.size() > 1) || final;
    if (!hasArgs && !receiver.isNullable() && receiver.kind() == Kind::Object) {
      if (int at = fieldPlace(receiver, node, fieldNo); at >= 0) {
        return receiver.ops()->fieldAt(receiver.ptr(), at, receiver.owner());
      }
    }
    if (receiver.isNullable() && (name == "Valid" || nullableAccessor(name))) {
      if (hasArgs) errorAt(node, name + " ist keine Methode, hat aber Argumente");
      if (name == "Valid") return Value(!receiver.isNil());
      // A nil nullable gives the zero of the kind it would hold: .Int64 on a nil integer is 0, not
      // nil.
      if (receiver.isNil()) return zeroOf(receiver.innerKind());
      Value inner = receiver;
      return inner;
    }
    switch (receiver.kind()) {
      case Kind::Nil:
        // Going on from nil yields nil, so .A.B with a missing A comes out as nil instead of
        // failing.
        return Value();
      case Kind::Object: {
        Value out;
        Member m;
        try {
          if (hasArgs) {
            // The result travels through m and out; the returned Value is there to satisfy
            // withArgs, which expects one from its callback.
            withArgs(dot, cmd, final, [&](Args args) {
              m = receiver.ops()->member(receiver.ptr(), name, args, out, receiver.owner());
              return Value();
            });
          } else {
            m = receiver.ops()->member(receiver.ptr(), name, {}, out, receiver.owner());
          }
        } catch (const Error&) {
          // Passed on as it is, since evaluating an argument may have raised it with a more exact
          // position than this field's.
          throw;
        } catch (const std::exception& e) {
          errorAt(node, "Aufruf von " + name + ": " + e.what());
        }
        if (m == Member::None) errorAt(node, "Feld oder Methode " + name + " gibt es in Typ " + typeName(receiver) + " nicht");
        // Known only after the lookup, because member() is what tells a field from a method.
        if (m == Member::Field && hasArgs) errorAt(node, name + " ist ein Feld, keine Methode, hat aber Argumente");
        return out;
      }
      case Kind::Map: {
        if (hasArgs) errorAt(node, name + " ist ein Map-Schlüssel, keine Methode, hat aber Argumente");
        if (receiver.ops() == plainMapOps()) {
          // The page data: found by the name as it is.
          const Map& m = *static_cast<const Map*>(receiver.ptr());
          if (fieldNo >= Arg::kPlaces) {
            auto it = m.find(name);
            return it == m.end() ? Value() : it->second;
          }
          const auto& place = node.mapPlaces[fieldNo];
          const uint32_t war = place.get();
          // The stored word is the entry's index plus 1. For a key last found at index 4 it holds
          // 5, and the search gets 4 as its hint. An unset 0 wraps to the largest size_t, which is
          // no valid index.
          auto it = m.find(name, size_t(war) - 1);
          // A missing key gives nil and leaves the remembered place alone.
          if (it == m.end()) return Value();
          // Written only when it moved: the threads share the word.
          if (const auto jetzt = uint32_t(it - m.begin()) + 1; jetzt != war) place.set(jetzt);
          return it->second;
        }
        Value out;
        try {
          if (receiver.ops()->get(receiver.ptr(), Value::borrowed(name), out, receiver.owner())) return out;
        } catch (const Error&) {
          throw;
        } catch (const std::exception& e) {
          errorAt(node, e.what());
        }
        return Value();
      }
      default:
        errorAt(node, "Feld " + name + " lässt sich in Typ " + typeName(receiver) + " nicht auswerten");
    }
  }

  static std::string printArgs(Args args) {
    // A single string is already its own printed form, so formatting is skipped.
    if (args.size() == 1 && args[0].kind() == Kind::String) return std::string(args[0].str());
    std::string s;
    appendSprint(s, args);
    return s;
  }

  Value evalFunction(const Value& dot, const Arg& fn, const Cmd* cmd, const Value* final) {
    // "not" of one value, as in {{if not .Feld}} on each row of a table:
    // evaluated in place, without gathering the arguments for a call.
    if (fn.builtin == Builtin::Not && fn.func == nullptr && cmd && cmd->args.size() == 2 && !final) {
      return Value(!isTrue(evalArg(dot, cmd->args[1])));
    }
    // A function used as an argument has no cmd, so its count is 0 unless a value is piped in.
    size_t nargs = (cmd ? cmd->args.size() - 1 : 0) + (final ? 1 : 0);
    if (fn.builtin == Builtin::And || fn.builtin == Builtin::Or) {
      // A registered function of the same name takes precedence over the builtin and then receives
      // all its arguments evaluated.
      if (fn.func == nullptr) {
        if (nargs == 0) errorAt(fn, "falsche Anzahl Argumente für " + fn.name + ": mindestens 1 erwartet");
        bool isOr = fn.builtin == Builtin::Or;
        Value v;
        if (cmd) {
          for (size_t k = 1; k < cmd->args.size(); ++k) {
            v = evalArg(dot, cmd->args[k]);
            // Stops at the deciding value: or returns the first true argument, and the first false
            // one. Later arguments are not evaluated, so and .A .A.B never touches .A.B when .A is
            // false. If none decides, the last value is the result.
            if (isTrue(v) == isOr) return v;
          }
        }
        // Reached when no written argument has decided, so the piped value, being last, is the
        // answer either way.
        if (final) v = *final;
        return v;
      }
    }
    return withArgs(dot, cmd, final, [&](Args args) { return call(fn, args); });
  }

  [[gnu::always_inline]] Value call(const Arg& fn, Args args) {
    if (fn.func) {
      try {
        return (*fn.func)(args);
      } catch (const Error&) {
        // Errors that already are template errors keep their position; others get the function's
        // name and position below.
        throw;
      } catch (const std::exception& e) {
        errorAt(fn, "Aufruf von " + fn.name + ": " + e.what());
      }
    }
    try {
      return callBuiltin(fn, args);
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      errorAt(fn, "Aufruf von " + fn.name + ": " + e.what());
    }
  }

  static void wantArgs(const Arg& fn, Args a, size_t n) {
    if (a.size() != n) {
      throw kh::Error("falsche Anzahl Argumente: erwartet " + std::to_string(n) + ", erhalten " +
                      std::to_string(a.size()));
    }
    (void)fn;
  }

  // Accepts 0 up to and including cap, since a slice bound may equal the length. Callers that read
  // an element must reject cap themselves: with length 3, index 3 passes here.
  static int64_t indexArg(const Value& v, size_t cap) {
    int64_t x = 0;
    if (v.kind() == Kind::Int || v.kind() == Kind::Duration) {
      x = v.integer();
    } else if (v.kind() == Kind::Uint) {
      // An unsigned value too large for int64_t becomes -1 so that the range check below rejects
      // it; the message then shows -1.
      x = v.uinteger() > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v.uinteger());
    } else if (v.isNil()) {
      throw kh::Error("Index darf nicht nil sein");
    } else {
      throw kh::Error("Index muss eine ganze Zahl sein, nicht " + typeName(v));
    }
    if (x < 0 || static_cast<uint64_t>(x) > cap) throw kh::Error("Index außerhalb des Bereichs: " + std::to_string(x));
    return x;
  }

  static bool eqPair(const Value& a, const Value& b) {
    Basic k1 = basicKind(a), k2 = basicKind(b);
    if (k1 != k2) {
      // The sign is tested before the cast, as -1 would otherwise turn into the largest uint64_t
      // and could equal an unsigned value.
      if (k1 == Basic::Int && k2 == Basic::Uint) return a.integer() >= 0 && static_cast<uint64_t>(a.integer()) == b.uinteger();
      if (k1 == Basic::Uint && k2 == Basic::Int) return b.integer() >= 0 && a.uinteger() == static_cast<uint64_t>(b.integer());
      // Differing classes throw, so eq 1 1.0 is an error, not false. nil is the exception: it
      // compares as unequal to any non-nil value.
      if (k1 != Basic::Invalid && k2 != Basic::Invalid) {
        throw kh::Error("unvergleichbare Typen " + typeName(a) + " und " + typeName(b));
      }
      return false;
    }
    switch (k1) {
      case Basic::Invalid: return true;
      case Basic::Bool: return a.boolean() == b.boolean();
      case Basic::Int: return a.integer() == b.integer();
      case Basic::Uint: return a.uinteger() == b.uinteger();
      case Basic::Float: return a.floating() == b.floating();
      case Basic::String: return a.str() == b.str();
      case Basic::Other:
        if (a.kind() == Kind::Time && b.kind() == Kind::Time) return a.integer() == b.integer();
        if (a.kind() == Kind::Object && b.kind() == Kind::Object && a.ops()->type == b.ops()->type &&
            a.ops()->equal) {
          return a.ops()->equal(a.ptr(), b.ptr());
        }
        throw kh::Error("nicht vergleichbare Typen " + typeName(a) + " und " + typeName(b));
    }
    return false;
  }

  // Strict order for integers, floats and strings; bool, nil and the Other class throw. Mixed
  // signedness is compared by value, so int -1 is less than uint 0.
  static bool lessThan(const Value& a, const Value& b) {
    Basic k1 = basicKind(a), k2 = basicKind(b);
    auto ordered = [](Basic k) { return k == Basic::Int || k == Basic::Uint || k == Basic::Float || k == Basic::String; };
    if (!ordered(k1) || !ordered(k2)) {
      throw kh::Error("ungültiger Typ für Vergleich: " + typeName(ordered(k1) ? b : a));
    }
    if (k1 != k2) {
      if (k1 == Basic::Int && k2 == Basic::Uint) return a.integer() < 0 || static_cast<uint64_t>(a.integer()) < b.uinteger();
      if (k1 == Basic::Uint && k2 == Basic::Int) return b.integer() >= 0 && a.uinteger() < static_cast<uint64_t>(b.integer());
      throw kh::Error("unvergleichbare Typen " + typeName(a) + " und " + typeName(b));
    }
    switch (k1) {
      case Basic::Int: return a.integer() < b.integer();
      case Basic::Uint: return a.uinteger() < b.uinteger();
      case Basic::Float: return a.floating() < b.floating();
      default: return a.str() < b.str();
    }
  }

  Value callBuiltin(const Arg& fn, Args a) {
    switch (fn.builtin) {
      case Builtin::Not:
        wantArgs(fn, a, 1);
        return Value(!truth(a[0]));
      case Builtin::Len: {
        wantArgs(fn, a, 1);
        const Value& v = a[0];
        switch (v.kind()) {
          case Kind::String: return Value(static_cast<int64_t>(v.str().size()));
          case Kind::List:
          case Kind::Map: return Value(static_cast<int64_t>(v.size()));
          default: throw kh::Error("len von Typ " + typeName(v) + " nicht möglich");
        }
      }
      case Builtin::Index: {
        if (a.empty()) throw kh::Error("falsche Anzahl Argumente: mindestens 1 erwartet");
        // Holds the value reached so far and is replaced for each index, so index x 1 "a" takes
        // element 1 of x and then its key "a". With no index the value itself is returned.
        Value item = a[0];
        if (item.isNil()) throw kh::Error("index von nil");
        for (size_t k = 1; k < a.size(); ++k) {
          const Value& ix = a[k];
          switch (item.kind()) {
            case Kind::String: {
              std::string_view s = item.str();
              int64_t i = indexArg(ix, s.size());
              if (static_cast<size_t>(i) == s.size()) throw kh::Error("Index außerhalb des Bereichs: " + std::to_string(i));
              // The result is the byte as an unsigned number, as in Go: index "abc" 1 is 98, not
              // "b".
              item = Value(static_cast<uint64_t>(static_cast<unsigned char>(s[static_cast<size_t>(i)])));
              break;
            }
            case Kind::List: {
              size_t len = item.size();
              int64_t i = indexArg(ix, len);
              if (static_cast<size_t>(i) == len) throw kh::Error("Index außerhalb des Bereichs: " + std::to_string(i));
              item = item.ops()->at(item.ptr(), static_cast<size_t>(i), item.owner());
              break;
            }
            case Kind::Map: {
              Value out;
              if (item.ops()->get(item.ptr(), ix, out, item.owner())) {
                item = out;
              } else {
                // A missing key gives the map's zero value if its type offers one, else nil.
                // Indexing further into that nil throws.
                item = item.ops()->zero ? item.ops()->zero() : Value();
              }
              break;
            }
            case Kind::Nil:
              throw kh::Error("index von nil");
            default:
              throw kh::Error("Typ " + typeName(item) + " lässt sich nicht indizieren");
          }
        }
        return item;
      }
      case Builtin::Slice: {
        if (a.empty() || a.size() > 4) throw kh::Error("falsche Anzahl Argumente für slice");
        const Value& item = a[0];
        if (item.kind() == Kind::String) {
          if (a.size() == 4) throw kh::Error("eine Zeichenkette lässt sich nicht mit 3 Indizes teilen");
          std::string_view s = item.str();
          // Bounds count bytes, not characters: slice "hello" 1 3 is "el". Missing bounds mean the
          // start and the end.
          int64_t i = a.size() > 1 ? indexArg(a[1], s.size()) : 0;
          int64_t j = a.size() > 2 ? indexArg(a[2], s.size()) : static_cast<int64_t>(s.size());
          if (i > j) throw kh::Error("ungültige Slice-Grenzen: " + std::to_string(i) + " > " + std::to_string(j));
          return Value(std::string(s.substr(static_cast<size_t>(i), static_cast<size_t>(j - i))));
        }
        if (item.kind() == Kind::List) {
          size_t len = item.size();
          int64_t i = a.size() > 1 ? indexArg(a[1], len) : 0;
          int64_t j = a.size() > 2 ? indexArg(a[2], len) : static_cast<int64_t>(len);
          // The third index is checked against the others but does not affect the result, because
          // the elements are copied into a new list that has no spare capacity to expose.
          int64_t k = a.size() > 3 ? indexArg(a[3], len) : j;
          if (i > j || j > k) throw kh::Error("ungültige Slice-Grenzen");
          List out;
          out.reserve(static_cast<size_t>(j - i));
          for (int64_t x = i; x < j; ++x) out.push_back(item.ops()->at(item.ptr(), static_cast<size_t>(x), item.owner()));
          return Value(std::move(out));
        }
        if (item.isNil()) throw kh::Error("slice von nil");
        throw kh::Error("Typ " + typeName(item) + " lässt sich nicht teilen");
      }
      case Builtin::Printf: {
        if (a.empty()) throw kh::Error("falsche Anzahl Argumente: mindestens 1 erwartet");
        if (a[0].kind() != Kind::String) throw kh::Error("das Format muss ein Text sein, nicht " + typeName(a[0]));
        std::string s;
        appendSprintf(s, a[0].str(), a.subspan(1));
        return Value(std::move(s));
      }
      case Builtin::Print: {
        std::string s;
        appendSprint(s, a);
        return Value(std::move(s));
      }
      case Builtin::Html: {
        std::string s;
        applyEscaper(Esc::Html, s, Value(printArgs(a)));
        return Value(std::move(s));
      }
      case Builtin::Urlquery: {
        std::string s;
        applyEscaper(Esc::Urlquery, s, Value(printArgs(a)));
        return Value(std::move(s));
      }
      case Builtin::EvalArgs: return Value(printArgs(a));
      case Builtin::Eq: {
        if (a.size() < 2) throw kh::Error("eq braucht mindestens zwei Argumente");
        for (size_t k = 1; k < a.size(); ++k) {
          // Compares the first argument with each of the others and stops at a match, so eq 1 1
          // "a" is true although 1 and "a" could not be compared.
          if (eqPair(a[0], a[k])) return Value(true);
        }
        return Value(false);
      }
      case Builtin::Ne:
        wantArgs(fn, a, 2);
        return Value(!eqPair(a[0], a[1]));
      case Builtin::Lt:
        wantArgs(fn, a, 2);
        return Value(lessThan(a[0], a[1]));
      case Builtin::Le:
        wantArgs(fn, a, 2);
        return Value(lessThan(a[0], a[1]) || eqPair(a[0], a[1]));
      case Builtin::Gt:
        wantArgs(fn, a, 2);
        return Value(!(lessThan(a[0], a[1]) || eqPair(a[0], a[1])));
      case Builtin::Ge:
        wantArgs(fn, a, 2);
        return Value(!lessThan(a[0], a[1]));
      // evalFunction handles these before a call is made, because they need unevaluated arguments.
      case Builtin::And:
      case Builtin::Or:
      case Builtin::None:
        break;
    }
    throw kh::Error("unbekannte Funktion " + fn.name);
  }

  const SetImpl& set_;
  std::string& out_;
  const Limits& limits_;
  // Length of out_ when the run began; text before it belongs to the caller.
  size_t start_;
  uint64_t steps_ = 0;
  int depth_ = 0;
  const Tree* tree_ = nullptr;
  // The variables of every running template, each template's from base_
  // on, at the places the parser gave them.
  std::vector<Value> vars_;
  // Start of the running template's slots in vars_; var() adds the slot number to it.
  size_t base_ = 0;
  std::string scratchA_, scratchB_;
};

}  // namespace

// Appends the output of the named template to out. On failure out is restored to its former
// length, so the caller sees either the whole output or none of it.
void executeTree(const SetImpl& impl, std::string& out, std::string_view name, const Value& data,
                 const Limits& limits) {
  // Names found in trees but not in entries cannot be started from outside.
  if (!impl.entries.count(name)) {
    throw Error("Template \"" + std::string(name) + "\" ist nicht vorhanden", std::string(name), "", 0, 0);
  }
  auto it = impl.trees.find(name);
  // Dereferenced without a check, so every name in entries must also have a tree.
  const Tree& tree = *it->second;
  size_t start = out.size();
  // Reserves for the size of the last successful run plus an eighth, so that similar pages need no
  // regrowth: after 8000 bytes, room for 9000 is set aside. A buffer that already holds the last
  // size is left alone.
  if (size_t last = impl.lastOutput.get(); out.capacity() < start + last) out.reserve(start + last + last / 8);
  try {
    Exec e(impl, out, limits, start);
    e.run(tree, data);
  } catch (...) {
    out.resize(start);
    throw;
  }
  impl.lastOutput.set(out.size() - start);
}

namespace {

bool isConstant(const Arg& a) {
  return a.type == ArgType::Bool || a.type == ArgType::Number || a.type == ArgType::String;
}

// The escaped output of an action that does not depend on the data, or
// false when it does (or when the call fails: it then fails where the
// page runs it, with the page's position in the message).
bool constantOutput(const SetImpl& impl, const Node& n, std::string& out) {
  // A declaration is excluded because its assignment is needed at run time, even if the value is
  // constant.
  if (n.type != NodeType::Action || !n.pipe || !n.pipe->decl.empty() || n.evalArgs || n.ncmds != 1 || n.esc.empty())
    return false;
  const Cmd& c = n.pipe->cmds[0];
  const Arg& first = c.args[0];
  Value v;
  if (isConstant(first)) {
    if (c.args.size() != 1) return false;
    // Folding is limited to lone constants and to registered pure functions with constant
    // arguments; a builtin without a registered function is left for the page to run.
    v = first.constant;
  } else if (first.type == ArgType::Identifier && first.func && impl.funcs && impl.funcs->isPure(first.name)) {
    const Value* refs[8];
    if (c.args.size() - 1 > std::size(refs)) return false;
    for (size_t k = 1; k < c.args.size(); ++k) {
      if (!isConstant(c.args[k])) return false;
      refs[k - 1] = &c.args[k].constant;
    }
    try {
      // Called once now instead of on each run, which is why isPure is required.
      v = (*first.func)(Args(refs, c.args.size() - 1));
    } catch (const std::exception&) {
      return false;  // runs, and fails, with the page
    }
  } else {
    return false;
  }
  std::string a, b;
  try {
    // If this throws, out may hold partial text; the caller discards it when the result is false.
    applyEscapers(n.esc, out, v, a, b);
  } catch (const std::exception&) {
    return false;  // the same: reported where the page runs it
  }
  return true;
}

// Replaces constant actions by their text and joins neighbouring text nodes, bodies first. The
// nodes "a", {{"b"}} and "c" become one node "abc", which then also counts as a single step.
void foldList(const SetImpl& impl, std::vector<Node>& list) {
  std::vector<Node> kept;
  kept.reserve(list.size());
  for (Node& n : list) {
    foldList(impl, n.list);
    foldList(impl, n.elseList);
    std::string text;
    if (constantOutput(impl, n, text)) {
      Node t;
      t.type = NodeType::Text;
      t.pos = n.pos;
      t.text = std::move(text);
      n = std::move(t);
    }
    if (n.type == NodeType::Text && !kept.empty() && kept.back().type == NodeType::Text) {
      // The joined node keeps the position of its first part.
      kept.back().text += n.text;
    } else {
      kept.push_back(std::move(n));
    }
  }
  list = std::move(kept);
}

}  // namespace

// Rewrites the node lists in place, so it must not run while a template of the set is being
// executed. The Tree objects stay where they are, so pointers to them in call nodes remain valid.
void foldConstants(SetImpl& impl) {
  for (auto& [name, t] : impl.trees) foldList(impl, t->root);
}

}  // namespace kh::tmpl::detail
