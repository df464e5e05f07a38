// Intake of invoice files: storing an upload safely, and turning a stored
// PDF or XML file into incoming invoices. Each invoice is created in one
// transaction together with its VAT rows and positions, its duplicate
// checks run inside it (serialised per business), and the supplier contact
// is found or created beforehand under the lock of the contact numbers.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_anzahlungen.h"
#include "betriebe/eingang/eingang_intern.h"
#include "betriebe/eingang/vorschlaege.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "uploadpath/uploadpath.h"
#include "xrviewer/parse/parse.h"

namespace kh::betriebe::eingang {

namespace fs = std::filesystem;

namespace {

// The first field of the read invoice that is longer than its column, as
// "Rechnungsnummer: höchstens 80 Zeichen"; "" when all fit. Numbers, names
// and codes are the invoice's identity and are never cut: such a file is
// refused. Line descriptions are free text and are cut where stored.

constexpr mode_t kDateiRechte = 0640;

// SHA-256 over bytes handed in pieces.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!md_ || EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 nicht verfügbar");
  }
  void dazu(const char* p, size_t n) { EVP_DigestUpdate(md_.get(), p, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md_.get(), d, &len);
    return hexLower(std::string_view(reinterpret_cast<const char*>(d), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

// A file descriptor closed on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void allesSchreiben(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
  }
}

// Writes the bytes once to a temporary file beside the target and links it
// under the first name of `ziel(1)`, `ziel(2)`, … that is still free: a
// reader never sees a partial file, no existing file is replaced, and a
// taken name costs no second read of the content (a stream can be read only
// once). `ziel(n)` returns an empty path when there is no further name.
// Returns the name used, or an empty path when every name was taken.
fs::path freiAblegen(const std::function<fs::path(int)>& ziel, const std::function<void(int)>& schreiben) {
  static std::atomic<uint64_t> zaehler{0};
  const fs::path erstes = ziel(1);
  const fs::path tmp = erstes.parent_path() / ("." + erstes.filename().string() + ".tmp" + std::to_string(::getpid()) +
                                               "-" + std::to_string(++zaehler));
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDateiRechte);
    if (f.fd < 0) throw Error(std::strerror(errno));
    try {
      schreiben(f.fd);
      if (::fchmod(f.fd, kDateiRechte) != 0 || ::fsync(f.fd) != 0) throw Error(std::strerror(errno));
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  for (int n = 1;; ++n) {
    const fs::path name = n == 1 ? erstes : ziel(n);
    if (name.empty()) break;
    const int rc = ::link(tmp.c_str(), name.c_str());
    const int fehler = errno;
    if (rc == 0) {
      ::unlink(tmp.c_str());
      return name;
    }
    if (fehler != EEXIST) {
      ::unlink(tmp.c_str());
      throw Error(std::strerror(fehler));
    }
  }
  ::unlink(tmp.c_str());
  return {};
}

// The same for exactly one name: false when it is taken.
bool exklusivAblegen(const fs::path& ziel, const std::function<void(int)>& schreiben) {
  return !freiAblegen([&](int n) { return n == 1 ? ziel : fs::path(); }, schreiben).empty();
}

std::string endungVon(const std::string& name) {
  const size_t punkt = name.rfind('.');
  if (punkt == std::string::npos) return "";
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos && slash > punkt) return "";
  return toLower(name.substr(punkt + 1));
}

// ".pdf" at the end (any case) replaced by ".xml".
std::string pdfZuXml(const std::string& p) {
  if (p.size() >= 4 && toLower(p.substr(p.size() - 4)) == ".pdf") return p.substr(0, p.size() - 4) + ".xml";
  return p + ".xml";
}

std::string leseDatei(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) throw Error("Datei nicht lesbar: " + pfad);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

void entfernen(const std::string& pfad) {
  std::error_code ec;
  fs::remove(pfad, ec);
  if (ec) log::line(log::kWarnung, "Datei " + pfad + " nicht gelöscht: " + ec.message());
}

std::string nrText(int64_t id, const std::string& nr) { return nr.empty() ? "#" + std::to_string(id) : nr; }

struct Doppel {
  int64_t id = 0;
  std::string nummer, name, status;
  bool gebucht = false;
};

Doppel doppelAus(const std::optional<db::Row>& r) {
  if (!r) return {};
  return {r->get<int64_t>(0), r->get<std::string>(1), r->get<std::string>(2), r->get<std::string>(3),
          r->opt<int64_t>(4).value_or(0) > 0};
}

const char* const kDoppelSpalten =
    "SELECT `id`, COALESCE(`invoice_number`,''), COALESCE(`vendor_name`,''), `status`, `main_db_booking_id` "
    "FROM `incoming_invoices` WHERE `betrieb_id` = ? AND ";

double alsZahl(const xrviewer::model::Dec& d) {
  if (!d.IsSet()) return 0;
  const std::string t = d.String();
  char* ende = nullptr;
  const double v = std::strtod(t.c_str(), &ende);
  return ende && *ende == '\0' ? v : 0;
}

std::string isoDatum(const xrviewer::model::Date& d) {
  if (!d.IsSet()) return "";
  const auto tag = std::chrono::floor<std::chrono::days>(d.Local());
  const std::chrono::year_month_day ymd{std::chrono::local_days(tag)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

bool istOpenTrans(std::string_view xml) {
  static const RE2 wurzel(R"(<(\w+:)?INVOICE[\s>])");
  return xml.find("opentrans.org") != std::string_view::npos && RE2::PartialMatch(xml.substr(0, 4096), wurzel);
}

// An openTRANS invoice, read by the e-invoice viewer's reader, in the shape
// the intake stores; amounts of a credit note negative as for the other
// syntaxes.
ParsedIncomingInvoice ausOpenTrans(const std::string& name, const std::string& xml) {
  namespace m = xrviewer::model;
  const m::Document d = xrviewer::parse::Bytes(name, xml);
  ParsedIncomingInvoice r;
  r.Format = "opentrans";
  r.InvoiceNumber = trim(d.Number);
  r.InvoiceDate = isoDatum(d.IssueDate);
  r.DueDate = isoDatum(d.DueDate);
  r.DeliveryDate = isoDatum(d.DeliveryDate.IsSet() ? d.DeliveryDate : d.Delivery.Date);
  r.ServicePeriodStart = isoDatum(d.Period.Start);
  r.ServicePeriodEnd = isoDatum(d.Period.End);
  r.ServiceDate = !r.ServicePeriodEnd.empty() ? r.ServicePeriodEnd : r.ServicePeriodStart;
  r.Currency = trim(d.Currency).empty() ? "EUR" : toUpper(trim(d.Currency));
  r.VendorName = trim(d.Seller.Name).empty() ? trim(d.Seller.TradingName) : trim(d.Seller.Name);
  r.VendorTradeName = trim(d.Seller.TradingName);
  r.VendorVatID = trim(d.Seller.VATID);
  r.VendorTaxNumber = trim(d.Seller.TaxNumber);
  r.VendorIBAN = trim(d.Payment.IBAN);
  r.VendorBIC = trim(d.Payment.BIC);
  r.VendorZip = trim(d.Seller.Address.Zip);
  r.VendorCity = trim(d.Seller.Address.City);
  r.VendorCountry = trim(d.Seller.Address.Country);
  if (!d.Seller.Address.Lines.empty()) r.VendorStreet = trim(d.Seller.Address.Lines.front());
  r.VendorEmail = trim(d.Seller.Contact.Email);
  r.Reference = trim(d.BuyerReference).empty() ? trim(d.OrderRef) : trim(d.BuyerReference);
  r.PaymentMeansCode = trim(d.Payment.MeansCode);
  r.PaymentMethod = ZahlungsweiseAusZahlungsmittelcode(r.PaymentMeansCode);
  r.DocumentTypeCode = trim(d.TypeCode);
  r.IsCreditNote = d.Kind == m::KindCreditNote;
  r.LineTotal = alsZahl(d.Totals.LineTotal);
  r.TotalNet = alsZahl(d.Totals.TaxExclusive);
  r.TotalTax = alsZahl(d.Totals.TaxTotal);
  r.TotalGross = alsZahl(d.Totals.TaxInclusive);
  r.DocumentDiscount = alsZahl(d.Totals.AllowanceTotal);
  r.PrepaidAmount = alsZahl(d.Totals.Prepaid);
  r.RoundingAmount = alsZahl(d.Totals.Rounding);
  if (d.Totals.Payable.IsSet()) r.DuePayable = alsZahl(d.Totals.Payable);
  for (const auto& t : d.Taxes)
    r.Taxes.push_back({alsZahl(t.Percent), trim(t.Category).empty() ? std::string("S") : trim(t.Category),
                       alsZahl(t.Taxable), alsZahl(t.Tax)});
  if (std::fabs(r.TotalTax) < 0.005)
    for (const auto& t : r.Taxes) r.TotalTax += t.Tax;
  if (!d.Payment.Skonto.empty() && d.Payment.Skonto.front().Percent.IsSet()) {
    ParsedSkonto sk;
    sk.Pct = money::RoundN(alsZahl(d.Payment.Skonto.front().Percent), 2);
    sk.Days = d.Payment.Skonto.front().Days;
    if (!r.InvoiceDate.empty() && sk.Days > 0) sk.Date = isoDatum(d.IssueDate.AddDays(sk.Days));
    r.Skonto = sk;
  }
  int pos = 0;
  for (const auto& l : d.Lines) {
    ParsedIncomingItem it;
    it.Position = ++pos;
    it.Description = trim(l.Name).empty() ? trim(l.Description) : trim(l.Name);
    it.Quantity = l.Quantity.IsSet() ? alsZahl(l.Quantity) : 1;
    it.UnitPriceNet = alsZahl(l.Price);
    it.TaxRate = alsZahl(l.TaxPercent);
    it.LineNet = alsZahl(l.NetAmount);
    it.LineTax = money::RoundN(it.LineNet * it.TaxRate / 100, 2);
    r.Items.push_back(it);
  }
  if (r.IsCreditNote && r.TotalGross > 0) {
    r.TotalNet = -r.TotalNet, r.TotalTax = -r.TotalTax, r.TotalGross = -r.TotalGross, r.LineTotal = -r.LineTotal;
    for (auto& t : r.Taxes) t.Net = -t.Net, t.Tax = -t.Tax;
    for (auto& i : r.Items) i.UnitPriceNet = -i.UnitPriceNet, i.LineNet = -i.LineNet, i.LineTax = -i.LineTax;
    r.PrepaidAmount = -r.PrepaidAmount, r.RoundingAmount = -r.RoundingAmount;
    if (r.DuePayable) r.DuePayable = -*r.DuePayable;
  }
  return r;
}

// The supplier's IBAN at another contact with a different VAT id: the two
// were kept apart, and the user hears why.
std::string gleicheIBANHinweis(const db::DB& db, const ParsedIncomingInvoice& p, int64_t kontakt) {
  const std::string iban = normalizeSupplierKey(p.VendorIBAN), ust = normalizeSupplierKey(p.VendorVatID);
  if (iban.empty() || ust.empty()) return "";
  try {
    auto r = db.queryOpt(
        "SELECT COALESCE(`company`, ''), COALESCE(`first_name`, ''), COALESCE(`last_name`, '') FROM `contacts` WHERE "
        "`is_active` = 1 AND `id` <> ? AND "
        "UPPER(REPLACE(COALESCE(`iban`,''),' ','')) = ? AND UPPER(REPLACE(COALESCE(`vat_id`,''),' ','')) NOT IN ('', ?) "
        "ORDER BY `id` LIMIT 1",
        {kontakt, iban, ust});
    if (!r) return "";
    std::string name = trim(r->get<std::string>(0));
    if (name.empty()) name = trim(r->get<std::string>(1) + " " + r->get<std::string>(2));
    return " Hinweis: Die IBAN gehört auch zum Lieferanten \u201E" + name +
           "\u201C mit anderer USt-IdNr.; die USt-IdNr. entscheidet, die Lieferanten bleiben getrennt.";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Lieferanten mit gleicher IBAN suchen: ") + e.what());
    return "";
  }
}

}  // namespace

double vorabBezahlt(const ParsedIncomingInvoice& p) {
  // A credit note is settled by its own rules; only an invoice's payable
  // amount is reduced.
  if (p.TotalGross <= 0) return 0;
  if (p.DuePayable) return money::RoundN(p.TotalGross - *p.DuePayable, 2);
  return money::RoundN(p.PrepaidAmount - p.RoundingAmount, 2);
}

bool dateiExklusivSchreiben(const std::string& ziel, std::string_view daten) {
  return exklusivAblegen(ziel, [&](int fd) { allesSchreiben(fd, daten.data(), daten.size()); });
}

std::string ErkannterDateityp(std::string_view kopf) {
  auto beginnt = [&](std::string_view m) { return kopf.substr(0, m.size()) == m; };
  if (beginnt("%PDF-")) return "pdf";
  if (beginnt("\x89PNG\r\n\x1a\n")) return "png";
  if (beginnt("\xFF\xD8\xFF")) return "jpg";
  if (kopf.size() >= 12 && beginnt("RIFF") && kopf.substr(8, 4) == "WEBP") return "webp";
  if (kopf.size() >= 12 && kopf.substr(4, 4) == "ftyp") {
    const std::string_view marke = kopf.substr(8, 4);
    if (marke == "heic" || marke == "heix" || marke == "mif1" || marke == "heim" || marke == "heis") return "heic";
  }
  size_t i = beginnt("\xEF\xBB\xBF") ? 3 : 0;
  while (i < kopf.size() && (kopf[i] == ' ' || kopf[i] == '\t' || kopf[i] == '\r' || kopf[i] == '\n')) ++i;
  if (i < kopf.size() && kopf[i] == '<') return "xml";
  return "";
}

bool Utf16Kopf(std::string_view kopf) {
  return kopf.substr(0, 2) == "\xFF\xFE" || kopf.substr(0, 2) == "\xFE\xFF";
}

std::string incomingSanitize(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out.push_back(ok ? char(c) : '-');
    i += std::min(n, s.size() - i);
  }
  const size_t a = out.find_first_not_of("-_.");
  if (a == std::string::npos) return "";
  const size_t b = out.find_last_not_of("-_.");
  return out.substr(a, b - a + 1);
}

std::pair<std::string, std::string> IncomingInvoiceRepository::SaveInvoiceFile(const std::string& dateiname,
                                                                                std::istream& inhalt) const {
  // The kind is taken from the content, never from the name, so that no
  // script or page can be stored under an invoice's name.
  char kopfBuf[64];
  inhalt.read(kopfBuf, sizeof kopfBuf);
  const std::string kopf(kopfBuf, size_t(inhalt.gcount()));
  const std::string endung = ErkannterDateityp(kopf);
  if (endung.empty() && Utf16Kopf(kopf)) throw Invalid(kUtf16Nicht);
  if (endung.empty())
    throw Invalid("dieser Dateityp darf nicht hochgeladen werden (erlaubt: PDF, XML, PNG, JPEG, WebP, HEIC)");

  std::string name = dateiname;
  if (size_t s = name.find_last_of("/\\"); s != std::string::npos) name = name.substr(s + 1);
  if (size_t p = name.rfind('.'); p != std::string::npos) name = name.substr(0, p);
  std::string stamm = incomingSanitize(toLower(name));
  if (stamm.size() > 60) stamm = incomingSanitize(stamm.substr(0, 60));
  if (stamm.empty()) stamm = "rechnung";

  const auto jetzt = uhr::jetzt();
  const std::string zeit = uhr::zeitText(jetzt, "%Y%m%d_%H%M%S");
  std::error_code ec;
  auto relativ = [&](int n) {
    return uploadpath::Dated("betriebe/incoming",
                             zeit + "_" + stamm + (n == 1 ? std::string() : "_" + std::to_string(n)) + "." + endung,
                             jetzt);
  };
  const fs::path erstes = uploadpath::Resolve(UploadsDir, relativ(1));
  fs::create_directories(erstes.parent_path(), ec);
  if (ec) throw Error("Verzeichnis konnte nicht angelegt werden: " + ec.message());
  Sha256 md;
  fs::path abgelegt;
  int gewaehlt = 1;  // the number last asked for is the one linked
  try {
    // Same second, same name: the next number, with the content written once.
    abgelegt = freiAblegen(
        [&](int n) {
          gewaehlt = n;
          return n > 100 ? fs::path() : fs::path(uploadpath::Resolve(UploadsDir, relativ(n)));
        },
        [&](int fd) {
          auto teil = [&](const char* p, size_t k) {
            allesSchreiben(fd, p, k);
            md.dazu(p, k);
          };
          teil(kopf.data(), kopf.size());
          char buf[1 << 16];
          while (inhalt) {
            inhalt.read(buf, sizeof buf);
            if (inhalt.gcount() > 0) teil(buf, size_t(inhalt.gcount()));
          }
          if (inhalt.bad()) throw Error("der Datenstrom brach ab");
        });
  } catch (const std::exception&) {
    rethrowWrapped("Datei konnte nicht gespeichert werden");
  }
  if (abgelegt.empty()) throw Error("Datei konnte nicht gespeichert werden: kein freier Name");
  return {relativ(gewaehlt), md.hex()};
}

std::string sha256File(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  if (!f) return "";
  Sha256 md;
  char buf[1 << 16];
  while (f) {
    f.read(buf, sizeof buf);
    if (f.gcount() > 0) md.dazu(buf, size_t(f.gcount()));
  }
  if (f.bad()) return "";
  return md.hex();
}

std::string ingestPdfToXMLPathNr(const std::string& pfad, int n) {
  std::string x = pdfZuXml(pfad);
  x = x.substr(0, x.size() - 4);
  return x + "_" + std::to_string(n) + ".xml";
}

const std::vector<ERechnungsfeld>& ERechnungsfelder() {
  using P = ParsedIncomingInvoice;
  static const std::vector<ERechnungsfeld> f = {
      {&P::InvoiceNumber, nullptr, "incoming_invoices", "invoice_number", "Rechnungsnummer", "BT-1"},
      {&P::InvoiceDate, nullptr, "incoming_invoices", "invoice_date", "Rechnungsdatum", "BT-2"},
      {&P::DueDate, nullptr, "incoming_invoices", "due_date", "Fälligkeitsdatum", "BT-9"},
      {&P::ServiceDate, nullptr, "incoming_invoices", "service_date", "Leistungsdatum", "BT-72"},
      {&P::DeliveryDate, nullptr, "incoming_invoices", "delivery_date", "Lieferdatum", "BT-72"},
      {&P::ServicePeriodStart, nullptr, "incoming_invoices", "service_period_start", "Leistungszeitraum von", "BT-73"},
      {&P::ServicePeriodEnd, nullptr, "incoming_invoices", "service_period_end", "Leistungszeitraum bis", "BT-74"},
      {&P::Currency, nullptr, "incoming_invoices", "currency", "Währung", "BT-5"},
      {&P::VendorName, nullptr, "incoming_invoices", "vendor_name", "Lieferant", "BT-27"},
      {&P::VendorVatID, nullptr, "incoming_invoices", "vendor_vat_id", "USt-IdNr. des Lieferanten", "BT-31"},
      {&P::VendorIBAN, nullptr, "incoming_invoices", "vendor_iban", "IBAN des Lieferanten", "BT-84"},
      {&P::VendorBIC, nullptr, "incoming_invoices", "vendor_bic", "BIC des Lieferanten", "BT-86"},
      {&P::Reference, nullptr, "incoming_invoices", "reference", "Referenz", "BT-10"},
      {nullptr, &P::TotalNet, "incoming_invoices", "total_net", "Summe netto", "BT-109"},
      {nullptr, &P::TotalTax, "incoming_invoices", "total_tax", "Umsatzsteuer", "BT-110"},
      {nullptr, &P::TotalGross, "incoming_invoices", "total_gross", "Gesamtbetrag", "BT-112"},
      {nullptr, &P::DocumentDiscount, "incoming_invoices", "discount_total", "Nachlässe", "BT-107"},
      {nullptr, &P::PrepaidAmount, "incoming_invoices", "paid_amount", "Vorauszahlung", "BT-113"},
      {nullptr, &P::ExchangeRate, "incoming_invoices", "exchange_rate", "Wechselkurs", "BT-6"},
      {&P::PrecedingInvoiceNumber, nullptr, "incoming_invoices", "cancels_invoice_number", "Vorausgegangene Rechnung",
       "BT-25"},
      // the supplier's contact, made or completed from the invoice
      {&P::VendorName, nullptr, "contacts", "company", "Lieferant", "BT-27"},
      {&P::VendorTradeName, nullptr, "contacts", "trade_name", "Handelsname des Lieferanten", "BT-28"},
      {&P::VendorPartyIdentifier, nullptr, "contacts", "party_identifier", "Kennung des Lieferanten", "BT-29"},
      {&P::VendorRegisterNumber, nullptr, "contacts", "register_number", "Registernummer des Lieferanten", "BT-30"},
      {&P::VendorVatID, nullptr, "contacts", "vat_id", "USt-IdNr. des Lieferanten", "BT-31"},
      {&P::VendorTaxNumber, nullptr, "contacts", "tax_id", "Steuernummer des Lieferanten", "BT-32"},
      {&P::VendorElectronicAddress, nullptr, "contacts", "electronic_address", "Elektronische Adresse", "BT-34"},
      {&P::VendorElectronicScheme, nullptr, "contacts", "electronic_address_scheme", "Schema der elektronischen Adresse",
       "BT-34"},
      {&P::VendorStreet, nullptr, "contacts", "street", "Straße des Lieferanten", "BT-35"},
      {&P::VendorCity, nullptr, "contacts", "city", "Ort des Lieferanten", "BT-37"},
      {&P::VendorZip, nullptr, "contacts", "zip_code", "PLZ des Lieferanten", "BT-38"},
      {&P::VendorRegion, nullptr, "contacts", "region", "Region des Lieferanten", "BT-39"},
      {&P::VendorCountry, nullptr, "contacts", "country", "Land des Lieferanten", "BT-40"},
      {&P::VendorPhone, nullptr, "contacts", "phone", "Telefon des Lieferanten", "BT-42"},
      {&P::VendorEmail, nullptr, "contacts", "email", "E-Mail des Lieferanten", "BT-43"},
      {&P::VendorIBAN, nullptr, "contacts", "iban", "IBAN des Lieferanten", "BT-84"},
      {&P::VendorAccountHolder, nullptr, "contacts", "account_holder", "Kontoinhaber", "BT-85"},
      {&P::VendorBIC, nullptr, "contacts", "bic", "BIC des Lieferanten", "BT-86"},
  };
  return f;
}

std::string ERechnungPruefen(ParsedIncomingInvoice& p, std::vector<std::string>& hinweise) {
  using schema::Wertart;
  // the field and its business term in the message: „Lieferant“ (BT-27): …
  auto benannt = [](const schema::WertFehler& e, std::string_view label, std::string_view bt) {
    std::string text = e.what();
    const std::string l = "„" + std::string(label) + "“";
    if (startsWith(text, l)) text = l + " (" + std::string(bt) + ")" + text.substr(l.size());
    if (endsWith(text, ".")) text.pop_back();
    return text;
  };
  // The number is stored trimmed, the other texts as read.
  const std::string nummer = trim(p.InvoiceNumber);
  // The invoice's values kept as the document states them though their
  // rule marks them: the supplier's contact, a record of our own, does not
  // take them, and says so in the invoice's note already.
  std::vector<std::string ParsedIncomingInvoice::*> markiert;
  for (const auto& f : ERechnungsfelder()) {
    try {
      if (f.zahl) {
        const double v = p.*(f.zahl);
        if (f.zahl != &ParsedIncomingInvoice::ExchangeRate || v != 0) schema::ZahlPruefen(f.tabelle, f.spalte, v, f.label);
        continue;
      }
      std::string& wert = p.*(f.text);
      const std::string form = f.text == &ParsedIncomingInvoice::InvoiceNumber ? nummer
                               : f.tabelle == "contacts"                        ? trim(wert)
                                                                                : wert;
      if (form.empty()) continue;
      if (f.tabelle == "contacts") {
        if (std::find(markiert.begin(), markiert.end(), f.text) == markiert.end())
          schema::WertPruefen(f.tabelle, f.spalte, form, fmtde::Zahlquelle::Austausch, f.label);
        continue;
      }
      const schema::Belegwert b = schema::BelegwertPruefen(f.tabelle, f.spalte, form, f.label);
      if (const schema::Regel* r = schema::SpaltenRegel(f.tabelle, f.spalte); r && r->belegBehaelt) wert = b.wert;
      if (!b.befund.empty()) {
        hinweise.push_back("„" + std::string(f.label) + "“ (" + std::string(f.bt) + "): «" + b.wert + "» " + b.befund +
                           " – so übernommen und als ungültig markiert, nicht beim Lieferanten gespeichert.");
        markiert.push_back(f.text);
      }
    } catch (const schema::WertFehler& e) {
      const schema::Regel* r = schema::SpaltenRegel(f.tabelle, f.spalte);
      const bool pruefziffer = r && (r->art == Wertart::Iban || r->art == Wertart::Bic || r->art == Wertart::UstId) &&
                               e.grund().find("zu lang") == std::string::npos;
      // A failing check digit, or a value only the contact cannot take:
      // the invoice stands, the value is left out and named.
      // A corrected invoice's number that no invoice of ours can carry
      // links nothing: left out and named, the credit note stands.
      if (!f.zahl && (pruefziffer || f.tabelle == "contacts" || f.text == &ParsedIncomingInvoice::PrecedingInvoiceNumber)) {
        hinweise.push_back(benannt(e, f.label, f.bt) + " – nicht übernommen.");
        (p.*(f.text)).clear();
        continue;
      }
      return benannt(e, f.label, f.bt);
    }
  }
  // the place, then the field: Position 2, „Steuersatz“: «150» …
  std::string ort;
  try {
    if (p.Skonto) {
      schema::ZahlPruefen("incoming_invoices", "skonto_pct", p.Skonto->Pct, "Skonto %");
      schema::ZahlPruefen("incoming_invoices", "skonto_days", p.Skonto->Days, "Skonto-Tage");
      if (!p.Skonto->Date.empty())
        schema::WertPruefen("incoming_invoices", "skonto_date", p.Skonto->Date, fmtde::Zahlquelle::Austausch,
                            "Skonto bis");
    }
    for (const auto& t : p.Taxes) {
      ort = "Steuer " + fmtde::germanThousands(t.Rate, 2) + " %, ";
      schema::ZahlPruefen("incoming_invoice_taxes", "tax_rate", t.Rate, "Steuersatz");
      schema::ZahlPruefen("incoming_invoice_taxes", "net_amount", t.Net, "Nettobetrag");
      schema::ZahlPruefen("incoming_invoice_taxes", "tax_amount", t.Tax, "Steuerbetrag");
      schema::WertPruefen("incoming_invoice_taxes", "tax_category", t.Category, fmtde::Zahlquelle::Austausch,
                          "Steuerkategorie");
    }
    for (auto& it : p.Items) {
      ort = "Position " + std::to_string(it.Position) + ", ";
      schema::ZahlPruefen("incoming_invoice_items", "tax_rate", it.TaxRate, "Steuersatz");
      // a line's text: the stored copy is cut to its column and says so;
      // the file keeps it whole
      if (const int64_t n = schema::Spaltenlaenge("incoming_invoice_items", "description");
          n > 0 && runeCount(it.Description) > size_t(n)) {
        it.Description = schema::AufSpalte("incoming_invoice_items", "description", it.Description);
        hinweise.push_back(ort + "Text länger als " + std::to_string(n) +
                           " Zeichen: gekürzt übernommen, vollständig in der E-Rechnung");
      }
    }
  } catch (const schema::WertFehler& e) {
    std::string text = ort + e.what();
    if (endsWith(text, ".")) text.pop_back();
    return text;
  }
  return "";
}

IngestResult IncomingInvoiceRepository::ingestAnlegen(int64_t betriebID, const std::string& absPfad,
                                                      const std::string& relPfad, const std::string& endung,
                                                      const ParsedIncomingInvoice* p, const IngestOptionen& opt) const {
  IngestResult res;
  res.Parsed = p != nullptr;
  // Every value by the rule of its column before anything is written, the
  // supplier's contact included: what cannot be stored refuses the file,
  // a failing check digit or a value the contact cannot take is left out
  // and named.
  std::optional<ParsedIncomingInvoice> geprueft;
  std::vector<std::string> nichtUebernommen;
  if (p) {
    geprueft = *p;
    if (std::string m = ERechnungPruefen(*geprueft, nichtUebernommen); !m.empty()) {
      res.Message = "Die E-Rechnung wurde nicht übernommen – " + m + ".";
      return res;
    }
    p = &*geprueft;
  }

  // The supplier first: its transaction may not nest in the invoice's.
  LieferantErgebnis lieferant;
  std::string lieferantText;
  if (p && (!trim(p->VendorName).empty() || !trim(p->VendorVatID).empty())) {
    lieferant = resolveSupplierContact(*p);
    if (lieferant.ContactID > 0) {
      lieferantText = lieferant.Created ? " Neuer Lieferant angelegt" : " Lieferant erkannt";
      if (!lieferant.CreditorNumber.empty()) lieferantText += " (Kreditor " + lieferant.CreditorNumber + ")";
      lieferantText += ".";
    }
  }
  if (p && lieferant.ContactID > 0) lieferantText += gleicheIBANHinweis(DB, *p, lieferant.ContactID);
  if (opt.NurERechnung && !p) {
    res.Unparsed = true;
    res.Message =
        "Kein maschinenlesbarer Rechnungsinhalt gefunden (keine ZUGFeRD-/XRechnung-Daten). Nicht automatisch als "
        "Eingangsrechnung angelegt.";
    return res;
  }

  IncomingInvoiceInput in;
  in.InvoiceNumber = p ? trim(p->InvoiceNumber) : "";
  if (in.InvoiceNumber.empty()) in.InvoiceNumber = "NEU-" + uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S");
  // A file without an issue date keeps none: the finding says so and the
  // user enters it before booking; today would be a date the file never had.
  if (p) in.InvoiceDate = p->InvoiceDate;
  in.Currency = "EUR";
  if (p) {
    in.DueDate = p->DueDate;
    in.ServiceDate = p->ServiceDate;
    in.DeliveryDate = p->DeliveryDate;
    in.ServicePeriodStart = p->ServicePeriodStart;
    in.ServicePeriodEnd = p->ServicePeriodEnd;
    in.VendorName = p->VendorName;
    in.VendorVatID = p->VendorVatID;
    in.VendorIBAN = p->VendorIBAN;
    in.VendorBIC = p->VendorBIC;
    in.TotalNet = p->TotalNet;
    in.TotalTax = p->TotalTax;
    in.TotalGross = p->TotalGross;
    in.DiscountTotal = p->DocumentDiscount;
    if (!p->Currency.empty()) in.Currency = p->Currency;
    if (p->ExchangeRate > 0) {
      in.ExchangeRate = p->ExchangeRate;
      in.ExchangeRateSource = p->ExchangeRateSource.empty() ? "xrechnung" : p->ExchangeRateSource;
      in.ExchangeRateDate = p->InvoiceDate;
    }
    in.Reference = p->Reference;
    in.PaymentMethod = p->PaymentMethod;
    if (p->Skonto) {
      in.SkontoPct = p->Skonto->Pct;
      in.SkontoDays = p->Skonto->Days;
      in.SkontoDate = p->Skonto->Date;
    }
    for (const auto& t : p->Taxes) in.Taxes.push_back({t.Rate, t.Net, t.Tax, t.Category});
    // An e-invoice that names category AE without VAT says the business owes
    // the VAT (§ 13b UStG, from a supplier at home or in another EU state):
    // kept with the invoice, so that booking it self-assesses the VAT; the
    // user may still change it while the invoice is new.
    std::vector<std::string> kategorien;
    for (const auto& t : p->Taxes) kategorien.push_back(t.Category);
    if (auto v = DetectReverseChargeWithTaxCategories(p->VendorVatID, kategorien, p->TotalNet, p->TotalTax);
        v && !v->Mode.empty())
      in.ReverseChargeMode = v->Mode;
  }
  in.ContactID = lieferant.ContactID;
  in.SourceFormat = opt.SourceFormat;
  in.PdfPath = endung == "pdf" ? relPfad : "";
  in.XMLPath = opt.XMLPath;
  in.FileHash = opt.FileHash;
  in.DateiGeteilt = !opt.HashPruefen;
  in.UploadedBy = opt.UserID;

  const auto vorschlag = p ? FindeBuchungsVorschlag(DB, betriebID, lieferant.ContactID, p->VendorVatID, p->VendorName)
                           : std::nullopt;
  Doppel doppel;
  std::string gutschriftText, anzahlungsText;
  try {
    res.ID = db::mitWiederholung([&]() -> int64_t {
      doppel = {};
      gutschriftText.clear();
      anzahlungsText.clear();
      auto tx = DB.begin();
      if (tx.dialect() == db::kMariaDB &&
          !tx.queryOpt("SELECT `id` FROM `betriebe` WHERE `id` = ? FOR UPDATE", {betriebID}))
        throw Error("Betrieb nicht gefunden: " + std::to_string(betriebID));
      // Duplicate checks inside the transaction: a failed query fails the
      // intake instead of counting as no duplicate.
      if (opt.HashPruefen && !opt.FileHash.empty())
        doppel = doppelAus(tx.queryOpt(std::string(kDoppelSpalten) + "`file_hash` = ? ORDER BY `id` LIMIT 1",
                                       {betriebID, opt.FileHash}));
      const std::string nummer = p ? trim(p->InvoiceNumber) : "";
      if (doppel.id == 0 && !nummer.empty()) {
        // The same supplier: VAT numbers decide when both carry one, else
        // the names; an empty VAT number never matches by itself.
        const std::string ust = normVatID(p->VendorVatID);
        for (const auto& r : tx.query(std::string(kDoppelSpalten) +
                                          "`invoice_number` = ? AND `status` <> 'cancelled' ORDER BY `id`",
                                      {betriebID, nummer})) {
          const auto andere = tx.queryRow(
              "SELECT COALESCE(`vendor_vat_id`,''), COALESCE(`vendor_name`,'') FROM `incoming_invoices` WHERE `id` = ?",
              {r.get<int64_t>(0)});
          const std::string au = normVatID(andere.get<std::string>(0));
          const bool gleich = !ust.empty() && !au.empty()
                                  ? ust == au
                                  : !trim(p->VendorName).empty() &&
                                        toLower(trim(andere.get<std::string>(1))) == toLower(trim(p->VendorName));
          if (gleich) {
            doppel = doppelAus(r);
            break;
          }
        }
      }
      if (doppel.id > 0) return 0;
      const double vorab = p ? vorabBezahlt(*p) : 0;
      const int64_t id = insertRawTx(tx, betriebID, in);
      // Paid in advance and the rounding (BT-113, BT-114) leave the amount
      // due (BT-115) open: what the invoice says is settled already counts
      // as paid, so that an invoice with nothing due does not stand as owing
      // its gross amount.
      if (std::fabs(vorab) >= 0.005)
        tx.exec("UPDATE `incoming_invoices` SET `paid_amount` = ?, `prepaid_amount` = ? WHERE `id` = ?",
                {vorab, vorab, id});
      // What it asks as it states it: the set-off of its down payments
      // rewrites its totals, the page names this beside the ledger's figure.
      if (p && !p->IsCreditNote && p->TotalGross > 0)
        tx.exec("UPDATE `incoming_invoices` SET `stated_amount_due` = ? WHERE `id` = ?",
                {money::RoundN(p->TotalGross - vorab, 2), id});
      if (p)
        for (const auto& it : p->Items) {
          // the file's line, held to the columns before it is written:
          // refused naming the line, alike on both engines
          const std::string pos = "Position " + std::to_string(it.Position) + ", ";
          schema::MengePruefen("incoming_invoice_items", "quantity", it.Quantity, pos + "Menge");
          schema::BetragPruefen("incoming_invoice_items", "unit_price_net", it.UnitPriceNet, pos + "Einzelpreis netto");
          schema::BetragPruefen("incoming_invoice_items", "line_net", it.LineNet, pos + "Betrag netto");
          schema::BetragPruefen("incoming_invoice_items", "line_tax", it.LineTax, pos + "Steuer");
          tx.exec("INSERT INTO `incoming_invoice_items` (`incoming_invoice_id`, `position`, `description`, "
                  "`quantity`, `unit_price_net`, `tax_rate`, `line_net`, `line_tax`) VALUES (?,?,?,?,?,?,?,?)",
                  {id, it.Position, it.Description,
                   it.Quantity, it.UnitPriceNet, it.TaxRate, it.LineNet, it.LineTax});
        }
      if (vorschlag)
        tx.exec("UPDATE `incoming_invoices` SET "
                "`main_db_expense_account_id` = COALESCE(`main_db_expense_account_id`, ?), "
                "`main_db_payment_account_id` = COALESCE(`main_db_payment_account_id`, ?), "
                "`main_db_cost_center_id` = COALESCE(`main_db_cost_center_id`, ?) WHERE `id` = ?",
                {idOrNull(vorschlag->ExpenseAccountID), idOrNull(vorschlag->PaymentAccountID),
                 idOrNull(vorschlag->CostCenterID), id});
      if (p && p->IsCreditNote) {
        gutschriftText = " Lieferanten-Gutschrift erkannt (Dokumentart " +
                         (p->DocumentTypeCode.empty() ? std::string("CreditNote") : p->DocumentTypeCode) + ").";
        // The number it corrects is kept, so that the credit note finds its
        // invoice whichever arrives first; what it states as deducted before
        // it (its final invoice's down payments) stays as stated, below 0,
        // until the final invoice's set-off says what it takes back, and
        // counts as settled meanwhile, as on the final invoice.
        const std::string bezugNr = trim(p->PrecedingInvoiceNumber);
        const double vorab = money::RoundN(
            p->DuePayable ? p->TotalGross - *p->DuePayable : p->PrepaidAmount - p->RoundingAmount, 2);
        if (!bezugNr.empty())
          tx.exec("UPDATE `incoming_invoices` SET `cancels_invoice_number` = ?, `prepaid_amount` = ?, `paid_amount` = "
                  "? WHERE `id` = ?",
                  {bezugNr, vorab <= -0.005 ? vorab : 0.0, vorab <= -0.005 ? -vorab : 0.0, id});
        gutschriftText += GutschriftBezugTx(tx, id, opt.UserID);
        if (!bezugNr.empty() && !tx.queryRow("SELECT COALESCE(`cancels_invoice_id`, 0) FROM `incoming_invoices` WHERE "
                                             "`id` = ?",
                                             {id})
                                     .get<int64_t>(0))
          gutschriftText += " Die berichtigte Rechnung " + bezugNr +
                            " ist noch nicht erfasst. Die Gutschrift wird mit ihr verknüpft, sobald sie eingeht.";
      }
      if (p && !p->IsCreditNote && p->TotalGross > 0) {
        // A down payment (a partial or prepayment invoice) is named as such;
        // a final invoice names the down payments it deducts. Either may
        // arrive first: the set-off follows whichever comes last.
        const std::string typ = trim(p->DocumentTypeCode);
        const bool anzahlung = typ == "326" || typ == "386" || typ == "875";
        if (anzahlung) anzahlungsText += AnzahlungsrechnungErfasst(tx, id);
        // A corrected invoice (384) names the invoice it corrects, no down
        // payment.
        const bool schluss = typ.empty() || typ == "380" || typ == "876" || typ == "877";
        if (schluss && !p->PrecedingInvoiceNumbers.empty())
          anzahlungsText += SchlussrechnungVerknuepfen(tx, {*this, opt.UserID}, id, p->PrecedingInvoiceNumbers);
        else
          anzahlungsText += AnzahlungEingegangen(tx, {*this, opt.UserID}, id);
        // A credit note that came before it and names it.
        gutschriftText += GutschriftBezugTx(tx, id, opt.UserID);
        // A down payment that decided the set-off of a booked final invoice:
        // a credit note waiting for that set-off is booked now.
        gutschriftText += WartendeGutschriftenBuchenTx(tx, id, opt.UserID, true);
      }
      tx.commit();
      return id;
    });
  } catch (const std::exception& e) {
    res.ID = 0;
    res.Message = std::string("Verarbeitung fehlgeschlagen: ") + e.what();
    return res;
  }

  if (doppel.id > 0) {
    if (opt.DateienLoeschen) {
      entfernen(absPfad);
      if (!opt.XMLPath.empty()) entfernen(pdfZuXml(absPfad));
    }
    res.Duplicate = true;
    res.ID = doppel.id;
    res.Message = "Doppelter Beleg erkannt: Die Rechnung " + nrText(doppel.id, doppel.nummer) +
                  (doppel.name.empty() ? "" : " von " + doppel.name) + " ist " +
                  (doppel.gebucht ? std::string("bereits GEBUCHT") : "bereits vorhanden (Status: " + doppel.status + ")") +
                  ".";
    return res;
  }
  res.OK = true;
  if (!p) res.Message = "Rechnung erfasst. Bitte Daten manuell vervollständigen.";
  else
    res.Message = std::string(p->IsCreditNote ? "Gutschrift" : "Rechnung") +
                  " erfasst und automatisch ausgelesen. Bitte prüfen und buchen." + lieferantText + gutschriftText +
                  anzahlungsText;
  if (!nichtUebernommen.empty()) res.Message += " Hinweis: " + join(nichtUebernommen, "; ") + ".";
  return res;
}

IngestResult IncomingInvoiceRepository::ingestMehrere(int64_t betriebID, const std::string& absPfad,
                                                      const std::string& relPfad,
                                                      const std::vector<ZugferdExtracted>& dateien, bool nurERechnung,
                                                      int64_t userID) const {
  IngestResult res;
  res.Parsed = true;
  const std::string hash = sha256File(absPfad);
  if (!hash.empty()) {
    auto r = DB.queryOpt(
        "SELECT `id`, COALESCE(`invoice_number`,'') FROM `incoming_invoices` WHERE `betrieb_id` = ? AND "
        "`file_hash` = ? ORDER BY `id` LIMIT 1",
        {betriebID, hash});
    if (r) {
      entfernen(absPfad);
      res.Duplicate = true;
      res.ID = r->get<int64_t>(0);
      res.Message = "Doppelter Beleg erkannt: Diese PDF wurde bereits eingelesen (u. a. Rechnung " +
                    nrText(res.ID, r->get<std::string>(1)) + ").";
      return res;
    }
  }
  std::vector<std::string> erfasst, vorhanden, fehler;
  for (size_t i = 0; i < dateien.size(); ++i) {
    const int n = int(i) + 1;
    const std::string xmlRel = ingestPdfToXMLPathNr(relPfad, n), xmlAbs = ingestPdfToXMLPathNr(absPfad, n);
    ParsedIncomingInvoice p;
    try {
      p = ParseXRechnungXML(dateien[i].XML);
    } catch (const std::exception& e) {
      fehler.push_back(dateien[i].Filename + ": nicht lesbar (" + e.what() + ")");
      continue;
    }
    try {
      if (!exklusivAblegen(xmlAbs, [&](int fd) { allesSchreiben(fd, dateien[i].XML.data(), dateien[i].XML.size()); }))
        throw Error("Name belegt");
    } catch (const std::exception& e) {
      log::line(log::kFehler, "XML " + xmlAbs + ": " + e.what());
      fehler.push_back(dateien[i].Filename + ": XML konnte nicht gespeichert werden");
      continue;
    }
    IngestOptionen opt;
    opt.SourceFormat = "zugferd";
    opt.XMLPath = xmlRel;
    opt.NurERechnung = nurERechnung;
    opt.UserID = userID;
    opt.FileHash = hash;
    IngestResult r = ingestAnlegen(betriebID, absPfad, relPfad, "pdf", &p, opt);
    res.Einzeln.push_back(r);
    const std::string label = trim(p.InvoiceNumber).empty() ? dateien[i].Filename : trim(p.InvoiceNumber);
    if (r.OK) {
      erfasst.push_back(label);
      if (res.ID == 0) res.ID = r.ID;
    } else if (r.Duplicate) {
      entfernen(xmlAbs);
      vorhanden.push_back(label);
    } else {
      entfernen(xmlAbs);
      fehler.push_back(label + ": " + r.Message);
    }
  }
  if (erfasst.empty()) {
    entfernen(absPfad);
    res.Duplicate = fehler.empty() && !vorhanden.empty();
  }
  std::vector<std::string> teile{"Die PDF enthielt " + std::to_string(dateien.size()) + " E-Rechnungen."};
  if (!erfasst.empty())
    teile.push_back(std::to_string(erfasst.size()) + " erfasst und automatisch ausgelesen (" + join(erfasst, ", ") +
                    ") \xE2\x80\x93 bitte prüfen und buchen.");
  if (!vorhanden.empty()) teile.push_back("Bereits vorhanden: " + join(vorhanden, ", ") + ".");
  if (!fehler.empty()) teile.push_back("Nicht erfasst: " + join(fehler, "; ") + ".");
  res.Message = join(teile, " ");
  res.OK = !erfasst.empty();
  return res;
}

IngestResult IncomingInvoiceRepository::IngestFile(int64_t betriebID, const std::string& absPfad,
                                                   const std::string& relPfad, const std::string& dateiname,
                                                   bool nurERechnung, int64_t userID) const {
  IngestResult res;
  const std::string endung = endungVon(dateiname);
  // An XML file is read once for its kind, its content and its hash.
  std::string kopf, xml;
  if (endung == "xml") {
    try {
      xml = leseDatei(absPfad);
    } catch (const std::exception& e) {
      log::line(log::kFehler, e.what());
    }
    kopf = xml.substr(0, 64);
  } else {
    std::ifstream f(absPfad, std::ios::binary);
    char b[64];
    f.read(b, sizeof b);
    kopf.assign(b, size_t(std::max<std::streamsize>(0, f.gcount())));
  }
  // The content must be what the name says: a PDF named .xml (or the other
  // way round) is refused like any other kind.
  if ((endung != "pdf" && endung != "xml") || ErkannterDateityp(kopf) != endung) {
    res.Message = "Nicht unterstütztes Dateiformat \xE2\x80\x9E" + endung +
                  "\xE2\x80\x9C \xE2\x80\x93 nur PDF/XML werden verarbeitet.";
    return res;
  }
  IngestOptionen opt;
  opt.NurERechnung = nurERechnung;
  opt.UserID = userID;
  opt.HashPruefen = opt.DateienLoeschen = true;
  std::optional<ParsedIncomingInvoice> parsed;
  if (endung == "pdf") {
    opt.SourceFormat = "pdf";
    std::vector<ZugferdExtracted> alle;
    bool gelesen = true;
    try {
      alle = ExtractZugferdAlle(absPfad);
    } catch (const std::exception& e) {
      gelesen = false;
      log::line(log::kWarnung, "PDF " + relPfad + " ohne lesbare E-Rechnung: " + e.what());
    }
    if (gelesen && alle.size() > 1) return ingestMehrere(betriebID, absPfad, relPfad, alle, nurERechnung, userID);
    if (gelesen && alle.size() == 1) {
      const std::string xmlAbs = pdfZuXml(absPfad);
      bool geschrieben = false;
      try {
        geschrieben = exklusivAblegen(xmlAbs, [&](int fd) { allesSchreiben(fd, alle[0].XML.data(), alle[0].XML.size()); });
      } catch (const std::exception& e) {
        log::line(log::kFehler, "XML " + xmlAbs + " nicht gespeichert: " + e.what());
      }
      if (geschrieben) {
        opt.XMLPath = pdfZuXml(relPfad);
        try {
          parsed = ParseXRechnungXML(alle[0].XML);
          opt.SourceFormat = "zugferd";
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "E-Rechnung in " + relPfad + " nicht lesbar: " + e.what());
        }
      }
    }
  } else {
    // Read above: an unreadable file has no kind and was refused there.
    opt.SourceFormat = "xrechnung_ubl";
    try {
      parsed = istOpenTrans(xml) ? ausOpenTrans(dateiname, xml) : ParseXRechnungXML(xml);
    } catch (const std::exception& e) {
      res.Unparsed = true;
      res.Message = std::string("Die XML-Datei ist keine lesbare E-Rechnung (XRechnung/ZUGFeRD): ") + e.what() +
                    ". Es wurde nichts angelegt \xE2\x80\x93 bitte die Datei prüfen oder die Rechnung über "
                    "\xE2\x80\x9EManuell erfassen\xE2\x80\x9C anlegen.";
      return res;
    }
    // The stored formats name the syntaxes of the German e-invoice; an
    // openTRANS invoice counts as captured from its stored XML.
    opt.SourceFormat = parsed->Format == "opentrans" ? "manual" : parsed->Format;
    opt.XMLPath = relPfad;
  }
  opt.FileHash = endung == "xml" ? sha256Hex(xml) : sha256File(absPfad);
  return ingestAnlegen(betriebID, absPfad, relPfad, endung, parsed ? &*parsed : nullptr, opt);
}

}  // namespace kh::betriebe::eingang
