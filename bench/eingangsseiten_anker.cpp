// The anchor of bench/eingangsseiten.sh: the statements one incoming-invoice
// page needs, through the same client library, without HTTP, session,
// template or markup, in a loop on one thread for the given seconds.
//   eingangsseiten_anker sqlite DBFILE | mariadb HOST:PORT:USER:PASSWORD:NAME
//                        SECONDS SEITE QUERY
// SEITE is "liste" (the list with QUERY's q and status: count, page, the
// creditor numbers and booking suggestions of the shown suppliers),
// "suche_like" (the list search with q as it ran before its index: the
// LIKEs alone, count and page), "ansicht" (QUERY's id: the invoice, its positions and VAT rows, the
// account and cost-centre choices), "emails" (the mail log of QUERY's
// betrieb: count, page, attachments), "belege_suche" and "journal_suche"
// (the invoice list of QUERY's betrieb and the journal searched for q as
// they run now, through their indexes) or "belege_like" and "journal_like"
// (the same searches as they ran before the indexes: the LIKEs alone). Prints
// "<pages per second> <rows of one page>"; for the four searches the
// second figure is the number found, so that both forms can be compared.
//   eingangsseiten_anker dateien DIR N
// writes the upload files instead: DIR/xr-K.xml (XRechnung) and
// DIR/zf-K.pdf (ZUGFeRD PDF) for K = 1..N, and DIR/scan-K.pdf around each
// DIR/scan-K.jpg (a greyscale scan, no text layer).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anker_aufruf.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "db/suchindex.h"
#include "finance/kontenlisten.h"
#include "finance/ledger.h"
#include "common/error.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"
#include "httpd/http.h"
#include "web/betriebe/konten_auswahl.h"
#include "web/eingang/incoming.h"

using namespace kh;

namespace {

std::string liste(const std::vector<int64_t>& ids, db::Params& p) {
  std::string s;
  for (int64_t id : ids) {
    s += s.empty() ? "?" : ", ?";
    p.push_back(id);
  }
  return s;
}

// One page holding the greyscale JPEG and nothing else, as a scanner writes it.
std::string scanPDF(const std::string& jpg) {
  const std::string inhalt = "q 595 0 0 432 0 0 cm /Im1 Do Q";
  const std::string teile[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 432] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 "
      "0 R >>",
      "<< /Type /XObject /Subtype /Image /Width 1240 /Height 900 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
      "/DCTDecode /Length " +
          std::to_string(jpg.size()) + " >>\nstream\n" + jpg + "\nendstream",
      "<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> versatz;
  for (size_t i = 0; i < 5; ++i) {
    versatz.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + teile[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t v : versatz) {
    char z[32];
    std::snprintf(z, sizeof z, "%010zu 00000 n \n", v);
    out += z;
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The upload files of the bench (see the head of this file).
int dateienSchreiben(const std::string& dir, int n) {
  for (int k = 1; k <= n; ++k) {
    auto d = erechnung::testbasis::rechnung();
    d.DocumentNumber = "UP-XR-" + std::to_string(k);
    const auto v = erechnung::testbasis::verkaeufer();
    const auto kaeufer = erechnung::testbasis::kaeufer();
    testutil::writeFile(dir + "/xr-" + std::to_string(k) + ".xml", erechnung::GenerateXRechnungUBL(d, v, kaeufer, ""));
    d.DocumentNumber = "UP-ZF-" + std::to_string(k);
    pdfgen::Dokument p;
    p.AddFont("Sans", "", schriften::Datei("LiberationSans", "Regular"));
    p.SetFont("Sans", "", 11);
    p.AddPage();
    p.Cell(0, 6, "Tischlerei Holzwurm GmbH · Werkstattweg 3 · 10115 Berlin", "", 1);
    p.Cell(0, 6, "Rechnung Nr. " + d.DocumentNumber, "", 1);
    pdfa::Angaben a;
    a.Titel = "Rechnung " + d.DocumentNumber;
    testutil::writeFile(dir + "/zf-" + std::to_string(k) + ".pdf",
                        pdfa::PDFA3(p.Output(), erechnung::GenerateXRechnungCII(d, v, kaeufer, ""), {}, a));
    testutil::writeFile(dir + "/scan-" + std::to_string(k) + ".pdf",
                        scanPDF(testutil::readFile(dir + "/scan-" + std::to_string(k) + ".jpg")));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "dateien") return dateienSchreiben(argv[2], std::atoi(argv[3]));
  auto aufruf = ankerAufruf(argc, argv, "/betriebe/incoming");
  if (!aufruf) return 2;
  db::DB& db = aufruf->db;
  const double sekunden = aufruf->sekunden;
  const std::string& seite = aufruf->seite;
  auto wert = [&](const char* k) { return aufruf->wert(k); };
  const int64_t betrieb = std::atoll(wert("betrieb").c_str());
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(db, "");
  auto einmal = [&]() -> size_t {
    if (seite == "ansicht") {
      const auto inv = repo.Get(std::atoll(wert("id").c_str()));
      const auto items = repo.Items(inv.ID);
      repo.Taxes(inv.ID);
      web::eingangAufwandskonten(db);
      web::incomingPaymentAccounts(db, inv.BetriebID);
      finance::KostenstellenZurAuswahl(db, 0);
      return items.size();
    }
    if (seite == "emails") {
      const std::string von =
          " FROM `pop3_fetch_log` pfl JOIN `pop3_accounts` pa ON pa.`id` = pfl.`pop3_account_id` WHERE "
          "pa.`betrieb_id` = ? AND pfl.`eml_path` IS NOT NULL";
      db.queryRow("SELECT COUNT(*)" + von, {betrieb});
      std::vector<int64_t> ids;
      for (const auto& r : db.query("SELECT pfl.`id`, pfl.`pop3_account_id`, pfl.`subject`, pfl.`from_address`, "
                                    "pfl.`email_date`, pfl.`eml_path`, pfl.`eml_sha256`, pfl.`fetched_at`, pa.`name`, "
                                    "pfl.`smime_status`, pfl.`smime_info`, pfl.`status`" +
                                        von +
                                        " ORDER BY COALESCE(pfl.`email_date`, pfl.`fetched_at`) DESC, pfl.`id` DESC "
                                        "LIMIT 50 OFFSET 0",
                                    {betrieb}))
        ids.push_back(r.get<int64_t>(0));
      db::Params p;
      const std::string in = liste(ids, p);
      if (!ids.empty())
        db.query("SELECT pfa.`id`, pfa.`pop3_fetch_log_id`, pfa.`filename`, pfa.`file_path`, "
                 "pfa.`incoming_invoice_id`, pfa.`auto_processed`, pfa.`status`, pfa.`message`, pfa.`created_at`, "
                 "ii.`invoice_number`, ii.`vendor_name`, ii.`status`, ii.`source_format` FROM "
                 "`pop3_fetch_attachments` pfa LEFT JOIN `incoming_invoices` ii ON ii.`id` = "
                 "pfa.`incoming_invoice_id` WHERE pfa.`pop3_fetch_log_id` IN (" +
                     in + ") ORDER BY pfa.`id`",
                 p);
      db.query("SELECT `id`, `name` FROM `pop3_accounts` WHERE `betrieb_id` = ? ORDER BY `name`", {betrieb});
      return ids.size();
    }
    if (seite == "suche_like") {
      // The list search as it was before its index: the four LIKEs alone,
      // counted and paged as the list does.
      db::Params p;
      std::string where = " WHERE `betrieb_id` IN (";
      for (const auto& r : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) {
        where += p.empty() ? "?" : ",?";
        p.push_back(r.get<int64_t>(0));
      }
      where += ") AND `betrieb_id` = ? AND `total_gross` >= 0 AND (`invoice_number` LIKE ? OR `vendor_name` LIKE ? OR "
               "`reference` LIKE ? OR `vendor_iban` LIKE ?)";
      p.push_back(betrieb);
      for (int i = 0; i < 4; ++i) p.push_back("%" + wert("q") + "%");
      db.queryRow("SELECT COUNT(*) FROM `incoming_invoices`" + where, p);
      p.push_back(int64_t(50));
      return db.query(std::string("SELECT ") + betriebe::eingang::incomingSpalten() + " FROM `incoming_invoices`" +
                          where + " ORDER BY `invoice_date` DESC, `id` DESC LIMIT ?",
                      p)
          .size();
    }
    if (seite == "belege_suche" || seite == "belege_like") {
      betriebe::DocumentListFilter f;
      f.DocType = "invoice";
      f.BetriebID = betrieb;
      f.PerPage = 50;
      f.Page = 1;
      f.Sort = "date";
      f.Dir = "desc";
      f.Q = wert("q");
      for (const auto& r : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`"))
        f.ErlaubteBetriebe.push_back(r.get<int64_t>(0));
      const auto belege = betriebe::NeuesDocumentRepository(db);
      if (seite == "belege_suche") return size_t(belege.ListFiltered(f).Total);
      // The list's own statements without the condition of the indexes:
      // the seventeen LIKEs over documents, customers and positions alone.
      const bool maria = db.isMariaDB();
      const auto anfrage = db::suchindexAnfrage(maria, f.Q);
      const std::string index = anfrage ? betriebe::documentListSuchindex(maria) : std::string();
      size_t gefunden = 0;
      bool erste = true;
      for (auto [sql, p] : belege.ListenAnweisungen(f)) {
        if (!index.empty()) {
          const size_t at = sql.find(index);
          if (at == std::string::npos) throw Error("Anker belege_like: Bedingung der Indexe nicht gefunden");
          sql.erase(at, index.size());
          db::Params ohne;
          for (const auto& v : p)
            if (v.isNull() || v.asString() != *anfrage) ohne.push_back(v);
          p = ohne;
        }
        const auto rows = db.query(sql, p);
        if (erste && !rows.empty()) gefunden = size_t(rows.front().at(0).asInt());
        erste = false;
      }
      return gefunden;
    }
    if (seite == "journal_suche") {
      finance::ListFilter f;
      f.DateFrom = wert("date_from");
      f.DateTo = wert("date_to");
      f.Search = wert("search");
      return size_t(finance::BookingRepository(db).List(f).Total);
    }
    if (seite == "journal_like") {
      // The journal's count and page as they ran before the index: the
      // four LIKEs alone.
      const std::string like = "%" + wert("search") + "%";
      const db::Params p{wert("date_from"), wert("date_to"), like, like, like, like};
      const std::string where =
          " WHERE b.`booking_date` >= ? AND b.`booking_date` <= ? AND (b.`description` LIKE ? OR b.`booking_number` "
          "LIKE ? OR b.`reference` LIKE ? OR b.`notes` LIKE ?)";
      const auto n = db.queryRow("SELECT COUNT(*), COALESCE(SUM(b.`amount`), 0) FROM `bookings` b" + where, p);
      db::Params lp = p;
      lp.push_back(int64_t(30));
      db.query(std::string(finance::kBookingSelect) + where.substr(1) + " ORDER BY b.`booking_date` DESC, b.`id` DESC LIMIT ?",
               lp);
      return size_t(n.get<int64_t>(0));
    }
    betriebe::eingang::IncomingListFilter f;
    for (const auto& r : db.query("SELECT `id` FROM `betriebe` ORDER BY `id`")) f.Betriebe.push_back(r.get<int64_t>(0));
    f.BetriebID = betrieb;
    f.NurRechnungen = true;
    f.Suche = wert("q");
    f.Status = wert("status");
    f.PerPage = 50;
    f.Page = 1;
    const auto l = repo.ListFiltered(f);
    std::vector<int64_t> kontakte;
    for (const auto& z : l.Rows)
      if (z.Invoice.ContactID.value_or(0) > 0) kontakte.push_back(*z.Invoice.ContactID);
    if (!kontakte.empty()) {
      db::Params p;
      const std::string in = liste(kontakte, p);
      db.query("SELECT `id`, `creditor_number` FROM `contacts` WHERE `id` IN (" + in + ")", p);
      p.insert(p.begin(), betrieb);
      db.query("SELECT `contact_id`, `main_db_expense_account_id` FROM `vendor_mappings` WHERE `betrieb_id` = ? AND "
               "`contact_id` IN (" +
                   in + ")",
               p);
    }
    return l.Rows.size();
  };
  ankerMessen(sekunden, einmal);
  return 0;
}
