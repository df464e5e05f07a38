/*
 * Shows the article categories on one page with their form, and saves and deletes them. Both
 * changing handlers check the form first, let the repository do the work, log the action and
 * answer with a 303 redirect, so that reloading the page does not send the post again. A refused
 * change is drawn as the same page again through a shared helper, with the message and the posted
 * values. Errors that errorIsRaw picks out are thrown on and never become page text.
 */
#include <string>
#include <vector>

#include "betriebe/artikel/artikel.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/products.h"
#include "web/render.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {
namespace {

// The page after a refused save or delete: the create form, the table by
// name and the message.
void kategorienMitFehler(Server& s, httpd::Request& r, httpd::Response& w, const std::string& fehler) {
  betriebe::ProductRepository repo(s.DB);
  PageData data;
  // The form again as it was sent: the category being edited, every
  // possible parent (the fields take the posted values on the page).
  const int64_t id = formGanzzahl(r.formValue("id"));
  std::vector<betriebe::ProductCategory> liste;
  try {
    liste = repo.CategoriesForList();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kategorien laden");
  }
  // An id of 0 or below means a new category was being created, so no record is marked as edited.
  if (id > 0)
    for (const auto& c : liste)
      if (c.ID == id) data["EditCategory"] = tmpl::toValue(c);
  // The list is moved away only here, after the search above has read it; moved earlier, the loop
  // would find nothing to edit.
  data["Categories"] = tmpl::toValue(std::move(liste));
  data["Parents"] = tmpl::toValue(repo.Categories());
  data["Error"] = tmpl::toValue(fehler);
  data["HTTPStatus"] = int64_t(422);
  render(s, w, r, "betriebe_product_categories", std::move(data));
}

}  // namespace

void handleCategoriesList(Server& s, httpd::Request& r, httpd::Response& w) {
  betriebe::ProductRepository repo(s.DB);
  std::vector<betriebe::ProductCategory> liste;
  try {
    liste = repo.CategoriesForList();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Kategorien laden");
  }
  std::vector<betriebe::ProductCategory> eltern;
  eltern = repo.Categories();
  PageData data;
  int64_t edit = formGanzzahl(ersterWert(r, "edit"));
  // An edit id that matches no category leaves EditCategory unset, and the page then shows its
  // list without a record to edit.
  if (edit > 0)
    for (const auto& c : liste)
      if (c.ID == edit) {
        data["EditCategory"] = tmpl::toValue(c);
        break;
      }
  data["Categories"] = tmpl::toValue(std::move(liste));
  data["Parents"] = tmpl::toValue(std::move(eltern));
  render(s, w, r, "betriebe_product_categories", std::move(data));
}

void handleCategorySave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // No value ends the request here. Otherwise an id below 1 stands for a new category, which is
  // also how the log entry below tells create from update.
  const auto gewaehlt = formularDatensatz(s, w, r, "product_category");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  try {
    // Thrown inside the try so that a text that is too long takes the same way back to the form as
    // a refusal by the repository.
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "product_categories"), {{"name", "Name"}, {"slug", "Slug"}});
        !m.empty())
      throw Invalid(m);
    // the parent by the rule of its column ("abc" is no top-level
    // category); the repository checks that it exists
    const std::string eltern = schema::WertPruefen("product_categories", "parent_id", r.formValue("parent_id"),
                                                   fmtde::Zahlquelle::Formular, "Überkategorie");
    const std::string sort = schema::WertPruefen("product_categories", "sort", r.formValue("sort"),
                                                 fmtde::Zahlquelle::Formular, "Sortierung");
    // The empty test comes first because std::stoll throws on empty text: a parent of "" is passed
    // as 0, "7" as 7, and the same holds for the sort value.
    betriebe::ProductRepository(s.DB).SaveCategory(id, r.formValue("name"), r.formValue("slug"),
                                                   eltern.empty() ? 0 : std::stoll(eltern),
                                                   sort.empty() ? 0 : std::stoll(sort));
  } catch (const std::exception& e) {
    // Has to be asked inside the catch block, where std::current_exception still holds the error.
    if (errorIsRaw(std::current_exception())) throw;
    return kategorienMitFehler(s, r, w, anzeigeText(e));
  }
  protokollieren(s, r, id < 1 ? "create" : "update", "product_category", std::to_string(id));
  httpd::redirect(w, r, "/betriebe/products/categories", 303);
}

void handleCategoryDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    betriebe::ProductRepository(s.DB).DeleteCategory(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return kategorienMitFehler(s, r, w, anzeigeText(e));
  }
  protokollieren(s, r, "delete", "product_category", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/products/categories", 303);
}

}  // namespace kh::web
