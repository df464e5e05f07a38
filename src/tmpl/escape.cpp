// Contextual auto-escaping: walks the templates from their entry points,
// tracks the HTML context through text, branches, loops and template
// calls, and attaches to each action the escaping functions of the
// context it stands in. A template called in a context other than element
// text is escaped as a copy of its own for that context. Templates whose
// branches leave different contexts are refused.
#include <functional>
#include <map>
#include <set>

#include "tmpl/context.h"

namespace kh::tmpl::detail {

namespace {

// Marks the path after a break or continue. join ignores such a side, so the other branch alone
// decides the context that follows.
Context deadContext() {
  Context c;
  c.state = State::Dead;
  return c;
}

// Settles what an action at this point stands for before its escapers are chosen. A nudged context
// is not changed by a second nudge, which join relies on to end its recursion.
Context nudge(Context c) {
  switch (c.state) {
    case State::Tag:
      // In `<foo {{.}}`, the action gives an attribute name.
      c.state = State::AttrName;
      break;
    case State::BeforeValue:
      // In `<foo bar={{.}}`, the action is an unquoted value.
      c.state = c.attr == AttrKind::None ? State::Attr
                : c.attr == AttrKind::Script ? State::JS
                : c.attr == AttrKind::Style  ? State::CSS
                : c.attr == AttrKind::URL    ? State::URL
                : c.attr == AttrKind::Srcset ? State::Srcset
                                             : State::Attr;
      // An unquoted value ends at a space or at the end of the tag. The kind of attribute is now
      // expressed by the state, so attr is cleared.
      c.delim = Delim::SpaceOrTagEnd;
      c.attr = AttrKind::None;
      break;
    case State::AfterName:
      // In `<foo bar {{.}}`, the action is an attribute name.
      c.state = State::AttrName;
      c.attr = AttrKind::None;
      break;
    default: break;
  }
  return c;
}

// Merges the contexts at the end of two paths. The order of the tests matters: an earlier error is
// passed on with its own message, then dead paths drop out, and only then are the contexts
// compared.
Context join(const Context& a, const Context& b, const std::string& nodeName, const std::string& tree, Pos pos) {
  if (a.state == State::Error) return a;
  if (b.state == State::Error) return b;
  if (a.state == State::Dead) return b;
  if (b.state == State::Dead) return a;
  if (a.eq(b)) return a;
  Context c = a;
  // Takes over b's URL part and compares again: if the two are equal now, nothing else differed.
  // The result is Unknown, which is harmless until an action needs the URL part.
  c.urlPart = b.urlPart;
  if (c.eq(b)) {
    // Only the URL part differs.
    c.urlPart = UrlPart::Unknown;
    return c;
  }
  // Starts over from a, because the trial above overwrote the URL part. Contexts that differ in
  // both the URL part and the script context pass neither trial.
  c = a;
  c.jsCtx = b.jsCtx;
  if (c.eq(b)) {
    // Only the script context differs.
    c.jsCtx = JsCtx::Unknown;
    return c;
  }
  // A nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}}
  Context na = nudge(a), nb = nudge(b);
  // Recurses only if nudging changed a side, so it goes at most one level deeper. An error from
  // there is dropped, so that the message below names the contexts as they really were.
  if (!(na.eq(a) && nb.eq(b))) {
    Context e = join(na, nb, nodeName, tree, pos);
    if (e.state != State::Error) return e;
  }
  Context err = errorContext("Zweige von {{" + nodeName + "}} enden in verschiedenen Kontexten: " + a.describe() +
                             " und " + b.describe());
  err.errTree = tree;
  err.errPos = pos;
  return err;
}

// An identifier that carries a func does not count, even if its name is html or urlquery.
bool isPredefined(const Arg& a) {
  return a.type == ArgType::Identifier && a.func == nullptr &&
         (a.builtin == Builtin::Html || a.builtin == Builtin::Urlquery);
}

// The predefined escaper an escaping function may be replaced by.
int equivalence(Esc e) {
  // 0 means no equivalent. escapeAction compares against Html or Urlquery, which give 1 or 2, so a
  // function of class 0 is not replaced.
  switch (e) {
    case Esc::AttrEscaper:
    case Esc::HtmlEscaper:
    case Esc::RcdataEscaper:
    case Esc::Html: return 1;
    case Esc::UrlEscaper:
    case Esc::UrlNormalizer:
    case Esc::Urlquery: return 2;
    default: return 0;
  }
}

// What commit will write into an action node: the escapers, the number of leading commands of the
// pipeline to keep, and whether the arguments of a lone escaper are to be printed first.
struct ActionEdit {
  std::vector<Esc> esc;
  size_t ncmds = 0;
  bool evalArgs = false;
};

// One frame per loop being walked, living on the stack of escapeBranch and linked to the enclosing
// loop. It collects the contexts in which break and continue leave the body.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<std::pair<Context, Pos>> breaks, continues;
};

// Internal helper; its state is open to escapeSet.
class Escaper {
 public:
  explicit Escaper(SetImpl& set) : set_(set) {}

  // Returns the context after the call and the name to call, which differs from the given one if
  // the context needs a copy of its own.
  std::pair<Context, std::string> escapeTree(const Context& c, const std::string& name, const std::string& fromTree,
                                             Pos pos) {
    std::string dname = c.mangle(name);
    // Recorded before the lookup in output_, so that a call answered from there still counts.
    // escapeTemplateBody recognises recursion by this entry.
    called_.insert(dname);
    // This also ends recursion: a template that is still being walked has its assumed context here
    // already.
    if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
    Tree* t = lookup(name);
    if (!t) {
      Context err = errorContext("Template \"" + name + "\" ist nicht definiert");
      err.errTree = fromTree;
      err.errPos = pos;
      return {err, dname};
    }
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (!dt) {
        // The copy has its own nodes. Edits are keyed by node address, so those for this context
        // leave the nodes of the original alone.
        auto copy = std::make_shared<Tree>(*t);
        copy->name = dname;
        dt = copy.get();
        derived_[dname] = std::move(copy);
      }
      t = dt;
    }
    return {computeOutCtx(c, *t), dname};
  }

  // Writes the collected edits into the nodes. escapeSet calls it after accepting an entry, so an
  // entry that fails leaves none of its edits behind.
  void commit() {
    for (auto& [node, edit] : actionEdits_) {
      node->esc = edit.esc;
      node->ncmds = edit.ncmds;
      node->evalArgs = edit.evalArgs;
    }
    for (auto& [node, name] : templateEdits_) node->callee = name;
    for (auto& [node, text] : textEdits_) node->text = text;
    for (auto& [name, t] : derived_) set_.trees[name] = t;
  }

  Tree* lookup(const std::string& name) {
    if (auto it = set_.trees.find(name); it != set_.trees.end()) return it->second.get();
    if (auto it = derived_.find(name); it != derived_.end()) return it->second.get();
    return nullptr;
  }

  // A body that calls itself needs its own output context before that is known. The first pass
  // assumes it equals c; if the body ends in another context c1, a second pass starts from c1 and
  // assumes c1. An error from the first pass is returned as it is, with its own position.
  Context computeOutCtx(const Context& c, Tree& t) {
    auto [c1, ok] = escapeTemplateBody(c, t);
    if (!ok) {
      // Look for a fixed point by assuming c1 as the output context.
      auto [c2, ok2] = escapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      Context err = errorContext("Ausgabekontext des Templates \"" + t.name + "\" ist nicht bestimmbar");
      err.errTree = t.name;
      return err;
    }
    return c1;
  }

  std::pair<Context, bool> escapeTemplateBody(const Context& c, Tree& t) {
    // Recursive calls take the assumed output context until it is checked.
    output_[t.name] = c;
    std::string name = t.name;
    // tree_ names the template in error messages, so it must point back to the caller once the
    // body is done.
    Tree* saved = tree_;
    tree_ = &t;
    // Accepts the pass if the body did not call itself, whatever context it ended in. If it did,
    // the end must equal the assumed context c, since the recursive calls were escaped on that
    // basis.
    auto r = escapeListConditionally(c, t.root, [&](Escaper& e1, const Context& c1) {
      if (c1.state == State::Error) return false;
      if (!e1.called_.count(name)) return true;
      return c.eq(c1);
    });
    tree_ = saved;
    return r;
  }

  // Walks the list with a trial escaper and takes over its results only if the filter agrees.
  // Without a filter nothing is taken over and just the resulting context counts. called_ starts
  // empty in the trial, so it shows what this list itself called.
  std::pair<Context, bool> escapeListConditionally(const Context& c, std::vector<Node>& list,
                                                   const std::function<bool(Escaper&, const Context&)>& filter) {
    Escaper e1(set_);
    // The frame is shared, not copied: breaks and continues met in the trial are recorded even if
    // its edits are dropped. The second pass over a loop body depends on that.
    e1.rangeContext_ = rangeContext_;
    e1.output_ = output_;
    e1.tree_ = tree_;
    e1.depth_ = depth_;
    Context r = e1.escapeList(c, list);
    bool ok = filter && filter(e1, r);
    if (ok) {
      for (auto& [k, v] : e1.output_) output_[k] = v;
      for (auto& [k, v] : e1.derived_) derived_[k] = v;
      called_.insert(e1.called_.begin(), e1.called_.end());
      for (auto& [k, v] : e1.actionEdits_) actionEdits_[k] = v;
      for (auto& [k, v] : e1.templateEdits_) templateEdits_[k] = v;
      for (auto& [k, v] : e1.textEdits_) textEdits_[k] = v;
    }
    return {r, ok};
  }

  // Nodes after a break or continue are not reached, so the walk stops there and they get no
  // edits. An empty list returns c unchanged.
  Context escapeList(Context c, std::vector<Node>& list) {
    for (Node& n : list) {
      c = escape(c, n);
      if (c.state == State::Dead) break;
    }
    return c;
  }

  Context escape(const Context& c, Node& n) {
    switch (n.type) {
      case NodeType::Text: return escapeText(c, n);
      case NodeType::Action: return escapeAction(c, n);
      case NodeType::If: return escapeBranch(c, n, "if");
      case NodeType::With: return escapeBranch(c, n, "with");
      case NodeType::Range: return escapeBranch(c, n, "range");
      case NodeType::Template: return escapeTemplate(c, n);
      case NodeType::Break:
        // Needs an enclosing range, as rangeContext_ is null outside of loops.
        rangeContext_->breaks.push_back({c, n.pos});
        return deadContext();
      case NodeType::Continue:
        rangeContext_->continues.push_back({c, n.pos});
        return deadContext();
    }
    return c;
  }

  Context errorAt(const std::string& msg, Pos pos) {
    Context err = errorContext(msg);
    err.errTree = tree_ ? tree_->name : "";
    err.errPos = pos;
    return err;
  }

  Context escapeAction(Context c, Node& n) {
    const Pipe& p = *n.pipe;
    if (!p.decl.empty()) return c;  // an assignment writes nothing
    c = nudge(c);
    for (size_t i = 0; i < p.cmds.size(); ++i) {
      const Arg& a = p.cmds[i].args[0];
      if (!isPredefined(a)) continue;
      // Predefined escapers may stand only at the end: in {{.X | html | f}} the function f would
      // receive text already escaped. In an unquoted attribute html is refused even there, because
      // spaces also have to be escaped.
      if (i + 1 < p.cmds.size() || (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && a.builtin == Builtin::Html)) {
        return errorAt("der Escaper \"" + a.name + "\" ist an dieser Stelle nicht erlaubt", a.pos);
      }
    }
    // Collected from the inner language outwards: in a double-quoted URL attribute, a value at the
    // start gets UrlFilter, UrlNormalizer and AttrEscaper, and one in the query gets UrlEscaper
    // and AttrEscaper.
    std::vector<Esc> s;
    switch (c.state) {
      case State::Error: return c;
      case State::URL:
      case State::CSSDqStr:
      case State::CSSSqStr:
      case State::CSSDqURL:
      case State::CSSSqURL:
      case State::CSSURL:
        switch (c.urlPart) {
          // Only a value that opens the URL can choose its scheme, hence the additional filter.
          // The rest is the same as before the query, so the case falls through.
          case UrlPart::None:
            s.push_back(Esc::UrlFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == State::CSSDqStr || c.state == State::CSSSqStr) {
              s.push_back(Esc::CssEscaper);
            } else {
              s.push_back(Esc::UrlNormalizer);
            }
            break;
          case UrlPart::QueryOrFrag:
            s.push_back(Esc::UrlEscaper);
            break;
          case UrlPart::Unknown:
            // Unknown comes from join, for instance when one branch wrote a path and the other a
            // path with a question mark. Whether to normalize or to escape fully cannot be decided
            // then.
            return errorAt(p.text + " steht an einer mehrdeutigen Stelle in einer URL", n.pos);
        }
        break;
      case State::JS:
        s.push_back(Esc::JsValEscaper);
        // A slash after a value starts a division.
        c.jsCtx = JsCtx::DivOp;
        break;
      case State::JSDqStr:
      case State::JSSqStr:
        s.push_back(Esc::JsStrEscaper);
        break;
      case State::JSBqStr:
        return errorAt(p.text + " steht in einem Skript-Template-Literal (`...`); dort sind keine Werte erlaubt", n.pos);
      case State::JSRegexp:
        s.push_back(Esc::JsRegexpEscaper);
        break;
      case State::CSS:
        s.push_back(Esc::CssValueFilter);
        break;
      case State::Text:
        s.push_back(Esc::HtmlEscaper);
        break;
      case State::RCDATA:
        s.push_back(Esc::RcdataEscaper);
        break;
      case State::Attr:
        break;  // by the delimiter below
      case State::AttrName:
      case State::Tag:
        c.state = State::AttrName;
        s.push_back(Esc::NameFilter);
        break;
      case State::Srcset:
        s.push_back(Esc::SrcsetEscaper);
        break;
      default:
        if (isComment(c.state)) {
          s.push_back(Esc::CommentEscaper);
        } else {
          return errorAt(p.text + " steht in einem unerwarteten Kontext: " + c.describe(), n.pos);
        }
    }
    // The delimiter adds the outer layer: none in element text or script, NospaceEscaper for
    // unquoted values, AttrEscaper inside quotes.
    switch (c.delim) {
      case Delim::None: break;
      case Delim::SpaceOrTagEnd: s.push_back(Esc::NospaceEscaper); break;
      default: s.push_back(Esc::AttrEscaper); break;
    }
    ActionEdit edit;
    edit.ncmds = p.cmds.size();
    // In element text {{.X | html}} starts with HtmlEscaper alone. It is replaced by Html and
    // ncmds falls from 2 to 1, so the value is escaped once and not twice. In script nothing is
    // equivalent to html, so the command stays and JsValEscaper follows it.
    if (!p.cmds.empty() && isPredefined(p.cmds.back().args[0])) {
      const Cmd& last = p.cmds.back();
      Esc pre = last.args[0].builtin == Builtin::Html ? Esc::Html : Esc::Urlquery;
      bool dup = false;
      for (Esc& e : s) {
        if (equivalence(e) == equivalence(pre)) {
          e = pre;
          dup = true;
        }
      }
      if (dup) {
        // The pipeline's own escaper takes the place of its equivalent.
        if (p.cmds.size() == 1 && last.args.size() > 1) {
          edit.evalArgs = true;  // {{html a b}}: print a b, then escape
        } else {
          edit.ncmds = p.cmds.size() - 1;
        }
      }
    }
    edit.esc = std::move(s);
    actionEdits_[&n] = std::move(edit);
    return c;
  }

  // Break and continue must leave the body in a context compatible with its normal end, because
  // the text after the loop, or the next pass, follows on from any of them.
  Context joinRange(Context c0, RangeContext& rc) {
    for (auto& [c, pos] : rc.breaks) {
      c0 = join(c0, c, "range", tree_ ? tree_->name : "", pos);
      if (c0.state == State::Error) {
        c0.err = "beim {{break}} der Schleife: " + c0.err;
        return c0;
      }
    }
    for (auto& [c, pos] : rc.continues) {
      c0 = join(c0, c, "range", tree_ ? tree_->name : "", pos);
      if (c0.state == State::Error) {
        c0.err = "beim {{continue}} der Schleife: " + c0.err;
        return c0;
      }
    }
    return c0;
  }

  Context escapeBranch(const Context& c, Node& n, const std::string& nodeName) {
    if (++depth_ > 1000) return errorAt("Templates zu tief verschachtelt", n.pos);
    Context c0;
    if (nodeName == "range") {
      RangeContext rc;
      rc.outer = rangeContext_;
      rangeContext_ = &rc;
      c0 = escapeList(c, n.list);
      // If the body ends in a break, c0 is dead here and the join takes the context recorded at
      // the break.
      if (c0.state != State::Error) c0 = joinRange(c0, rc);
      // The frame must be unhooked before rc goes out of scope, also on the error path below.
      rangeContext_ = rc.outer;
      if (c0.state == State::Error) {
        --depth_;
        return c0;
      }
      // The body may run several times: running it twice must end in the
      // same context as running it once.
      RangeContext rc2;
      rc2.outer = rangeContext_;
      rangeContext_ = &rc2;
      // Without a filter the edits of the first pass stay in force. A body that opens a quoted
      // attribute without closing it shows here: its second pass starts inside the value and ends
      // elsewhere, so the join fails.
      auto [c1, ok] = escapeListConditionally(c0, n.list, nullptr);
      (void)ok;
      c0 = join(c0, c1, nodeName, tree_ ? tree_->name : "", n.pos);
      if (c0.state == State::Error) {
        rangeContext_ = rc2.outer;
        c0.err = "beim erneuten Durchlauf der Schleife: " + c0.err;
        --depth_;
        return c0;
      }
      c0 = joinRange(c0, rc2);
      rangeContext_ = rc2.outer;
      if (c0.state == State::Error) {
        --depth_;
        return c0;
      }
    } else {
      c0 = escapeList(c, n.list);
    }
    // The else branch starts from c, not from the end of the first list. Without an else, c itself
    // is joined, which covers a false condition or an empty range.
    Context c1 = escapeList(c, n.elseList);
    --depth_;
    return join(c0, c1, nodeName, tree_ ? tree_->name : "", n.pos);
  }

  Context escapeTemplate(const Context& c, Node& n) {
    // Plain recursion ends through output_; the limit stops long chains of nested calls and
    // branches.
    if (++depth_ > 1000) return errorAt("Templates zu tief verschachtelt", n.pos);
    auto [c1, dname] = escapeTree(c, n.text, tree_ ? tree_->name : "", n.pos);
    --depth_;
    templateEdits_[&n] = dname;
    return c1;
  }

  // Looks for the tag start in any ASCII case, with or without a slash. What follows the word is
  // not examined, so a longer word beginning with script counts too.
  static bool containsSpecialScriptTag(std::string_view s) {
    for (size_t i = 0; i + 7 <= s.size(); ++i) {
      if (s[i] != '<') continue;
      size_t j = i + 1;
      if (j < s.size() && s[j] == '/') ++j;
      if (j + 6 <= s.size()) {
        std::string w(s.substr(j, 6));
        for (char& ch : w) ch = static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch + 32 : ch);
        if (w == "script") return true;
      }
    }
    return false;
  }

  // "<script" and "</script" in script literals become "\x3Cscript".
  static std::string escapeSpecialScriptTags(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '<') {
        size_t j = i + 1;
        if (j < s.size() && s[j] == '/') ++j;
        if (j + 6 <= s.size()) {
          std::string w(s.substr(j, 6));
          for (char& ch : w) ch = static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch + 32 : ch);
          if (w == "script") {
            out += "\\x3C";
            // Skips the append below, so the angle bracket is replaced and the rest of the tag
            // passes through in its own spelling.
            continue;
          }
        }
      }
      out += s[i];
    }
    return out;
  }

  // Cuts the text into pieces at each change of context. s up to written has been copied to b or
  // dropped, the current piece runs from i to i1, and b is used only if something was edited.
  Context escapeText(Context c, Node& n) {
    std::string_view s = n.text;
    size_t written = 0, i = 0;
    std::string b;
    bool edited = false;
    while (i != s.size()) {
      auto [c1, nread] = contextAfterText(c, s.substr(i));
      size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        size_t end = i1;
        if (c1.state != c.state) {
          // If the piece ends by entering another state, its last angle bracket begins the markup
          // and must stay. In "a < b <p" the first one becomes an entity and the second is left
          // alone.
          for (size_t j = end; j > i; --j) {
            if (s[j - 1] == '<') {
              end = j - 1;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<') {
            std::string up(s.substr(j, 9));
            for (char& ch : up) ch = static_cast<char>((ch >= 'a' && ch <= 'z') ? ch - 32 : ch);
            if (up.rfind("<!DOCTYPE", 0) == 0) continue;
            b.append(s.substr(written, j - written));
            b += "&lt;";
            written = j + 1;
            edited = true;
          }
        }
      } else if (isComment(c.state) && c.delim == Delim::None) {
        // Comments of the template are dropped; a block comment in script
        // or style still separates tokens.
        if (c.state == State::JSBlockCmt) {
          // A line break in the comment can end a statement in script, so it is kept as a newline;
          // otherwise a space keeps the neighbouring tokens apart.
          std::string_view cm = s.substr(written, i1 - written);
          bool nl = cm.find_first_of("\n\r") != std::string_view::npos ||
                    cm.find("\xE2\x80\xA8") != std::string_view::npos || cm.find("\xE2\x80\xA9") != std::string_view::npos;
          b += nl ? '\n' : ' ';
        } else if (c.state == State::CSSBlockCmt) {
          b += ' ';
        }
        written = i1;
        edited = true;
      }
      if (c.state != c1.state && isComment(c1.state) && c1.delim == Delim::None) {
        // Keep what stands before the comment's start.
        size_t cs = i1 >= 2 ? i1 - 2 : 0;
        if (c1.state == State::HTMLCmt || c1.state == State::JSHTMLOpenCmt) {
          cs = cs >= 2 ? cs - 2 : 0;
        } else if (c1.state == State::JSHTMLCloseCmt) {
          cs = cs >= 1 ? cs - 1 : 0;
        }
        // The comparison also keeps the unsigned difference from wrapping around.
        if (cs >= written) b.append(s.substr(written, cs - written));
        written = i1;
        edited = true;
      }
      if (isInScriptLiteral(c.state) && containsSpecialScriptTag(s.substr(i, i1 - i))) {
        if (i >= written) {
          b.append(s.substr(written, i - written));
          b += escapeSpecialScriptTags(s.substr(i, i1 - i));
          written = i1;
          edited = true;
        }
      }
      // A piece may be empty as long as the state changes; without either the loop would not end.
      if (i == i1 && c.state == c1.state) {
        return errorAt("Text lässt sich nicht zerlegen", n.pos);  // no progress; cannot happen
      }
      c = std::move(c1);
      i = i1;
    }
    if (c.state == State::Error) {
      if (c.errPos.line == 0) {
        c.errPos = n.pos;
        c.errTree = tree_ ? tree_->name : "";
      }
      return c;
    }
    if (edited) {
      // Adds what follows the last edit, unless the text ends inside a dropped comment, whose
      // remainder must not return.
      if (!isComment(c.state) || c.delim != Delim::None) b.append(s.substr(std::min(written, s.size())));
      textEdits_[&n] = std::move(b);
    }
    return c;
  }

  SetImpl& set_;
  std::map<std::string, Context> output_;
  std::map<std::string, std::shared_ptr<Tree>> derived_;
  std::set<std::string> called_;
  // Keyed by node address, so node lists must not be resized or moved between recording an edit
  // and commit.
  std::map<Node*, ActionEdit> actionEdits_;
  std::map<Node*, std::string> templateEdits_;
  std::map<Node*, std::string> textEdits_;
  RangeContext* rangeContext_ = nullptr;
  Tree* tree_ = nullptr;
  int depth_ = 0;
};

}  // namespace

// Must run after the commits, as these supply the callee names and the derived trees. The targets
// are plain pointers; the trees stay owned by impl.trees. An unknown name leaves the target null,
// and late nodes are skipped.
void resolve(SetImpl& impl, std::vector<Node>& list) {
  for (Node& n : list) {
    if (n.type == NodeType::Template && !n.late) {
      auto it = impl.trees.find(n.callee.empty() ? n.text : n.callee);
      n.target = it == impl.trees.end() ? nullptr : it->second.get();
    }
    resolve(impl, n.list);
    resolve(impl, n.elseList);
  }
}

// The plain start context keeps the template's own name. Otherwise the six fields are spelled out
// as numbers, so contexts that differ in one of them get separate copies.
std::string Context::mangle(const std::string& name) const {
  if (state == State::Text && delim == Delim::None && urlPart == UrlPart::None && jsCtx == JsCtx::Regexp &&
      attr == AttrKind::None && element == Element::None && err.empty()) {
    return name;
  }
  return name + "$kontext_" + std::to_string(static_cast<int>(state)) + "_" + std::to_string(static_cast<int>(delim)) +
         "_" + std::to_string(static_cast<int>(urlPart)) + "_" + std::to_string(static_cast<int>(jsCtx)) + "_" +
         std::to_string(static_cast<int>(attr)) + "_" + std::to_string(static_cast<int>(element));
}

std::string Context::describe() const {
  // Indexed by the value of State, so the texts must keep the order of that enumeration and a new
  // state needs its text at the same place.
  static const char* states[] = {
      "Text", "Tag", "Attributname", "nach Attributname", "vor Attributwert", "HTML-Kommentar", "RCDATA-Text",
      "Attributwert", "URL", "srcset", "Skript", "Skript-Zeichenkette (\")", "Skript-Zeichenkette (')",
      "Skript-Template-Literal", "regulärer Ausdruck", "Skript-Blockkommentar", "Skript-Zeilenkommentar",
      "Skript-Kommentar (<!--)", "Skript-Kommentar (-->)", "CSS", "CSS-Zeichenkette (\")", "CSS-Zeichenkette (')",
      "CSS-URL (\")", "CSS-URL (')", "CSS-URL", "CSS-Blockkommentar", "CSS-Zeilenkommentar", "Fehler", "toter Zweig"};
  std::string d = states[static_cast<int>(state)];
  switch (delim) {
    case Delim::DoubleQuote: d += " in doppelten Anführungszeichen"; break;
    case Delim::SingleQuote: d += " in einfachen Anführungszeichen"; break;
    case Delim::SpaceOrTagEnd: d += " ohne Anführungszeichen"; break;
    default: break;
  }
  switch (element) {
    case Element::Script: d += " im Element script"; break;
    case Element::Style: d += " im Element style"; break;
    case Element::Textarea: d += " im Element textarea"; break;
    case Element::Title: d += " im Element title"; break;
    default: break;
  }
  if (urlPart == UrlPart::Unknown) d += " (URL-Teil unbestimmt)";
  if (jsCtx == JsCtx::Unknown) d += " (Skript-Kontext unbestimmt)";
  return "[" + d + "]";
}

void escapeSet(SetImpl& impl, const std::vector<std::string>& entriesIn) {
  std::vector<std::string> entries = entriesIn;
  if (entries.empty()) {
    // Names are gathered before the loop below, because commit adds derived trees to impl.trees
    // and those must not become entries themselves.
    for (auto& [name, t] : impl.trees) {
      if (!isEmptyTree(t->root)) entries.push_back(name);
    }
  }
  for (const std::string& name : entries) {
    auto it = impl.trees.find(name);
    if (it == impl.trees.end()) fail(name, "", Pos{}, "Template \"" + name + "\" ist nicht definiert");
    std::string file = *it->second->file;
    Escaper e(impl);
    auto [c, dname] = e.escapeTree(Context(), name, name, Pos{});
    if (c.state == State::Error) {
      std::string tree = c.errTree.empty() ? name : c.errTree;
      std::string errFile = file;
      if (auto t = impl.trees.find(tree); t != impl.trees.end()) errFile = *t->second->file;
      // The failing template may be a derived copy that was not committed, so the escaper's own
      // trees are searched as well.
      if (auto t = e.derived_.find(tree); t != e.derived_.end()) errFile = *t->second->file;
      // Derived names carry the context; report the template's own name.
      tree = tree.substr(0, tree.find("$kontext_"));
      fail(tree, errFile, c.errPos, c.err);
    }
    // A page ending inside a tag, attribute or script is refused, even if each action in it could
    // be escaped.
    if (c.state != State::Text) {
      fail(name, file, Pos{}, "Template endet nicht im Text-Kontext, sondern in " + c.describe());
    }
    e.commit();
    impl.entries.insert(name);
  }
  for (auto& [name, t] : impl.trees) resolve(impl, t->root);
}

}  // namespace kh::tmpl::detail
