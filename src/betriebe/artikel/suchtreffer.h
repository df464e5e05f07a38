#pragma once
// The articles and categories the live search of the pickers and the
// article list of the document form offer for the typed words.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct KategorieSuchtreffer {
  int64_t ID = 0;
  std::string Name, Oberkategorie;  // "" for a top category
};
// Up to 15 categories with every word in their name or their parent's, by
// parent and name.
std::vector<KategorieSuchtreffer> KategorienZuWoertern(const db::DB& db, const std::vector<std::string>& woerter);

// One active variant of an active article; texts NULL in the table read as
// "". Price and cost are the variant's when set, else the article's.
struct ArtikelTreffer {
  int64_t VarianteID = 0, ArtikelID = 0;
  std::string VarianteSku, Name, Namenszusatz, ArtikelSku;
  std::optional<double> Steuersatz, Listenpreis, Einkaufspreis;
  std::string Einheitcode, Einheitname, Kurztext, Beschreibung;
  double Bestand = 0;
  bool Lagerfuehrung = false, Chargen = false, Verfallsdatum = false, Seriennummern = false;
};

// The statement of the article hits (also run bare by the benchmark): every
// word in a number, name, EAN, manufacturer or supplier number or category
// name; by name, the default variant first; at most `limit`.
std::pair<std::string, db::Params> ArtikelTrefferAbfrage(const std::vector<std::string>& woerter, int limit);
std::vector<ArtikelTreffer> ArtikelZuWoertern(const db::DB& db, const std::vector<std::string>& woerter, int limit);
// The trimmed, non-empty category names of each of the articles, in one read.
std::map<int64_t, std::set<std::string>> KategorienDerArtikel(const db::DB& db, const std::vector<int64_t>& artikel);

// The article's default variant (else its first); none without variants.
std::optional<int64_t> StandardvarianteDesArtikels(const db::DB& db, int64_t artikelID);
// The article's name and its standard net price: its default (else first)
// variant's price when not 0, else the article's own. Texts and prices NULL
// in the table read as "" and 0; none for an unknown article.
struct ArtikelNameUndPreis {
  std::string Name;
  double Standardpreis = 0;
};
std::optional<ArtikelNameUndPreis> ArtikelNameUndStandardpreis(const db::DB& db, int64_t artikelID);

}  // namespace kh::betriebe
