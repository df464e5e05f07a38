/*
 * Handles the business form beyond its master fields, in both directions: one path turns posted
 * fields into repository calls, the other gathers the stored values the page needs to draw its
 * tabs. Saving runs section by section, and a section is usually recognised by a field that is
 * present in the post, so a page that left it out changes nothing there. Most failures become
 * warnings for the user while later sections still run. Loading has no such net: an exception
 * while reading leaves the function, because a half-filled form would overwrite good data on the
 * next save. Small helpers read parallel list fields by index and bring numbers into range.
 */
#include "web/betriebe/extras.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <map>
#include <set>
#include <regex>

#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/konten.h"
#include "betriebe/stamm/payment_methods.h"
#include "betriebe/stamm/pdf_schriften.h"
#include "betriebe/stamm/unternehmensdaten.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "schema/spalten.h"
#include "finance/kontenfindung.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betriebe/betriebe.h"
#include "web/betriebe/dateiablage.h"
#include "web/betriebe/euer_zuordnung.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/betriebe/reiterdaten.h"
#include "web/server.h"
#include "common/error.h"
#include "common/uhr.h"
#include "settings/vat.h"

namespace kh::web {
namespace {

// A missing field yields the one static empty vector, so the returned reference is valid either
// way. Otherwise it points into r.postForm and must not be used after that map changes.
const std::vector<std::string>& liste(httpd::Request& r, const std::string& name) {
  static const std::vector<std::string> leer;
  auto it = r.postForm.find(name);
  return it == r.postForm.end() ? leer : it->second;
}

// Lets parallel lists of unequal length be read by one index: a position past the end counts as an
// empty field and is not an out-of-range access.
std::string an(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

// Keeps the digits and drops everything else, so "12-345 6" becomes 123456. A minus sign is lost
// as well, and leading zeros do not survive the conversion to a number.
int64_t nurZiffern(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  if (d.empty()) return 0;
  try {
    // The string holds digits only at this point, so the one thing left that can throw is a value
    // beyond the range of a 64-bit integer.
    return std::stoll(d);
  } catch (const std::exception&) {
    // more digits than any DATEV number has: stored as none, as an empty field is
    return 0;
  }
}

// Zero stands for "not given" and is replaced before the clamp; clamped first, it would turn into
// lo and the standard would never apply. With standard 12 and range 6 to 20, 0 gives 12, 3 gives 6
// and 40 gives 20.
int64_t begrenzt(int64_t v, int64_t standard, int64_t lo, int64_t hi) {
  if (v == 0) v = standard;
  return std::clamp(v, lo, hi);
}

}  // namespace

// A failing read is passed on: a form offering no accounts would save the
// stored choices away.
std::vector<accOption> kontenFuerBetrieb(Server& s, const std::string& typ, int64_t betriebID) {
  return alsOptionen(betriebe::KontenFuerBetrieb(s.DB, typ, betriebID));
}

// A row is spread over four parallel lists that belong together by position. The name list sets
// the number of rows; a shorter value or date list reads as empty for the rows it lacks.
std::vector<betriebe::BetriebHourlyRate> stundensaetzeAusFormular(httpd::Request& r, const std::string& prefix) {
  const auto& namen = liste(r, prefix + "_name[]");
  const auto& werte = liste(r, prefix + "_value[]");
  const auto& von = liste(r, prefix + "_from[]");
  const auto& bis = liste(r, prefix + "_to[]");
  // The default is posted as a row position counted from zero, not as a stored id: 1 marks the
  // second row. A number that matches no row leaves all of them without the default mark.
  int64_t standard = formGanzzahl(ersterWert(r.postForm, prefix + "_default"));
  std::vector<betriebe::BetriebHourlyRate> out;
  for (size_t i = 0; i < namen.size(); ++i) {
    betriebe::BetriebHourlyRate h;
    h.Name = namen[i];
    // Column names are passed so that the amount is read by the rule of its database column. The
    // message counts rows from 1, as a reader of the page does, while i counts from 0.
    h.HourlyRate = schema::FormBetrag(an(werte, i), "betrieb_hourly_rates", "hourly_rate", "Stundensatz in Zeile " + std::to_string(i + 1));
    h.IsDefault = int64_t(i) == standard;
    h.ValidFrom = an(von, i);
    // Only an end date with visible characters is assigned. A blank one leaves ValidTo as the
    // struct starts it, which keeps "no end" apart from an empty text.
    if (!trim(an(bis, i)).empty()) h.ValidTo = an(bis, i);
    out.push_back(std::move(h));
  }
  return out;
}

// Same row-by-position scheme as the hourly rates, but the price list sets the number of rows
// here, since a travel cost has no name and no default mark.
std::vector<betriebe::BetriebTravelCost> anfahrtAusFormular(httpd::Request& r, const std::string& prefix) {
  const auto& werte = liste(r, prefix + "_value[]");
  const auto& von = liste(r, prefix + "_from[]");
  const auto& bis = liste(r, prefix + "_to[]");
  const auto& notiz = liste(r, prefix + "_note[]");
  std::vector<betriebe::BetriebTravelCost> out;
  for (size_t i = 0; i < werte.size(); ++i) {
    betriebe::BetriebTravelCost t;
    t.CostNet = schema::FormBetrag(werte[i], "betrieb_travel_costs", "cost_net", "Anfahrtspreis in Zeile " + std::to_string(i + 1));
    t.ValidFrom = an(von, i);
    if (!trim(an(bis, i)).empty()) t.ValidTo = an(bis, i);
    // A note of blanks only counts as none, like the end date above it.
    if (!trim(an(notiz, i)).empty()) t.Note = an(notiz, i);
    out.push_back(std::move(t));
  }
  return out;
}

// Each section saves on its own and nothing here rolls back an earlier one when a later one fails.
// The caller therefore has to show the returned warnings, as they are the only sign that part of
// the form was not stored. An exception raised outside a guarded step ends the function, and the
// sections after it do not run.
std::vector<std::string> processBetriebSaveExtras(Server& s, httpd::Request& r, int64_t betriebID) {
  std::vector<std::string> warn;
  // Runs one step and turns its failure into a warning made of the prefix and the display text. An
  // empty prefix is used where the error text is to stand alone.
  auto schritt = [&](const std::string& prefix, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      // Errors that errorIsRaw picks out are not shown as a warning but passed on, which also ends
      // the remaining steps. The bare throw keeps the original exception type for the caller.
      if (errorIsRaw(std::current_exception())) throw;
      warn.push_back(prefix + anzeigeText(e));
    }
  };
  const auto& pf = r.postForm;
  auto feld = [&](const std::string& n) { return ersterWert(pf, n); };
  betriebe::BetriebDefaultPriceRepository preise(s.DB);

  // Standard hourly rates and travel costs, only when their rows were sent.
  if (betriebID > 0 && pf.count("std_rate_name[]")) {
    try {
      // The argument is built before the call, so a row that cannot be read throws before
      // ReplaceHourlyRates starts and the stored rows stay as they were.
      preise.ReplaceHourlyRates(betriebID, stundensaetzeAusFormular(r, "std_rate"));
    } catch (const std::exception& e) {
      // This block and the travel-cost block write to the log and turn every std::exception into a
      // warning, without the errorIsRaw test that schritt makes.
      log::line(log::kFehler, std::string("Standard-Stundensätze speichern: ") + e.what());
      warn.push_back("Standard-Stundensätze nicht gespeichert: " + anzeigeText(e));
    }
  }
  if (betriebID > 0 && pf.count("std_travel_value[]")) {
    try {
      // As with the hourly rates, all rows are parsed before the stored ones are replaced, so one
      // unreadable price keeps the old list in place.
      preise.ReplaceTravelCosts(betriebID, anfahrtAusFormular(r, "std_travel"));
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Standard-Anfahrtspreise speichern: ") + e.what());
      warn.push_back("Standard-Anfahrtspreise nicht gespeichert: " + anzeigeText(e));
    }
  }
  // Payment methods, only when the form carries rows of them.
  {
    // The texts of one payment method as posted, collected from eight separate fields. Trimming
    // and number parsing wait until the row is complete.
    struct zeile {
      std::string label, key, chart, active, epc, note, icon, iconMono;
    };
    // Keyed by the number in the brackets. The map hands the rows out in ascending number,
    // whatever the order of the posted fields, and the sort order saved further down follows from
    // that.
    std::map<int64_t, zeile> zeilen;
    // Pairs each field prefix with the member it fills. The opening bracket is part of the prefix,
    // which keeps "payment_method_icon[" from also matching "payment_method_icon_mono[".
    static const std::vector<std::pair<std::string, std::string zeile::*>> teile = {
        {"payment_method_label[", &zeile::label},     {"payment_method_key[", &zeile::key},
        {"payment_method_chart_account_id[", &zeile::chart}, {"payment_method_is_active[", &zeile::active},
        {"payment_method_epc_qr_enabled[", &zeile::epc}, {"payment_method_payment_note[", &zeile::note},
        {"payment_method_icon[", &zeile::icon},       {"payment_method_icon_mono[", &zeile::iconMono}};
    for (const auto& [name, werte] : pf) {
      for (const auto& [praefix, feldZeiger] : teile) {
        // The prefixes end in "[", so a name that starts with one and ends in "]" is at least one
        // character longer than it. The length computed on the next line can therefore not fall
        // below zero.
        if (!startsWith(name, praefix) || name.back() != ']') continue;
        // Takes what stands between the brackets: "payment_method_key[12]" gives "12". Empty
        // brackets or anything but digits drop the field.
        const std::string nr = name.substr(praefix.size(), name.size() - praefix.size() - 1);
        if (nr.empty() || !std::all_of(nr.begin(), nr.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
          continue;
        // a checkbox posts its hidden "0" before its "1"
        std::string wert = werte.empty() ? "" : werte.back();
        if (std::find(werte.begin(), werte.end(), "1") != werte.end()) wert = "1";
        // Fifteen digits fit a 64-bit integer, so the cut keeps stoll from throwing on a very long
        // number. The first field seen for a number creates its row; later ones fill it in.
        zeilen[std::stoll(nr.substr(0, 15))].*feldZeiger = wert;
      }
    }
    // Without any row ReplaceAll is not called and the stored methods stay. If rows were sent but
    // all are skipped below, it does run, with an empty list.
    if (!zeilen.empty()) {
      std::vector<betriebe::PaymentMethodInput> methoden;
      std::set<std::string> schluessel;
      for (const auto& [nr, z] : zeilen) {
        std::string key = toLower(trim(z.key));
        const std::string label = trim(z.label);
        // A row blank in both key and label is dropped without a warning. A row with only a label
        // goes on and gets its key from that label.
        if (key.empty() && label.empty()) continue;
        if (key.empty()) {
          // Separators at both ends of the derived key are stripped: "_bar_" has its first other
          // character at 1 and its last at 3, which leaves "bar". A key made of separators alone
          // becomes empty and ends in the warning below.
          key = betriebe::NormalizeSlug(label);
          const auto a = key.find_first_not_of("_-"), e = key.find_last_not_of("_-");
          key = a == std::string::npos ? std::string() : key.substr(a, e - a + 1);
        }
        if (key.empty()) {
          warn.push_back("Mindestens eine Zahlungsmethode hat weder Schlüssel noch Bezeichnung.");
          continue;
        }
        // A key made from a long label is cut to its column, as a key typed
        // by hand is refused above that length by the form's check.
        key = schema::AufSpalte("betrieb_payment_methods", "method_key", betriebe::NormalizeSlug(key));
        // Tested after normalising and cutting, so keys that become equal only through those steps
        // are caught too. The row with the lower number is kept, the later one is reported and
        // left out.
        if (!schluessel.insert(key).second) {
          warn.push_back("Die Zahlungsmethode „" + (label.empty() ? key : label) + "“ ist mehrfach vorhanden.");
          continue;
        }
        betriebe::PaymentMethodInput in;
        in.MethodKey = key;
        in.Label = label.empty() ? betriebe::NormalizePaymentMethodLabel(key) : label;
        // Zero stands for no account; a negative number is brought to the same value.
        in.MainDBChartAccountID = std::max<int64_t>(0, formGanzzahl(z.chart));
        // Counts the rows accepted so far, so the first gets 10, the second 20, and a skipped row
        // leaves no gap.
        in.SortOrder = int64_t(methoden.size() + 1) * 10;
        in.IsActive = z.active == "1";
        in.EpcQrEnabled = z.epc == "1";
        in.PaymentNote = trim(z.note);
        in.Icon = trim(z.icon);
        // With the box ticked the colour is marked as set and left empty. Without it neither field
        // is touched, so the input keeps its initial state for both.
        if (z.iconMono == "1") {
          in.IconColorSet = true;
          in.IconColor.clear();
        }
        methoden.push_back(std::move(in));
      }
      // Takes the whole list at once. Warnings about skipped rows were added before and do not
      // stop the remaining methods from being saved.
      schritt("", [&] { betriebe::PaymentMethodRepository(s.DB).ReplaceAll(betriebID, methoden); });
    }
  }
  // An unticked checkbox posts nothing, so it looks the same as a page without the section. This
  // marker field tells them apart and lets "off" be saved.
  if (pf.count("paypal_link_form"))
    schritt("PayPal-Zahlungslink: ",
            [&] { s.Betriebe->PaypalLinkEinstellen(betriebID, postFormTruthy(r, "paypal_link_enabled")); });

  // Revenue and VAT accounts per rate.
  {
    // Maps a rate key to its four account ids, with the same index as praefixe: 0 revenue, 1
    // output, 2 input, 3 EU input. A new entry starts with four zeros.
    std::map<std::string, std::array<int64_t, 4>> saetze;
    // Creates an entry for each rate the page listed, so a listed rate is saved even if none of
    // its account fields were posted.
    for (const auto& k : liste(r, "rev_rate_key[]")) saetze[k];
    static const std::array<std::string, 4> praefixe{"vat_revenue_account[", "vat_output_account[",
                                                     "vat_input_account[", "vat_eu_input_account["};
    for (const auto& [name, werte] : pf) {
      if (name.empty() || name.back() != ']') continue;
      for (size_t i = 0; i < praefixe.size(); ++i) {
        if (!startsWith(name, praefixe[i])) continue;
        std::string key = name.substr(praefixe[i].size(), name.size() - praefixe[i].size() - 1);
        std::string wert = werte.empty() ? "" : werte.front();
        if (i == 0 && !wert.empty()) saetze[key];
        auto it = saetze.find(key);
        if (it != saetze.end()) it->second[i] = formGanzzahl(wert);
        else saetze[key][i] = formGanzzahl(wert);
      }
    }
    betriebe::VatAccountRepository vat(s.DB);
    for (const auto& [key, k] : saetze) {
      bool genannt = false;
      for (const auto& x : liste(r, "rev_rate_key[]")) genannt = genannt || x == key;
      // A rate the page did not list is saved only with a revenue account. If just
      // "vat_output_account[7]" arrives, its entry has 0 at index 0 and is skipped.
      if (!genannt && k[0] == 0) continue;
      // the rate is the key the page wrote for the row, read by the rule of
      // the column it is kept in
      double rate = -1;
      // When reading the key throws, schritt has added the warning and rate is still -1, which the
      // next line uses to skip the row. A key that yields no number counts as rate 0.
      schritt("", [&] { rate = spaltenZahl(key, "betrieb_vat_accounts", "vat_rate", "Steuersatz").value_or(0); });
      if (rate < 0) continue;
      // At rate zero only the revenue account is stored; tax accounts posted for that row are
      // replaced by 0.
      if (rate == 0)
        schritt("", [&] { vat.Save(betriebID, 0, k[0], 0, 0, 0); });
      else
        schritt("", [&] { vat.Save(betriebID, rate, k[0], k[1], k[2], k[3]); });
    }
  }

  // DATEV numbers.
  if (pf.count("datev_account_length") || pf.count("datev_consultant_number")) {
    // The length ends up between 4 and 8 whatever was typed: 0 becomes 4 and 12 becomes 8.
    int64_t laenge = std::clamp<int64_t>(formGanzzahl(feld("datev_account_length")), 4, 8);
    schritt("", [&] {
      // Consultant and client number are reduced to their digits here, so blanks or dashes typed
      // for readability do no harm.
      s.Betriebe->UpdateDatevSettings(betriebID, nurZiffern(feld("datev_consultant_number")),
                                      nurZiffern(feld("datev_client_number")), laenge);
    });
  }

  // The PDF steps: layout texts, footer check, logo size and flags, logo,
  // letterhead, letterhead options.
  if (pf.count("pdf_header_text") || pf.count("pdf_footer_left")) {
    // Presence of the header text or the left footer stands for the whole text section. The struct
    // is then handed over in one piece, so a field added to it must be filled here as well.
    betriebe::PdfLayoutTextInput t;
    t.HeaderText = feld("pdf_header_text");
    t.HeaderLeft = feld("pdf_header_left");
    t.HeaderRight = feld("pdf_header_right");
    // Reads a size with the wide range 0 to 72; begrenzt then narrows it to the range of its text
    // block. A header size of 24 thus becomes 20, and 0 becomes 12. These reads stand outside
    // schritt, so an exception from one leaves the function.
    auto groesse = [&](const char* n, const char* label) {
      return fmtde::formGanzzahlImBereich(feld(n), label, 0, 72);
    };
    t.HeaderTextSize = begrenzt(groesse("pdf_header_text_size", "Schriftgröße Kopfzeile"), 12, 6, 20);
    t.HeaderLeftSize = begrenzt(groesse("pdf_header_left_size", "Schriftgröße Kopfzeile links"), 14, 6, 28);
    t.HeaderRightSize = begrenzt(groesse("pdf_header_right_size", "Schriftgröße Kopfzeile rechts"), 8, 6, 16);
    t.FooterLeft = feld("pdf_footer_left");
    t.FooterCenter = feld("pdf_footer_center");
    t.FooterRight = feld("pdf_footer_right");
    t.FooterSize = begrenzt(groesse("pdf_footer_size", "Schriftgröße Fußzeile"), 8, 6, 14);
    t.SenderBlock = feld("pdf_sender_block");
    // Only a posted "0" hides the recipient address; any other value, an empty one included, shows
    // it.
    t.ShowRecipientAddress = feld("pdf_show_recipient_address") != "0";
    t.InvoiceText = feld("pdf_invoice_text");
    t.OfferText = feld("pdf_offer_text");
    t.DeliveryNoteText = feld("pdf_delivery_note_text");
    t.ClosingOffer = feld("pdf_closing_offer");
    t.ClosingDeliveryNote = feld("pdf_closing_delivery_note");
    t.ClosingCreditNote = feld("pdf_closing_credit_note");
    t.SelfBillingText = feld("pdf_self_billing_text");
    schritt("", [&] { s.Betriebe->UpdatePdfLayoutTexts(betriebID, t); });
    // Checks the texts as typed, whether or not the step above succeeded. It only adds warnings,
    // so a footer that is too long is still stored.
    for (auto& w : betriebe::FusszeilenZuLang(t.FooterLeft, t.FooterCenter, t.FooterRight)) warn.push_back(w);
  }
  // Both measures are worked out before the section test because the logo upload further down
  // needs them too. Width is held to 10 to 80 mm, so 5 becomes 10; height may be 0 and ends at 60.
  double breite = std::clamp(betriebMillimeter(feld("pdf_logo_width_mm"), "pdf_logo_width_mm"), 10.0, 80.0);
  double hoehe = std::clamp(betriebMillimeter(feld("pdf_logo_height_mm"), "pdf_logo_height_mm"), 0.0, 60.0);
  // Shared by three steps: logo layout, letterhead removal and letterhead upload. They have to
  // agree on the mode, so it is read once.
  bool nurHintergrund = !feld("pdf_use_letterhead_only").empty();
  // The width field stands for the whole logo section. Once it is present, each flag with an empty
  // value is saved as false.
  if (pf.count("pdf_logo_width_mm")) {
    schritt("", [&] {
      s.Betriebe->UpdatePdfLogoLayout(betriebID, breite, hoehe, !feld("pdf_letterhead_all_pages").empty(),
                                      !feld("pdf_duplex_print").empty(), !feld("pdf_header_first_page_only").empty(),
                                      nurHintergrund ? "background_only" : "letterhead");
    });
  }
  // Removal wins when a request carries both the delete mark and a new file. Browsers send a file
  // part with an empty name when nothing was chosen, hence the filename test here and for the
  // other uploads.
  if (!feld("logo_delete").empty()) {
    schritt("Logo-Entfernung fehlgeschlagen: ", [&] { deleteBetriebLogoFile(s, betriebID); });
  } else if (const auto* f = r.formFile("logo"); f && !f->filename.empty()) {
    schritt("Logo-Upload fehlgeschlagen: ", [&] { storeBetriebLogoUpload(s, betriebID, *f, breite, hoehe); });
  }
  if (!feld("pdf_letterhead_delete").empty()) {
    schritt("", [&] {
      // The path has to be read before the update below empties it, as nothing else here knows
      // which file to remove.
      const std::string alt = s.Betriebe->Get(betriebID).PdfLetterheadPdfPath.value_or("");
      s.Betriebe->UpdateLetterheadPdf(betriebID, "", nurHintergrund ? "background_only" : "letterhead");
      // The file goes last. If the update throws, this line is not reached and the stored path
      // still leads to an existing file.
      uploadEntfernen(s, alt);
    });
  } else if (const auto* f = r.formFile("pdf_letterhead_pdf"); f && !f->filename.empty()) {
    schritt("Briefpapier-Upload fehlgeschlagen: ",
            [&] { storeBetriebLetterheadPdfUpload(s, betriebID, *f, nurHintergrund); });
  }
  if (pf.count("pdf_margin_bottom_extra_mm")) {
    schritt("", [&] {
      // The three measures are parsed inside the step, so a value that cannot be read costs this
      // section only and the later ones still run.
      s.Betriebe->UpdatePdfBriefpapierOptionen(
          betriebID, !feld("pdf_letterhead_hide_sender_line").empty(), !feld("pdf_letterhead_hide_footer").empty(),
          !feld("pdf_followup_hide_footer").empty(),
          betriebMillimeter(feld("pdf_margin_bottom_extra_mm"), "pdf_margin_bottom_extra_mm"),
          betriebMillimeter(feld("pdf_followup_top_reduce_mm"), "pdf_followup_top_reduce_mm"),
          betriebMillimeter(feld("pdf_followup_bottom_reduce_mm"), "pdf_followup_bottom_reduce_mm"));
    });
  }
  // Follow-page letterhead (pages 2 on).
  if (!feld("pdf_letterhead_followup_delete").empty()) {
    schritt("", [&] { deleteFolgeseitenBriefpapier(s, betriebID); });
  } else if (const auto* f = r.formFile("pdf_letterhead_followup_pdf"); f && !f->filename.empty()) {
    schritt("Folgeseiten-Briefpapier: ", [&] { storeFolgeseitenBriefpapier(s, betriebID, *f); });
  }

  // Fonts per role: the standard face (a form without the choice returns
  // the role to the default face), then the regular and the bold upload;
  // the regular one first, so that both may come in one request.
  for (const auto& rolle : betriebe::ListPdfFonts(s.UploadsDir, betriebID)) {
    // All field names of a role grow from this base. Role "all" reads "pdf_font_all_standard" for
    // the face, "pdf_font_all" and "pdf_font_all_bold" for uploads, and the same two names with
    // "_delete" for removal.
    const std::string basis = "pdf_font_" + rolle.Role;
    const std::string wahl = feld(basis + "_standard");
    // The posted face is passed on only if it equals a key in PdfCoreFonts, so no other text
    // reaches the font storage.
    bool bekannt = false;
    for (const auto& o : betriebe::PdfCoreFonts) bekannt = bekannt || o.Key == wahl;
    if (bekannt)
      schritt("Standard-Schrift (" + rolle.Label + ") konnte nicht gespeichert werden: ",
              [&] { betriebe::SetPdfCoreFont(s.UploadsDir, betriebID, rolle.Role, wahl); });
    for (bool fett : {false, true}) {
      const std::string name = basis + (fett ? "_bold" : "");
      const std::string label = rolle.Label + (fett ? ", Fett" : "");
      if (!feld(name + "_delete").empty()) {
        schritt("Schrift (" + label + ") konnte nicht entfernt werden: ",
                [&] { betriebe::DeletePdfFont(s.UploadsDir, betriebID, rolle.Role, fett); });
      } else if (const auto* f = r.formFile(name); f && !f->filename.empty()) {
        schritt("Schrift (" + label + "): ", [&] {
          // Reading the upload belongs to the step: if it throws, the warning names this font and
          // the loop goes on with the next one.
          std::string bytes = readMultipartFile(*f, kSchriftGrenze);
          betriebe::StorePdfFont(s.UploadsDir, betriebID, rolle.Role, fett, f->filename, bytes);
        });
      }
    }
  }
  return warn;
}

// Tries its sources from most to least specific: the account already chosen, a known account
// number, a telling name, the first expense account. With no candidate it returns id 0 and an
// empty label.
std::pair<int64_t, std::string> aufwandskontoVorschlag(Server& s, int64_t currentID, int64_t betriebID) {
  auto kand = kontenFuerBetrieb(s, "expense", betriebID);
  if (currentID > 0) {
    for (const auto& k : kand)
      if (k.ID == currentID) return {k.ID, k.Label};
    // A chosen account that is no longer among the candidates, for instance because it was
    // blocked, is kept with its id. Only the label is empty, so no other account silently takes
    // its place.
    return {currentID, ""};
  }
  // The number must match exactly. The list is ordered by account number, so 3400 is found first
  // when both exist.
  for (const auto& k : kand)
    if (k.AccountNumber == "3400" || k.AccountNumber == "5400") return {k.ID, k.Label};
  // Compares in lower case and anywhere in the name, so a longer name containing the word matches
  // as well.
  for (const auto& k : kand)
    if (toLower(k.Name).find("wareneingang") != std::string::npos) return {k.ID, k.Label};
  if (!kand.empty()) return {kand.front().ID, kand.front().Label};
  return {0, ""};
}

// The options carry a role as key and show the rate only in the label. 19 and 7 are the fallbacks
// handed to ResolveRate for the first two roles.
tmpl::Value betriebVatRoleOptions(Server& s, int64_t betriebID) {
  const std::string heute = uhr::heuteISO();
  const double standard = s.VatRates->ResolveRate(betriebID, "standard", heute, 19);
  const double ermaessigt = s.VatRates->ResolveRate(betriebID, "reduced", heute, 7);
  tmpl::List l;
  l.push_back(tmpl::Map{{"Key", std::string("standard")}, {"Label", "Regelsatz (" + trimRateLabel(standard) + ")"}});
  // Rates are floating-point numbers, so equality is tested with a small tolerance. At 19 and 7
  // the difference is 12 and the option appears; when both are 19 it is left out.
  if (std::abs(ermaessigt - standard) > 0.004)
    l.push_back(tmpl::Map{{"Key", std::string("reduced")}, {"Label", "Ermäßigter Satz (" + trimRateLabel(ermaessigt) + ")"}});
  l.push_back(tmpl::Map{{"Key", std::string("free")}, {"Label", std::string("steuerfrei / ohne USt (0 %)")}});
  return l;
}

// An id of 0 means a business not stored yet. Data that hangs on a stored business is then empty
// or absent, while the account lists are still read so that the form can be filled in.
tmpl::Map betriebFormExtras(Server& s, int64_t betriebID, const std::string& tab, const std::string& pdfTab,
                            int64_t openPremise) {
  tmpl::Map m;
  m["ActiveTab"] = tab;
  m["PdfSubTab"] = pdfTab;
  std::vector<betriebe::BetriebHourlyRate> saetze;
  std::vector<betriebe::BetriebTravelCost> anfahrt;
  if (betriebID > 0) {
    // read or fail: a form without the stored rows would save them away
    betriebe::BetriebDefaultPriceRepository preise(s.DB);
    saetze = preise.HourlyRates(betriebID);
    anfahrt = preise.TravelCosts(betriebID);
  }
  // Set for a new business too, as empty lists, so the template finds both entries in either case.
  m["StdHourlyRates"] = tmpl::toValue(saetze);
  m["StdTravelCosts"] = tmpl::toValue(anfahrt);
  m["ReceivableAccounts"] = tmpl::toValue(kontenFuerBetrieb(s, "asset", betriebID));
  m["PayableAccounts"] = tmpl::toValue(kontenFuerBetrieb(s, "liability", betriebID));
  // Payments and instalments go to money accounts only, the bank ledger
  // account first choice.
  auto zahlungskonten = betriebePaymentAccountOptions(s.DB, betriebID);
  auto liquide = accountsForBetriebForm(s.DB, mainDbLiquidityAccounts(s.DB), betriebID);
  // Costs paid from private money: the first private-deposit account, offered
  // beside the money accounts.
  auto privat = alsOptionen(betriebe::ErstesKontoMitSchluessel(s.DB, "private_deposit"));
  auto vorsteuer = accountsForBetriebForm(s.DB, mainDbInputVatAccounts(s.DB), betriebID);
  auto umsatzsteuer = accountsForBetriebForm(s.DB, mainDbOutputVatAccounts(s.DB), betriebID);
  auto erloese = kontenFuerBetrieb(s, "revenue", betriebID);
  auto aufwand = kontenFuerBetrieb(s, "expense", betriebID);
  auto alle = kontenFuerBetrieb(s, "", betriebID);
  {
    // The pickers of the page read their lists from one script value; the
    // premise and contract bookings take the money accounts and, as paid
    // privately, the private-deposit account.
    auto buchung = liquide;
    // Added to a copy: liquide itself goes to the page separately below and must stay free of the
    // private-deposit account.
    buchung.insert(buchung.end(), privat.begin(), privat.end());
    m["KontenJSON"] = tmpl::toValue(tmpl::JS{kontenListenJSON({{"alle", alle},
                                                                {"erloese", erloese},
                                                                {"aufwand", aufwand},
                                                                {"ust", umsatzsteuer},
                                                                {"vst", vorsteuer},
                                                                {"zahlung", zahlungskonten},
                                                                {"buchung", std::move(buchung)}})});
  }
  m["PaymentAccounts"] = tmpl::toValue(zahlungskonten);
  m["LiquidityAccounts"] = tmpl::toValue(liquide);
  m["PrivateDepositAccounts"] = tmpl::toValue(privat);
  // 0 tells the page that there is no bank ledger account to preselect yet.
  m["DefaultPaymentAccountID"] = betriebID > 0 ? betriebBankSachkonto(s.DB, betriebID) : int64_t(0);
  m["InputVatAccounts"] = tmpl::toValue(vorsteuer);
  m["OutputVatAccounts"] = tmpl::toValue(umsatzsteuer);
  {
    auto zeilen = betriebRevenueRateRows(s.DB, betriebID);
    // The standard tax accounts are those of the first row with a rate above zero, so the order of
    // the rows decides. With rows 0, 19 and 7 the accounts of 19 are taken; with no positive rate
    // both stay 0.
    int64_t stdAus = 0, stdEin = 0;
    for (const auto& z : zeilen)
      if (z.Rate > 0) {
        stdAus = z.OutputID;
        stdEin = z.InputID;
        break;
      }
    m["RevenueRates"] = tmpl::toValue(zeilen);
    m["StdOutputVatAccountID"] = stdAus;
    m["StdInputVatAccountID"] = stdEin;
  }
  m["RevenueAccounts"] = tmpl::toValue(erloese);
  m["ExpenseAccounts"] = tmpl::toValue(aufwand);
  m["AlleKonten"] = tmpl::toValue(alle);
  {
    auto schriften = betriebe::ListPdfFonts(s.UploadsDir, betriebID);
    // The role "all" counts as set through either an uploaded file or a chosen standard face.
    bool alleGesetzt = false;
    for (const auto& f : schriften)
      if (f.Role == "all" && (!f.FileName.empty() || !f.CoreFont.empty())) alleGesetzt = true;
    m["PdfFontAllSet"] = alleGesetzt;
    m["PdfFonts"] = tmpl::toValue(schriften);
  }
  m["VatRoleOptions"] = betriebVatRoleOptions(s, betriebID);
  m["PdfCoreFonts"] = tmpl::toValue(betriebe::PdfCoreFonts);
  m["EuerAccounts"] = tmpl::toValue(betriebID > 0 ? euerMappableAccounts(s, betriebID) : std::vector<euerAccountRow>{});
  m["EuerCategories"] = tmpl::toValue(euerCategories());
  m["EuerGeltung"] = betriebID > 0 ? euerGeltungsHinweis(s) : std::string();
  // The taxation of the business as it holds today and from which day each
  // earlier one held; a change takes the day it holds from ("gültig ab"),
  // never a day of a period already filed.
  {
    // Read once, so that the date shown and the taxation looked up for it cannot fall on two
    // different days around midnight.
    const std::string heute = uhr::heuteISO();
    m["Heute"] = heute;
    if (betriebID > 0) {
      const auto verlauf = s.Betriebe->Besteuerungsverlauf(betriebID);
      m["Versteuerung"] = finance::VersteuerungAm(s.DB, betriebID, heute);
      tmpl::List zeilen;
      // The first day of year 1 marks a period without a known start. The page gets an empty text
      // for it instead of that date.
      for (const auto& z : verlauf)
        zeilen.push_back(tmpl::Map{{"Ab", z.Ab == "0001-01-01" ? std::string() : z.Ab},
                                   {"Steuerart", z.Steuerart},
                                   {"Versteuerung", z.Versteuerung}});
      m["Besteuerungsverlauf"] = std::move(zeilen);
      const std::string gemeldet = s.Betriebe->LetzterGemeldeterTag(betriebID);
      m["LetzterGemeldet"] = gemeldet;
      // Only a full "YYYY-MM-DD" text is taken apart. Otherwise the entry for the earliest
      // possible change is not set at all, and the page has no lower limit from here.
      if (gemeldet.size() == 10) {
        using namespace std::chrono;
        const year_month_day tag{year(std::stoi(gemeldet.substr(0, 4))) / month(unsigned(std::stoi(gemeldet.substr(5, 2)))) /
                                 day(unsigned(std::stoi(gemeldet.substr(8, 2))))};
        // Adding the day on sys_days carries over month and year ends and knows leap years:
        // 2024-12-31 leads to 2025-01-01, 2024-02-28 to 2024-02-29.
        const year_month_day danach{sys_days(tag) + days(1)};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(danach.year()), unsigned(danach.month()),
                      unsigned(danach.day()));
        m["FruehestesAb"] = std::string(buf);
      }
    } else {
      // A new business starts from the general setting. Any stored value other than "ist" is
      // treated as "soll".
      m["Versteuerung"] = settings::Get(s.DB, "vat_taxation_type", "soll") == "ist" ? "ist" : "soll";
    }
  }
  // Merged last, so an entry of the same name from this call replaces one set above. Keep that in
  // mind when adding keys to either side.
  if (betriebID > 0)
    for (auto& [k, v] : fahrzeugRaumVertragDaten(s, betriebID, openPremise)) m[k] = std::move(v);
  return m;
}

}  // namespace kh::web
