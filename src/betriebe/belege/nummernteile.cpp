#include "betriebe/belege/nummernteile.h"

#include "common/error.h"
#include "common/utf8.h"
#include "db/textteile.h"

namespace kh::betriebe {

namespace {

// The documents' numbers, their kept parts and their trigrams.
const db::Textteile& nummern() {
  static const db::Textteile t{"documents", {"document_number"}, "document_number_parts", "document_id",
                               "documents_suche"};
  return t;
}

}  // namespace

std::optional<std::vector<int64_t>> BelegeMitNummernteil(const db::DB& db, const std::string& wort, int grenze) {
  auto out = db::TextteilTreffer(db, nummern(), wort, grenze);
  // A number holds 40 characters at most: a longer word is in none (the
  // parts, asked by its beginning, would name some).
  if (out && runeCount(wort) > size_t(db::kTextteilLaenge)) out->clear();
  return out;
}

NummernteileBefund NummernteileAbweichungen(const db::DB& db) {
  NummernteileBefund out;
  try {
    for (const auto& a : db::TextteilAbweichungen(db, nummern())) {
      ++out.Anzahl;
      if (out.Belege.size() >= 20) continue;
      const std::string id = std::to_string(a.ID);
      out.Belege.push_back(a.Text ? *a.Text + " (" + id + ")" : "(" + id + ")");
    }
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern prüfen fehlgeschlagen");
  }
  return out;
}

void NummernteileReparieren(const db::DB& db) {
  try {
    db::TextteileReparieren(db, nummern());
  } catch (...) {
    rethrowWrapped("Teile der Belegnummern neu setzen fehlgeschlagen");
  }
}

}  // namespace kh::betriebe
