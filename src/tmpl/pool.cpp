// What sets built from clones of one builder keep apart and what they share:
// a set keeps only the trees its entries reach, and takes from a pool the
// escaped trees that came out the same in a set built before.
#include <set>

#include "tmpl/node.h"

namespace kh::tmpl::detail {

namespace {

void collectCalls(const std::vector<Node>& list, std::vector<std::string>& out) {
  for (const Node& n : list) {
    if (n.type == NodeType::Template) out.push_back(n.text);
    collectCalls(n.list, out);
    collectCalls(n.elseList, out);
  }
}

void addNumber(std::string& k, uint64_t v) {
  k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void addText(std::string& k, std::string_view t) {
  addNumber(k, t.size());
  k.append(t);
}

// Matches the trees of one built set against the pool.
class Sharing {
 public:
  Sharing(SetImpl& impl, TreePoolImpl& pool) : impl_(impl), pool_(pool) {}

  void run() {
    for (auto& [name, t] : impl_.trees)
      if (t && t->common) pooled(name);
    // The set's own trees call the pooled ones now standing in the set.
    for (auto& [name, t] : impl_.trees)
      if (t && !inPool_.count(t.get())) resolve(impl_, t->root);
  }

 private:
  // The pool's tree for the common tree of that name, the set's own one
  // being put into the pool when the pool has none like it.
  Tree* pooled(const std::string& name) {
    if (auto it = done_.find(name); it != done_.end()) return it->second;
    auto it = impl_.trees.find(name);
    std::shared_ptr<Tree>& t = it->second;
    busy_.insert(name);
    // Calls of a template of the page, and calls back into a tree still on
    // the way (recursion), are found by name when the tree runs; the others
    // name the pool's tree, which the key tells apart.
    std::vector<std::pair<Node*, Tree*>> calls;
    std::string key;
    addText(key, name);
    addNumber(key, reinterpret_cast<uintptr_t>(t->file.get()));
    addNumber(key, t->maxVars);
    keyOf(t->root, key, calls);
    busy_.erase(name);
    auto& variants = pool_.byName[name];
    for (const auto& v : variants)
      if (v.key == key) {
        t = v.tree;
        ++pool_.taken;
        inPool_.insert(t.get());
        return done_[name] = t.get();
      }
    for (auto& [node, target] : calls) {
      node->late = target == nullptr;
      node->target = target;
    }
    variants.push_back({std::move(key), t});
    ++pool_.trees;
    inPool_.insert(t.get());
    return done_[name] = t.get();
  }

  void keyOf(std::vector<Node>& list, std::string& key, std::vector<std::pair<Node*, Tree*>>& calls) {
    addNumber(key, list.size());
    for (Node& n : list) {
      key += static_cast<char>(n.type);
      addNumber(key, uint64_t(uint32_t(n.pos.line)) << 32 | uint32_t(n.pos.col));
      addText(key, n.text);
      addNumber(key, reinterpret_cast<uintptr_t>(n.pipe.get()));
      addNumber(key, n.esc.size());
      for (Esc e : n.esc) key += static_cast<char>(e);
      addNumber(key, n.ncmds);
      key += n.evalArgs ? '1' : '0';
      if (n.type == NodeType::Template) {
        const std::string& callee = n.callee.empty() ? n.text : n.callee;
        addText(key, callee);
        Tree* target = nullptr;
        auto it = impl_.trees.find(callee);
        if (it != impl_.trees.end() && it->second && it->second->common && !busy_.count(callee))
          target = pooled(callee);
        if (target) {
          key += 'P';
          addNumber(key, reinterpret_cast<uintptr_t>(target));
        } else {
          key += 'L';
        }
        calls.emplace_back(&n, target);
      }
      keyOf(n.list, key, calls);
      keyOf(n.elseList, key, calls);
    }
  }

  SetImpl& impl_;
  TreePoolImpl& pool_;
  std::map<std::string, Tree*> done_;
  std::set<std::string> busy_;
  std::set<const Tree*> inPool_;
};

}  // namespace

void keepReachable(SetImpl& impl, const std::vector<std::string>& entries) {
  std::vector<std::string> todo = entries;
  if (todo.empty())
    for (const auto& [name, t] : impl.trees)
      if (t && !isEmptyTree(t->root)) todo.push_back(name);
  std::set<std::string, std::less<>> reached;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (!reached.insert(name).second) continue;
    auto it = impl.trees.find(name);
    if (it != impl.trees.end() && it->second) collectCalls(it->second->root, todo);
  }
  for (auto it = impl.trees.begin(); it != impl.trees.end();) {
    if (!reached.count(it->first)) {
      it = impl.trees.erase(it);
      continue;
    }
    if (it->second && impl.borrowed.count(it->second.get())) {
      it->second = std::make_shared<Tree>(*it->second);
      it->second->common = true;
    }
    ++it;
  }
  impl.borrowed.clear();
}

void shareTrees(SetImpl& impl, TreePoolImpl& pool) { Sharing(impl, pool).run(); }

}  // namespace kh::tmpl::detail
