// Letterhead and PDF settings of a business.
#include "betriebe/stamm/betrieb.h"
#include "db/kept.h"
#include "betriebe/stamm/pdf_brief.h"
#include "common/error.h"
#include "common/strings.h"
#include "settings/settings.h"

namespace kh::betriebe {

// Clears only the path. The stored logo width and height stay in the row until UpdateLogo or
// UpdatePdfLogoLayout overwrites them.
void Repository::LogoEntfernen(int64_t id) const {
  DB.exec("UPDATE `betriebe` SET `logo_path` = NULL WHERE `id` = ?", {id});
}

// Writes the numbers and the mode exactly as passed: the default width of UpdateLogo and the mode
// check of UpdateLetterheadPdf are not applied here, so the caller hands in final values. All six
// columns are set on every call; to change only the two print flags, use UpdatePdfOutputOptions.
void Repository::UpdatePdfLogoLayout(int64_t id, double widthMM, double heightMM, bool letterheadAllPages,
                                     bool duplex, bool headerFirstPageOnly, const std::string& mode) const {
  DB.exec(
      "UPDATE `betriebe` SET `pdf_logo_width_mm` = ?, `pdf_logo_height_mm` = ?, `pdf_letterhead_all_pages` = ?, "
      "`pdf_duplex_print` = ?, `pdf_header_first_page_only` = ?, `pdf_layout_mode` = ? WHERE `id` = ?",
      {widthMM, heightMM, int64_t(letterheadAllPages), int64_t(duplex), int64_t(headerFirstPageOnly), mode, id});
}

namespace {

// Blank text becomes nullopt and so ends up as NULL in the column, which marks the text as not
// set. "  Angebot " is kept as "Angebot", and "   " becomes nullopt.
std::optional<std::string> layoutText(const std::string& s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  return t;
}
// A size outside 0 to 72 is dropped to 0, not clamped to the nearest limit: 72 stays 72, while 73
// and -1 both become 0.
int64_t layoutSize(int64_t v) { return (v >= 0 && v <= 72) ? v : 0; }

}  // namespace

// Replaces all layout texts and sizes of this object in memory, without touching the database. A
// field left blank in the input clears the earlier value rather than keeping it, so the input has
// to carry the complete set.
void Betrieb::AnwendenPdfLayoutTexte(const PdfLayoutTextInput& in) {
  PdfHeaderText = layoutText(in.HeaderText);
  PdfHeaderLeft = layoutText(in.HeaderLeft);
  PdfHeaderRight = layoutText(in.HeaderRight);
  PdfFooterLeft = layoutText(in.FooterLeft);
  PdfFooterCenter = layoutText(in.FooterCenter);
  PdfFooterRight = layoutText(in.FooterRight);
  PdfHeaderTextSize = layoutSize(in.HeaderTextSize);
  PdfHeaderLeftSize = layoutSize(in.HeaderLeftSize);
  PdfHeaderRightSize = layoutSize(in.HeaderRightSize);
  PdfFooterSize = layoutSize(in.FooterSize);
  PdfSenderBlock = layoutText(in.SenderBlock);
  PdfShowRecipientAddress = in.ShowRecipientAddress;
  PdfInvoiceText = layoutText(in.InvoiceText);
  PdfOfferText = layoutText(in.OfferText);
  PdfDeliveryNoteText = layoutText(in.DeliveryNoteText);
  PdfClosingOffer = layoutText(in.ClosingOffer);
  PdfClosingDeliveryNote = layoutText(in.ClosingDeliveryNote);
  PdfClosingCreditNote = layoutText(in.ClosingCreditNote);
  PdfSelfBillingText = layoutText(in.SelfBillingText);
}

// An empty path is stored as NULL, the same state LogoEntfernen leaves. A width of 0 or less
// becomes 28 mm, while the height is stored as given: width 0 with height 0 is saved as 28 and 0.
void Repository::UpdateLogo(int64_t id, const std::string& path, double widthMM, double heightMM) const {
  db::Value p = path.empty() ? db::Value(db::Null{}) : db::Value(path);
  try {
    DB.exec("UPDATE `betriebe` SET `logo_path` = ?, `pdf_logo_width_mm` = ?, `pdf_logo_height_mm` = ? WHERE `id` = ?",
            {p, widthMM <= 0 ? 28.0 : widthMM, heightMM, id});
  } catch (const std::exception&) {
    rethrowWrapped("Logo konnte nicht gespeichert werden");
  }
}

// Saves the whole set of layout texts at once. The input is first normalised on a temporary
// Betrieb, and only the fields AnwendenPdfLayoutTexte fills are read from it, so a new text needs
// a line there as well as a column and a value here.
void Repository::UpdatePdfLayoutTexts(int64_t id, const PdfLayoutTextInput& in) const {
  Betrieb n;  // the normalised values, through the same rules as the preview
  n.AnwendenPdfLayoutTexte(in);
  try {
    // The values are bound by position. The header sizes come before the footer texts here, unlike
    // in AnwendenPdfLayoutTexte, so keep the value list in the order of the columns, with the id
    // last.
    DB.exec(
        "UPDATE `betriebe` SET `pdf_header_text` = ?, `pdf_header_left` = ?, `pdf_header_right` = ?, "
        "`pdf_header_text_size` = ?, `pdf_header_left_size` = ?, `pdf_header_right_size` = ?, "
        "`pdf_footer_left` = ?, `pdf_footer_center` = ?, `pdf_footer_right` = ?, `pdf_footer_size` = ?, "
        "`pdf_sender_block` = ?, `pdf_show_recipient_address` = ?, `pdf_invoice_text` = ?, `pdf_offer_text` = ?, "
        "`pdf_delivery_note_text` = ?, `pdf_closing_offer` = ?, `pdf_closing_delivery_note` = ?, "
        "`pdf_closing_credit_note` = ?, `pdf_self_billing_text` = ? WHERE `id` = ?",
        {n.PdfHeaderText, n.PdfHeaderLeft, n.PdfHeaderRight, n.PdfHeaderTextSize, n.PdfHeaderLeftSize,
         n.PdfHeaderRightSize, n.PdfFooterLeft, n.PdfFooterCenter, n.PdfFooterRight, n.PdfFooterSize,
         n.PdfSenderBlock, n.PdfShowRecipientAddress ? 1 : 0, n.PdfInvoiceText, n.PdfOfferText,
         n.PdfDeliveryNoteText, n.PdfClosingOffer, n.PdfClosingDeliveryNote, n.PdfClosingCreditNote,
         n.PdfSelfBillingText, id});
  } catch (const std::exception&) {
    rethrowWrapped("PDF-Layout-Texte konnten nicht gespeichert werden");
  }
}

// Changes just these two flags. The logo size and the layout mode, which UpdatePdfLogoLayout would
// overwrite too, stay as they are.
void Repository::UpdatePdfOutputOptions(int64_t id, bool duplex, bool headerFirstPageOnly) const {
  try {
    DB.exec("UPDATE `betriebe` SET `pdf_duplex_print` = ?, `pdf_header_first_page_only` = ? WHERE `id` = ?",
            {duplex ? 1 : 0, headerFirstPageOnly ? 1 : 0, id});
  } catch (const std::exception&) {
    rethrowWrapped("PDF-Ausgabe-Einstellungen konnten nicht gespeichert werden");
  }
}

// Path and mode are written together, so clearing the letterhead with an empty path still sets the
// mode. Anything but the two known modes, the empty string included, is stored as "letterhead".
void Repository::UpdateLetterheadPdf(int64_t id, const std::string& path, const std::string& mode) const {
  db::Value p = path.empty() ? db::Value(db::Null{}) : db::Value(path);
  const std::string m = (mode == "letterhead" || mode == "background_only") ? mode : "letterhead";
  try {
    DB.exec("UPDATE `betriebe` SET `pdf_letterhead_pdf_path` = ?, `pdf_layout_mode` = ? WHERE `id` = ?", {p, m, id});
  } catch (const std::exception&) {
    rethrowWrapped("PDF-Briefpapier konnte nicht gespeichert werden");
  }
}

namespace {

// The three placeholders are filled by globaleKopftexteSchluessel. A further key needs a
// placeholder here, an entry there and a branch of its own in globaleKopftexteAnwenden.
constexpr const char* kGlobaleKopftexte = "SELECT `key`, `value` FROM `settings` WHERE `key` IN (?, ?, ?)";
const db::Params& globaleKopftexteSchluessel() {
  static const db::Params p{"pdf_header_left", "pdf_header_text", "pdf_header_right"};
  return p;
}

// Fills gaps only: a global header text is taken over where the business has none of its own. With
// its own left text "A" and global texts "B" for left and right, the business keeps "A" on the
// left and gets "B" on the right.
void globaleKopftexteAnwenden(const db::Rows& rows, Betrieb* b) {
  for (const auto& row : rows) {
    std::string key, value;
    try {
      key = row.get<std::string>(0);
      value = row.get<std::string>(1);
    } catch (const std::exception&) {
      // a header text without key or value sets nothing
      continue;
    }
    // The last branch takes every key that is not one of the first two. That is right only because
    // the query asks for exactly these three keys.
    std::optional<std::string>* field = key == "pdf_header_left"   ? &b->PdfHeaderLeft
                                        : key == "pdf_header_text" ? &b->PdfHeaderText
                                                                   : &b->PdfHeaderRight;
    // Trimming serves the test for blankness only; the value is taken over with its spaces.
    if (trim(value).empty()) continue;
    if (*field && !trim(**field).empty()) continue;
    *field = value;
  }
}

}  // namespace

// Follows the same rule as globaleKopftexteAnwenden, but asks the settings key by key. It changes
// only the object passed in, so the global texts are not saved to the business; a null pointer is
// ignored.
void ApplyGlobalPdfLayout(const db::DB& db, Betrieb* b) {
  if (!b) return;
  // From the kept settings (every PDF asks; an unreadable one counts as unset).
  for (auto [key, field] : {std::pair{"pdf_header_left", &b->PdfHeaderLeft}, std::pair{"pdf_header_text", &b->PdfHeaderText},
                            std::pair{"pdf_header_right", &b->PdfHeaderRight}}) {
    // The default "" makes a missing setting look like a blank one, and the next line skips both.
    const std::string value = settings::Get(db, key, "");
    if (trim(value).empty() || (*field && !trim(**field).empty())) continue;
    *field = value;
  }
}

// For callers already inside a transaction. It fetches the three texts with one statement instead
// of three lookups.
void ApplyGlobalPdfLayout(db::Session& tx, Betrieb* b) {
  if (!b) return;
  // kept with the settings, read through the transaction when missing
  globaleKopftexteAnwenden(db::behalteneZeilen(tx, daten::kEinstellungen, kGlobaleKopftexte, globaleKopftexteSchluessel()), b);
}

}  // namespace kh::betriebe

namespace kh::betriebe {

// Sets the options in memory only. The three margins pass through PdfRandWert with 100, 40 and 20
// as their second argument. Three bools and three doubles follow each other, so the compiler does
// not notice swapped arguments.
void Betrieb::AnwendenPdfBriefpapierOptionen(bool hideSenderLine, bool hideFooter, bool followupHideFooter,
                                             double bottomExtraMM, double followupTopReduceMM,
                                             double followupBottomReduceMM) {
  PdfLetterheadHideSenderLine = hideSenderLine;
  PdfLetterheadHideFooter = hideFooter;
  PdfFollowupHideFooter = followupHideFooter;
  PdfMarginBottomExtraMM = PdfRandWert(bottomExtraMM, 100);
  PdfFollowupTopReduceMM = PdfRandWert(followupTopReduceMM, 40);
  PdfFollowupBottomReduceMM = PdfRandWert(followupBottomReduceMM, 20);
}

// Sets only the path for the following pages and leaves the first page's letterhead and the layout
// mode alone. An empty path is stored as NULL.
void Repository::UpdateFolgeseitenBriefpapier(int64_t id, const std::string& path) const {
  db::Value p = path.empty() ? db::Value(db::Null{}) : db::Value(path);
  try {
    DB.exec("UPDATE `betriebe` SET `pdf_letterhead_followup_pdf_path` = ? WHERE `id` = ?", {p, id});
  } catch (const std::exception&) {
    rethrowWrapped("Folgeseiten-Briefpapier konnte nicht gespeichert werden");
  }
}

// Takes the same detour as UpdatePdfLayoutTexts: the temporary Betrieb applies the margin rules,
// so what is stored matches what AnwendenPdfBriefpapierOptionen sets on an object in memory.
void Repository::UpdatePdfBriefpapierOptionen(int64_t id, bool hideSenderLine, bool hideFooter,
                                              bool followupHideFooter, double bottomExtraMM,
                                              double followupTopReduceMM, double followupBottomReduceMM) const {
  Betrieb n;
  n.AnwendenPdfBriefpapierOptionen(hideSenderLine, hideFooter, followupHideFooter, bottomExtraMM, followupTopReduceMM,
                                   followupBottomReduceMM);
  try {
    DB.exec(
        "UPDATE `betriebe` SET `pdf_letterhead_hide_sender_line` = ?, `pdf_letterhead_hide_footer` = ?, "
        "`pdf_followup_hide_footer` = ?, `pdf_margin_bottom_extra_mm` = ?, `pdf_followup_top_reduce_mm` = ?, "
        "`pdf_followup_bottom_reduce_mm` = ? WHERE `id` = ?",
        {n.PdfLetterheadHideSenderLine ? 1 : 0, n.PdfLetterheadHideFooter ? 1 : 0, n.PdfFollowupHideFooter ? 1 : 0,
         n.PdfMarginBottomExtraMM, n.PdfFollowupTopReduceMM, n.PdfFollowupBottomReduceMM, id});
  } catch (const std::exception&) {
    rethrowWrapped("Briefpapier-Einstellungen konnten nicht gespeichert werden");
  }
}

}  // namespace kh::betriebe
