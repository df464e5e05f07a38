/*
 * Builds the column list of the `betriebe` table, turns its rows into records and answers the
 * basic reads: a list, one business by id, the first active one. Column list and row scan are tied
 * together by position alone, so a change to one needs the same change at the same place in the
 * other. The readers select with that list and pass the row through the scan. A read by id goes
 * through the caller's transaction when there is one, otherwise through a store of finished
 * records shared by all repositories and tied to the version of the business data.
 */
#include "betriebe/stamm/betrieb.h"

#include "db/kept.h"

#include "betriebe/stamm/zugriff.h"
#include "common/error.h"

namespace kh::betriebe {

// Built once and then handed out by reference. COALESCE stands at columns that may be NULL while
// their record field is not optional, so the scan gets a value: a NULL
// `pdf_show_recipient_address` reads as 1, thus true, although the field itself starts as false.
// Adjacent literals are joined as they stand, so a line that ends without its comma and space
// would run two columns together.
const std::string& betriebSpalten() {
  static const std::string cols =
      "`id`, `slug`, `name`, `legal_name`, `address_line1`, `address_line2`, `postal_code`, `city`, `country`, "
      "`email`, `phone`, `contact_name`, `website`, `tax_number`, `vat_id`, `tax_scheme`, `bank_name`, "
      "`bank_account_holder`, `bank_iban`, `bank_bic`, `invoice_prefix`, `invoice_digits`, `offer_prefix`, "
      "`credit_note_prefix`, COALESCE(`self_billing_prefix`,'AG'), `delivery_note_prefix`, "
      "COALESCE(`order_confirm_prefix`,'AB'), `customer_prefix`, `invoice_footer`, `terms_of_payment`, "
      "`default_due_days`, COALESCE(`default_skonto_days`,0), COALESCE(`default_skonto_pct`,0), "
      "`main_db_revenue_account_id`, `main_db_bank_account_id`, `main_db_receivable_account_id`, "
      "`main_db_bank_chart_account_id`, `main_db_expense_account_id`, `main_db_payable_account_id`, "
      "`main_db_input_vat_account_id`, `main_db_output_vat_account_id`, `main_db_cost_center_id`, `is_active`, "
      "`dunning_days_level1`, `dunning_days_level2`, `dunning_days_level3`, `dunning_fee_level1`, "
      "`dunning_fee_level2`, `dunning_fee_level3`, `dunning_interest_pct`, `dunning_interest_pct_b2b`, "
      "`dunning_interest_statutory`, `dunning_number_prefix`, `leitweg_id`, `logo_path`, `pdf_logo_width_mm`, "
      "`pdf_logo_height_mm`, `pdf_letterhead_all_pages`, `pdf_layout_mode`, `pdf_letterhead_pdf_path`, "
      "`pdf_duplex_print`, `pdf_header_first_page_only`, `pdf_header_text`, `pdf_header_left`, "
      "`pdf_header_right`, COALESCE(`pdf_header_text_size`,0), COALESCE(`pdf_header_left_size`,0), "
      "COALESCE(`pdf_header_right_size`,0), `pdf_footer_left`, `pdf_footer_center`, `pdf_footer_right`, "
      "COALESCE(`pdf_footer_size`,0), `pdf_sender_block`, COALESCE(`pdf_show_recipient_address`,1), "
      "`pdf_invoice_text`, `pdf_offer_text`, `pdf_delivery_note_text`, `pdf_closing_offer`, "
      "`pdf_closing_delivery_note`, `pdf_closing_credit_note`, COALESCE(`datev_consultant_number`,0), "
      "COALESCE(`datev_client_number`,0), COALESCE(`datev_account_length`,0), `electronic_address`, "
      "`electronic_address_scheme`, `display_code`, `display_color`, COALESCE(`gaeb_enabled`,0), "
      "COALESCE(`gaeb_version`,'3.3'), COALESCE(`paypal_link_enabled`,0), `pdf_letterhead_followup_pdf_path`, "
      "COALESCE(`pdf_letterhead_hide_sender_line`,0), COALESCE(`pdf_letterhead_hide_footer`,0), "
      "COALESCE(`pdf_margin_bottom_extra_mm`,0), COALESCE(`pdf_followup_top_reduce_mm`,0), "
      "COALESCE(`pdf_followup_bottom_reduce_mm`,0), COALESCE(`pdf_followup_hide_footer`,0), "
      "`pdf_self_billing_text`";
  return cols;
}

namespace {

// Reads the columns one after the other in the order of the column list.
struct Leser {
  // Borrowed, not copied: the row must live as long as the reader.
  const db::Row& row;
  // Each method reads at this index and then moves it on, so the order of the calls decides which
  // column a value comes from.
  size_t i = 0;
  std::string text() { return row.get<std::string>(i++); }
  std::optional<std::string> optText() { return row.opt<std::string>(i++); }
  int64_t num() { return row.get<int64_t>(i++); }
  std::optional<int64_t> optNum() { return row.opt<int64_t>(i++); }
  double dec() { return row.get<double>(i++); }
  bool flag() { return row.get<int64_t>(i++) != 0; }
};

}  // namespace

// The statements below must stay in the order of betriebSpalten(), which is not the order of the
// fields in the struct. Counting from 0, `invoice_digits` is column 21, and the 22nd read fetches
// it; a column added before it without a read here would shift every later field by one. Nullable
// columns without COALESCE use the optional readers, which keep NULL apart from an empty text or
// 0.
Betrieb scanBetrieb(const db::Row& row) {
  Betrieb b;
  Leser r{row};
  b.ID = r.num();
  b.Slug = r.text();
  b.Name = r.text();
  b.LegalName = r.optText();
  b.AddressLine1 = r.optText();
  b.AddressLine2 = r.optText();
  b.PostalCode = r.optText();
  b.City = r.optText();
  b.Country = r.text();
  b.Email = r.optText();
  b.Phone = r.optText();
  b.ContactName = r.optText();
  b.Website = r.optText();
  b.TaxNumber = r.optText();
  b.VatID = r.optText();
  b.TaxScheme = r.text();
  b.BankName = r.optText();
  b.BankAccountHolder = r.optText();
  b.BankIBAN = r.optText();
  b.BankBIC = r.optText();
  b.InvoicePrefix = r.text();
  b.InvoiceDigits = r.num();
  b.OfferPrefix = r.text();
  b.CreditNotePrefix = r.text();
  b.SelfBillingPrefix = r.text();
  b.DeliveryNotePrefix = r.text();
  b.OrderConfirmPrefix = r.text();
  b.CustomerPrefix = r.text();
  b.InvoiceFooter = r.optText();
  b.TermsOfPayment = r.text();
  b.DefaultDueDays = r.num();
  b.DefaultSkontoDays = r.num();
  b.DefaultSkontoPct = r.dec();
  // These nine ids share one type, so two swapped lines would still compile and run but mix up the
  // accounts. The receivable account comes before the bank chart account here, the other way round
  // than in the struct and in the column list used for writing.
  b.MainDBRevenueAccountID = r.optNum();
  b.MainDBBankAccountID = r.optNum();
  b.MainDBReceivableAccountID = r.optNum();
  b.MainDBBankChartAccountID = r.optNum();
  b.MainDBExpenseAccountID = r.optNum();
  b.MainDBPayableAccountID = r.optNum();
  b.MainDBInputVatAccountID = r.optNum();
  b.MainDBOutputVatAccountID = r.optNum();
  b.MainDBCostCenterID = r.optNum();
  b.IsActive = r.flag();
  b.DunningDaysLevel1 = r.num();
  b.DunningDaysLevel2 = r.num();
  b.DunningDaysLevel3 = r.num();
  b.DunningFeeLevel1 = r.dec();
  b.DunningFeeLevel2 = r.dec();
  b.DunningFeeLevel3 = r.dec();
  b.DunningInterestPct = r.dec();
  b.DunningInterestPctB2B = r.dec();
  // Read directly as bool instead of through flag(), but with the reader's index, so that the
  // following columns stay in step.
  b.DunningInterestStatutory = row.get<bool>(r.i++);
  b.DunningNumberPrefix = r.text();
  b.LeitwegID = r.optText();
  b.LogoPath = r.optText();
  b.LogoWidthMM = r.dec();
  b.LogoHeightMM = r.dec();
  b.LetterheadAllPages = r.flag();
  b.PdfLayoutMode = r.text();
  b.PdfLetterheadPdfPath = r.optText();
  b.PdfDuplexPrint = r.flag();
  b.PdfHeaderFirstPageOnly = r.flag();
  b.PdfHeaderText = r.optText();
  b.PdfHeaderLeft = r.optText();
  b.PdfHeaderRight = r.optText();
  b.PdfHeaderTextSize = r.num();
  b.PdfHeaderLeftSize = r.num();
  b.PdfHeaderRightSize = r.num();
  b.PdfFooterLeft = r.optText();
  b.PdfFooterCenter = r.optText();
  b.PdfFooterRight = r.optText();
  b.PdfFooterSize = r.num();
  b.PdfSenderBlock = r.optText();
  b.PdfShowRecipientAddress = r.flag();
  b.PdfInvoiceText = r.optText();
  b.PdfOfferText = r.optText();
  b.PdfDeliveryNoteText = r.optText();
  b.PdfClosingOffer = r.optText();
  b.PdfClosingDeliveryNote = r.optText();
  b.PdfClosingCreditNote = r.optText();
  b.DatevConsultantNumber = r.num();
  b.DatevClientNumber = r.num();
  b.DatevAccountLength = r.num();
  b.ElectronicAddress = r.optText();
  b.ElectronicAddressScheme = r.optText();
  b.DisplayCode = r.optText();
  b.DisplayColor = r.optText();
  b.GaebEnabled = r.flag();
  b.GaebVersion = r.text();
  b.PaypalLinkEnabled = r.flag();
  b.PdfLetterheadFollowupPdfPath = r.optText();
  b.PdfLetterheadHideSenderLine = r.flag();
  b.PdfLetterheadHideFooter = r.flag();
  b.PdfMarginBottomExtraMM = r.dec();
  b.PdfFollowupTopReduceMM = r.dec();
  b.PdfFollowupBottomReduceMM = r.dec();
  b.PdfFollowupHideFooter = r.flag();
  b.PdfSelfBillingText = r.optText();
  return b;
}

// Without a given restriction the list goes through the same query with a release for all
// businesses.
std::vector<Betrieb> Repository::List(bool onlyActive) const { return List(onlyActive, BetriebFreigabe::Alle()); }

// The release supplies the first condition after WHERE, so its text must be a complete condition
// even when nothing is restricted; the active filter is then simply added with AND. Nothing is put
// into `params`, so that condition has to carry its values in its own text.
std::vector<Betrieb> Repository::List(bool onlyActive, const BetriebFreigabe& allowed) const {
  db::Params params;
  std::string sql = "SELECT " + betriebSpalten() + " FROM `betriebe` WHERE " + allowed.sql("`id`");
  if (onlyActive) sql += " AND `is_active` = 1";
  sql += " ORDER BY `name`";
  // Declared outside the try block because only the query gets the German message; a failure while
  // scanning a row passes on as it is.
  db::Rows rows;
  try {
    rows = DB.query(sql, params);
  } catch (const std::exception&) {
    rethrowWrapped("Betriebe laden fehlgeschlagen");
  }
  std::vector<Betrieb> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(scanBetrieb(row));
  return out;
}

// Both ways use the same statement and scan, so a record has the same form inside and outside a
// transaction.
Betrieb Repository::Get(int64_t id) const {
  const std::string sql = "SELECT " + betriebSpalten() + " FROM `betriebe` WHERE `id` = ?";
  if (Tx) {
    // Inside a transaction the same rows are kept, read through it when
    // missing (a finalisation, a payment).
    const db::Rows r = db::behalteneZeilen(*Tx, daten::kBetriebe, sql, {id});
    // Thrown by hand, since an empty result is no failure of the query; callers thus get the same
    // exception type as from FirstActive.
    if (r.empty()) throw db::NoRows();
    return scanBetrieb(r.front());
  }
  // Read on nearly every page: kept while no business changed. Taken before
  // the read, so that a change meanwhile makes the value stale, never wrong.
  static db::Kept<std::pair<uint64_t, int64_t>, Betrieb> gemerkt(256);
  const auto v = DB.version(daten::kBetriebe);
  return gemerkt.get(v, {v ? v->source : 0, id}, [&] { return scanBetrieb(DB.queryRow(sql, {id})); });
}

// With several active businesses the lowest id wins, so the answer does not depend on names or on
// the order of storage.
Betrieb Repository::FirstActive() const {
  return scanBetrieb(
      DB.queryRow("SELECT " + betriebSpalten() + " FROM `betriebe` WHERE `is_active` = 1 ORDER BY `id` ASC LIMIT 1"));
}

// Any value other than the two named here, "standard" and an empty text included, gives the label
// of regular taxation.
std::string Betrieb::TaxSchemeLabel() const {
  if (TaxScheme == "reverse_charge") return "§13b Reverse Charge";
  if (TaxScheme == "small_business") return "§19 Kleinunternehmer";
  return "Regelbesteuerung";
}

}  // namespace kh::betriebe
