// Resolution of indirect references: the object cache, object streams
// (decoded once per reader) and the guard against object streams that
// refer to each other.
#include <cstring>

#include "pdfreader/intern.h"

namespace kh::pdfreader {

namespace {

// Bound on object streams being opened within one another, as counted by Intern::objStms.
constexpr size_t MaxObjStmTiefe = 32;

class SpeicherLesequelle : public Lesequelle {
 public:
  // Only a view is kept, so the text must outlive the source. pos_ never passes the end, so the
  // subtraction in read cannot underflow.
  explicit SpeicherLesequelle(std::string_view d) : d_(d) {}
  size_t read(char* p, size_t n) override {
    size_t k = std::min(n, d_.size() - pos_);
    std::memcpy(p, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// Decodes an object stream and reads its leading table of number and offset pairs. The result is
// stored by object number only after everything succeeded.
std::shared_ptr<ObjStmDaten> objStmLaden(Reader* r, const Value& s) {
  auto& in = r->intern();
  auto it = in.objStmDaten.find(s.GetPtr().id);
  if (it != in.objStmDaten.end()) return it->second;
  if (s.Kind() != KindStream) abbrechen("not a stream");
  if (s.Key("Type").Name() != "ObjStm") abbrechen("not an object stream");
  auto d = std::make_shared<ObjStmDaten>();
  int64_t n = s.Key("N").Int64();
  d->first = s.Key("First").Int64();
  if (d->first == 0) abbrechen("missing First");
  // Whole, once: every object of the stream is read from this copy.
  auto rd = s.Reader();
  char b[16384];
  for (;;) {
    size_t k = rd->read(b, sizeof b);
    if (k == 0) break;
    d->daten.append(b, k);
  }
  SpeicherLesequelle q(d->daten);
  Buffer buf(&q, 0, 0);
  // The table may be shorter than N claims; reading then stops at the end of the data, so a huge N
  // does not cause a huge loop.
  buf.allowEOF = true;
  for (; n > 0; --n) {
    Object nr = buf.readToken();
    if (buf.eof) break;
    Object off = buf.readToken();
    // The last offset can end exactly where the data do: eof is then set, but the token is a valid
    // integer and its pair still counts.
    if (buf.eof && off.Kind == KindNull) break;
    int64_t num = nr.Kind == KindInteger ? nr.Int64Val : 0;
    int64_t o = off.Kind == KindInteger ? off.Int64Val : 0;
    d->paare.emplace_back(uint32_t(uint64_t(num)), o);
  }
  in.objStmDaten[s.GetPtr().id] = d;
  return d;
}

// The object with that number in the object stream s.
bool objectInStream(Reader* r, uint32_t num, const Value& s, Object& out) {
  auto d = objStmLaden(r, s);
  for (const auto& [n, off] : d->paare) {
    if (n != num) continue;
    // Table offsets count from First: with First 20 and offset 35 the object starts at byte 55. If
    // a number is listed twice, the first pair is used.
    int64_t p = d->first + off;
    if (p < 0 || p > int64_t(d->daten.size())) return false;
    SpeicherLesequelle q(std::string_view(d->daten).substr(size_t(p)));
    // No key is set on this buffer, so strings are taken as they stand in the decoded data.
    Buffer buf(&q, p, 0);
    buf.allowEOF = true;
    out = buf.readObject();
    return true;
  }
  return false;
}

}  // namespace

Object objektLesen(Reader* r, int64_t offset, bool mitSchluessel) {
  auto& in = r->intern();
  Dateiabschnitt q(in.f.get(), offset, in.end);
  // The same offset starts both the source and the buffer's count, so a StreamOffset found here is
  // a position in the file.
  Buffer b(&q, offset, in.encVersion);
  if (mitSchluessel) {
    b.key = in.key;
    b.useAES = in.useAES;
  }
  return b.readObject();
}

// Anything but a reference is wrapped as it is, with parent as its owner. References are looked up
// in the cache, then in the cross-reference table, and loaded from the file or an object stream. A
// std::exception during loading becomes an error Value instead of reaching the caller.
Value resolve(Reader* r, objptr parent, const Object& x) {
  if (x.Kind != KindReference) return Value(r, parent, x);
  if (!r) return Value();
  auto& in = r->intern();
  objptr p = x.PtrVal;
  if (auto c = in.objCache.find(p.id); c != in.objCache.end()) return c->second;
  if (p.id >= in.xref.size()) return Value();
  const Xref& e = in.xref[p.id];
  // An entry of another generation, or one with offset 0 outside an object stream, yields an empty
  // Value rather than an error.
  if (!(e.ptr == p) || (!e.inStream && e.offset == 0)) return Value();

  int schleifenVorher = in.objStmLoops;
  try {
    Object obj;
    if (e.inStream) {
      objptr s = e.stream;
      bool schonDa = false;
      for (const auto& o : in.objStms)
        if (o == s) schonDa = true;
      // A stream already on the stack would need itself to be loaded. After one such failure
      // objStmFailed makes further object stream lookups fail at once, until the outermost one has
      // finished; otherwise tangled streams could be tried in ever new combinations.
      if (schonDa || in.objStms.size() >= MaxObjStmTiefe || in.objStmFailed) {
        ++in.objStmLoops;
        if (!in.objStms.empty()) in.objStmFailed = true;
        abbrechen("cyclic or too deeply nested object streams");
      }
      if (s.id < in.xref.size() && in.xref[s.id].inStream) abbrechen("object stream in an object stream");
      in.objStms.push_back(s);
      // Its destructor also runs when loading throws, so the stack stays balanced and the failure
      // mark is cleared with the outermost stream.
      struct Pop {
        Reader::Intern& in;
        ~Pop() {
          in.objStms.pop_back();
          if (in.objStms.empty()) in.objStmFailed = false;
        }
      } pop{in};
      Value sv = resolve(r, objptr{}, Object::reference(s));
      if (sv.Err()) abbrechen(*sv.Err());
      std::vector<objptr> versucht;
      // Follows Extends until the object turns up. The starting stream and those in versucht are
      // not visited again, so a chain A, B, A ends with an error.
      for (;;) {
        if (objectInStream(r, p.id, sv, obj)) break;
        Value ext = sv.Key("Extends");
        objptr ep = ext.GetPtr();
        bool neu = ext.Kind() == KindStream && !(ep == s);
        for (const auto& v : versucht)
          if (v == ep) neu = false;
        if (!neu) abbrechen("cannot find object in stream");
        versucht.push_back(ep);
        sv = ext;
      }
    } else {
      obj = objektLesen(r, e.offset, true);
      // Strings in a cross-reference stream's dictionary are not encrypted, yet its Type is known
      // only after parsing. It is therefore read a second time without the key.
      if (!in.key.empty() && obj.Kind == KindStream) {
        auto t = obj.DictVal->find("Type");
        if (t != obj.DictVal->end() && t->second.Kind == KindName && t->second.Text == "XRef")
          obj = objektLesen(r, e.offset, false);
      }
      // The number found must match the one sought: an entry for {12 0} whose offset leads to "13
      // 0 obj" is refused.
      if (obj.Kind == KindReference) {
        if (!(obj.PtrVal == p)) abbrechen(fmt("loading %s: found reference %s", ptrText(p).c_str(), ptrText(obj.PtrVal).c_str()));
      } else if (!obj.PtrVal.isZero() && !(obj.PtrVal == p)) {
        abbrechen(fmt("loading %s: found %s", ptrText(p).c_str(), ptrText(obj.PtrVal).c_str()));
      }
    }
    Value v(r, p, std::move(obj));
    in.objCache[p.id] = v;
    return v;
  } catch (const std::exception& a) {
    Value v = Value::fehler(r, fmt("panic resolving %s: %s", objfmt(x).c_str(), a.what()));
    // A failure is cached so that it is not worked out again, except when the loop guard struck
    // meanwhile. That result depends on which streams were open, and the same object may load well
    // from elsewhere.
    if (in.objStmLoops == schleifenVorher) in.objCache[p.id] = v;
    return v;
  }
}

// Unlike resolve, this throws for a number that is out of range or unused. The generation comes
// from the table, so the caller needs only the number; errors while loading still come back in the
// Value.
Value Reader::GetObject(uint32_t id) {
  if (id >= in_->xref.size()) throw Error(fmt("object ID %u out of range", id));
  const pdfreader::Xref& e = in_->xref[id];
  if (e.offset == 0 && !e.inStream) throw Error(fmt("object ID %u is not in use", id));
  return resolve(this, objptr{}, Object::reference({id, e.ptr.gen}));
}

}  // namespace kh::pdfreader
