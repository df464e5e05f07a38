/*
 * Takes templates from text to output in two phases: a Builder gathers parsed files in a SetImpl
 * of its own, and build turns that impl into the constant data behind a Set. Copies of a Set share
 * one impl. build empties the Builder, after which parse, clone and build throw.
 */
#include "tmpl/tmpl.h"

#include "tmpl/node.h"

namespace kh::tmpl {

Set::Set() : impl_(std::make_shared<const detail::SetImpl>()) {}

Set::Set(std::shared_ptr<const detail::SetImpl> impl) : impl_(std::move(impl)) {}

std::string Set::execute(std::string_view name, const Value& data, const Limits& limits) const {
  std::string out;
  detail::executeTree(*impl_, out, name, data, limits);
  return out;
}

void Set::execute(std::string& out, std::string_view name, const Value& data, const Limits& limits) const {
  detail::executeTree(*impl_, out, name, data, limits);
}

bool Set::has(std::string_view name) const { return impl_->entries.count(name) != 0; }

std::vector<std::string> Set::names() const {
  std::vector<std::string> r;
  // Reads trees, while has reads entries, so a listed name need not be executable. A name with
  // "$kontext_" anywhere in it is left out.
  for (const auto& [name, t] : impl_->trees) {
    if (name.find("$kontext_") == std::string::npos) r.push_back(name);
  }
  return r;
}

Builder::Builder(std::shared_ptr<const FuncMap> funcs) : impl_(std::make_unique<detail::SetImpl>()) {
  impl_->funcs = std::move(funcs);
}

// Defined here because the header only declares SetImpl, and unique_ptr needs the complete type to
// delete it.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::parse(std::string_view fileName, std::string_view text) {
  if (!impl_) throw kh::Error("Template-Satz wurde schon gebaut");
  detail::parseFile(*impl_, fileName, text);
  return *this;
}

Builder Builder::clone() const {
  if (!impl_) throw kh::Error("Template-Satz wurde schon gebaut");
  Builder b(impl_->funcs);
  // The trees stay shared with this builder (parsing replaces a name's
  // tree, it never changes one); building escapes them in place, so build
  // copies those it keeps (the parsed pipelines are immutable and stay
  // shared).
  *b.impl_ = *impl_;
  for (const auto& [name, tree] : b.impl_->trees) b.impl_->borrowed.emplace(tree.get(), tree);
  return b;
}

Set Builder::build(const std::vector<std::string>& entries, TreePool* pool) && {
  if (!impl_) throw kh::Error("Template-Satz wurde schon gebaut");
  // Pruning comes first, so the later steps work only on trees the entries reach. Sharing comes
  // last, because the pool compares finished trees. The impl leaves the builder only after every
  // step has succeeded.
  detail::keepReachable(*impl_, entries);
  detail::escapeSet(*impl_, entries);
  detail::foldConstants(*impl_);
  if (pool) detail::shareTrees(*impl_, *pool->impl_);
  std::shared_ptr<const detail::SetImpl> impl(std::move(impl_));
  return Set(std::move(impl));
}

TreePool::TreePool() : impl_(std::make_unique<detail::TreePoolImpl>()) {}
TreePool::~TreePool() = default;
size_t TreePool::trees() const { return impl_->trees; }
size_t TreePool::taken() const { return impl_->taken; }

}  // namespace kh::tmpl
