#pragma once
// A small element tree of an XML e-document in which every element knows the
// line of its start tag and carries a used mark that the readers set, so
// that whatever no reader took can be listed afterwards. Broken or
// mis-declared files are read as far as possible, with findings; hard limits
// (size, element count, depth) protect against hostile input. No DTD is
// read and no entity is expanded beyond the five predefined ones and
// character references.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xrviewer/model/model.h"

namespace kh::xrviewer::xmlx {

// Limits of Parse.
inline constexpr std::size_t MaxBytes = 167772160;  // 160 MiB
inline constexpr std::int64_t MaxElements = 2000000;
inline constexpr int MaxDepth = 256;

struct Attribute {
  std::string_view Space;  // resolved namespace; "xmlns" for declarations
  std::string_view Local;
  std::string_view Value;
};

class Node;

// The child elements of a node in document order, optionally only those of
// one local name.
class Children {
 public:
  class iterator {
   public:
    using value_type = Node*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Node* n, std::string_view local) : n_(n), local_(local) { skip(); }
    Node* operator*() const { return n_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return n_ == o.n_; }

   private:
    void skip();
    Node* n_ = nullptr;
    std::string_view local_;
  };
  Children(Node* first, std::string_view local) : first_(first), local_(local) {}
  iterator begin() const { return iterator(first_, local_); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }

 private:
  Node* first_;
  std::string_view local_;
};

// The namespace and local name of elements, kept once for all elements of
// that name.
struct Name {
  std::string_view Space;
  std::string_view Local;
};

// One element. Texts are views into the tree's storage, valid while the
// Result lives. Kept small: a large file has millions of them.
class Node {
 public:
  Node* Parent = nullptr;
  std::int32_t Line = 0;  // line on which the start tag ends

  // Namespace URI as resolved (an unbound prefix as written); empty for none.
  std::string_view Space() const { return name_->Space; }
  // Local name without prefix.
  std::string_view Local() const { return name_->Local; }
  // The attributes as written, declarations included.
  std::span<const Attribute> Attr() const { return {attr_, attrCount_}; }
  // All child elements in document order.
  xmlx::Children Kids() const { return xmlx::Children(first_, {}); }
  bool HasChildren() const { return first_ != nullptr; }

  // The text without marking (for the tree's own checks and tests).
  std::string_view PeekText() const { return {text_, textLen_}; }

 private:
  friend class Parser;
  friend class Children;
  friend std::string Text(Node*);
  friend std::string_view RawText(Node*);
  friend void MarkUsed(Node*);
  friend bool Used(const Node*);
  friend Node* Child(const Node*, std::string_view);
  friend xmlx::Children All(const Node*, std::string_view);
  friend bool allUsed(const Node*);

  // Lengths first, so that they share a word with Line.
  std::uint32_t textLen_ = 0;
  std::uint32_t attrCount_ = 0;
  bool used_ = false;
  const char* text_ = nullptr;
  const Attribute* attr_ = nullptr;
  const Name* name_ = nullptr;
  Node* first_ = nullptr;
  Node* next_ = nullptr;
};

// The operations accept no node (nullptr) as the Parts' "nothing".

// Marks used; the text trimmed of white space ("" for no node).
std::string Text(Node* n);
// Marks used; the text as it stands.
std::string_view RawText(Node* n);
// Marks the node and its subtree used.
void MarkUsed(Node* n);
bool Used(const Node* n);
// Value (trimmed) of the first attribute of that local name, any namespace.
std::string AttrValue(const Node* n, std::string_view local);
// First direct child of that local name (namespaces ignored).
Node* Child(const Node* n, std::string_view local);
// Steps of local names separated by "/"; a prefix up to ":" is dropped,
// empty steps skipped; the empty path gives the node. Marks nothing.
Node* Find(Node* n, std::string_view path);
// The direct children of that local name.
xmlx::Children All(const Node* n, std::string_view local);
// "/" and the local names from the root down.
std::string Path(const Node* n);
// The unused leaves with non-blank text below n in document order; the
// walk stops when fn returns false.
void Unused(Node* n, const std::function<bool(Node*)>& fn);

struct Storage;

// The outcome of Parse: the root, the findings of reading, the encoding.
struct Result {
  Node* Root = nullptr;
  std::vector<model::Finding> Findings;
  std::string Encoding;
  std::shared_ptr<Storage> Tree;  // owns the nodes and their texts
};

// Reads XML bytes into a tree. Throws kh::Error for refused input (too
// large, UTF-16, a conversion error, too many elements, too deep, no
// readable XML before the first element, no element at all); otherwise
// returns the tree with its findings.
Result Parse(std::string_view bytes);
// As Parse, but the tree points into the given bytes instead of a copy where
// no conversion was needed: they must outlive the result unchanged.
Result Parse(std::string_view bytes, bool borrow);

// Every byte as its Windows-1252 character in UTF-8 (the five undefined
// bytes as the C1 controls of the same number).
std::string decode1252(std::string_view in);

}  // namespace kh::xrviewer::xmlx
