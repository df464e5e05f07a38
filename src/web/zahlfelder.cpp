/*
 * Turns refused form input into messages in two ways. Each reader method hands its parsing call to
 * one shared wrapper, which catches Invalid, stores the message and returns a substitute, so a
 * handler can read several fields in a row and look at fehler() afterwards. The free function
 * works on an exception that was already caught and keys its message by form field.
 */
#include "web/zahlfelder.h"

#include "schema/spalten.h"

namespace kh::web {

std::map<std::string, std::string> zahlFeldfehler(const std::exception& e,
                                                  const std::map<std::string, std::string>& felder) {
  const auto* f = dynamic_cast<const schema::SpaltenFehler*>(&e);
  if (!f) return {};
  const auto it = felder.find(f->spalte());
  // With felder {total_gross → brutto}, a refusal naming total_gross gives {brutto → message}; an
  // unmapped column keeps its own name as the key.
  return {{it == felder.end() ? f->spalte() : it->second, e.what()}};
}

}  // namespace kh::web

#include "common/error.h"
#include "fmtde/fmtde.h"
#include "web/anfrage.h"

namespace kh::web {

template <class F>
auto Zahlleser::lesen(F&& f, decltype(f()) sonst) -> decltype(f()) {
  try {
    return f();
  } catch (const Invalid& e) {
    // A second refusal still yields its substitute but loses its message. Nothing here clears
    // fehler_, so a reader reused for another form would carry the old refusal along.
    if (fehler_.empty()) fehler_ = e.what();
    return sonst;
  }
}

double Zahlleser::betrag(std::string_view text, std::string_view feld, double leer) {
  return lesen([&] { return fmtde::formBetrag(text, feld, leer); }, leer);
}

double Zahlleser::betrag(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                         double leer) {
  return lesen([&] { return schema::FormBetrag(text, table, column, feld, leer); }, leer);
}

double Zahlleser::menge(std::string_view text, std::string_view feld, double leer) {
  return lesen([&] { return fmtde::formMenge(text, feld, leer); }, leer);
}

double Zahlleser::menge(std::string_view text, std::string_view table, std::string_view column, std::string_view feld,
                        double leer) {
  return lesen([&] { return schema::FormMenge(text, table, column, feld, leer); }, leer);
}

double Zahlleser::prozent(std::string_view text, std::string_view feld, double leer) {
  return lesen([&] { return fmtde::formProzent(text, feld, leer); }, leer);
}

double Zahlleser::spalte(std::string_view text, std::string_view table, std::string_view column,
                         std::string_view feld, double leer) {
  return lesen([&] { return spaltenZahl(text, table, column, feld).value_or(leer); }, leer);
}

std::string Zahlleser::datum(std::string_view text, std::string_view feld) {
  // A refused date comes back as typed, so the result is a real day only while fehler() is empty.
  return lesen([&] { return fmtde::formDatum(text, feld); }, std::string(text));
}

}  // namespace kh::web
