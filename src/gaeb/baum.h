#pragma once
// The element tree of a GAEB file: every element with its mixed content
// (text pieces and child elements in order), read leniently (an end tag
// closes the open element whatever its name; unknown entity references stay
// as written), and the flattening of rich text into plain lines. No DTD is
// read, no declared entity expanded and nothing fetched, so a file cannot
// make the reader grow beyond its own size or reach outside it.
#include <deque>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kh::gaeb {

inline constexpr int kMaxTiefe = 200;
inline constexpr const char* kKeineGaebDatei = "die Datei ist keine GAEB-DA-XML-Datei";

struct element;

// One piece of mixed content: text, or a child element (then Text is empty).
// Texts are views into the tree's store.
struct teil {
  std::string_view Text;
  element* Kind = nullptr;
};

struct element {
  explicit element(std::pmr::memory_resource* r) : Attr(r), Kinder(r), Inhalt(r) {}

  std::string_view Name;  // local name
  std::string_view NS;    // kept once per tree
  std::pmr::vector<std::pair<std::string_view, std::string_view>> Attr;  // by local name, later wins
  std::pmr::vector<element*> Kinder;
  std::pmr::vector<teil> Inhalt;  // the mixed content in document order
  element* Elternteil = nullptr;

  // All character data directly inside the element, joined in document
  // order, untrimmed; text inside child elements is not part of it.
  std::string text() const;
  // The first child of that local name, or none.
  const element* kind(std::string_view name) const;
  // The trimmed own text of the element reached by the path of names; empty
  // when a step finds nothing.
  std::string wert(std::initializer_list<std::string_view> pfad) const;
  // The attribute's value, empty when missing.
  std::string attr(std::string_view name) const;
  // Every descendant of that local name, depth first in document order.
  void alle(std::string_view name, std::vector<const element*>& out) const;
  // The content written as text before the clean-up of fliesstext.
  void textSchreiben(std::string& buf) const;
};

// The tree of a file: owns every element and text, hands out the root.
// Elements, names and texts sit in one store that grows in large blocks and
// is given back whole, so that a file of a million elements costs no
// million allocations; moving the tree keeps them where they are.
class baum {
 public:
  element* operator->() const { return wurzel_; }
  element& operator*() const { return *wurzel_; }
  element* get() const { return wurzel_; }

 private:
  friend class baumLeser;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> speicher_ =
      std::make_unique<std::pmr::monotonic_buffer_resource>(1 << 16);
  std::deque<element> elemente_;
  std::deque<std::string> namensraeume_;
  element* wurzel_ = nullptr;
};

// Builds the tree of a whole file. Throws kh::Invalid with the messages
// "XML zu tief verschachtelt", "mehrere Wurzelelemente", "XML nicht lesbar: …"
// and kKeineGaebDatei.
baum lesenBaum(std::string_view daten);

// The bytes of a declared character set as UTF-8; throws kh::Invalid
// «Zeichensatz "…" wird nicht unterstützt» for one it does not know.
std::string zeichensatzLeser(std::string_view zeichensatz, std::string_view eingabe);

// The element's content as plain text: paragraphs and line breaks become
// lines, runs of white space one blank, at most one empty line in a row.
// An absent element gives the empty text.
std::string fliesstext(const element* e);

// Runs of Unicode white space (tabs, no-break spaces ...) as one blank,
// none at either end.
std::string glaetten(std::string_view s);
// Whether the text holds nothing but Unicode white space; stops at the
// first other character, so that a long text costs nothing.
bool leer(std::string_view s);

// The element written back as XML: its name, attributes and mixed content
// (texts escaped), without namespace declarations, which the surrounding
// document supplies.
std::string xmlAus(const element& e);
// The same for the element's content only, without its own tags.
std::string innenXMLAus(const element& e);

// The character of an HTML 4 named entity as UTF-8, or empty when unknown.
std::string_view htmlEntity(std::string_view name);

}  // namespace kh::gaeb
