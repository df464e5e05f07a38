#pragma once
// Article texts on documents and the document language: the short and long
// text of a variant as a line takes it, the article number a line stores,
// and the normalised language code.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct ArtikelBelegText {
  std::string Kurz, Lang;
  bool Gefunden = false;
};
std::string ArtikelTextFuerBeleg(const std::string& text);
std::string ArtikelKurztextFuerBeleg(const std::string& text);
ArtikelBelegText ArtikelBelegTexte(const db::DB& db, int64_t variantID);
std::string Artikelnummer(const std::string& lineSKU, const std::string& productSKU);
// The SKU to store on a line: the product's SKU instead of its default
// variant's "-DEF" key; read through tx when given.
std::string belegArtikelnummer(db::Session* tx, const db::DB& db, const std::string& sku, int64_t variantID);
void artikelnummernBereinigenTx(db::Tx& tx, int64_t id);
std::string NormBelegsprache(const std::string& code);

}  // namespace kh::betriebe
