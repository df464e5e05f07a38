#include "web/server.h"
#include "web/shop_rueckmeldung.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "auth/service.h"
#include "betriebe/stamm/zugriff.h"
#include "backup/ziele.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/euer.h"
#include "betriebe/stamm/konten.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/nummernkreise.h"
#include "betriebe/ausgabe/versandanhaenge.h"
#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "common/embed.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "finance/accounts.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/offene_posten.h"
#include "finance/paypal/paypal.h"
#include "finance/sepa/sepa_queue.h"
#include "finance/sumup/sumup.h"
#include "flash/flash.h"
#include "gdpr/gdpr.h"
#include "kompakt/kompakt.h"
#include "mail/mail.h"
#include "settings/vat.h"
#include "users/users.h"
#include "miete/miete.h"
#include "vat/vat.h"
#include "web/funktionen.h"
#include "web/routen.h"
#include "webauthnx/passkeys.h"

KH_EMBEDDED_DECLARE(web_archive)

namespace kh::web {

const kompakt::FS& webArchiv() {
  static const kompakt::FS fs = kompakt::MussLesen(KH_EMBEDDED(web_archive));
  return fs;
}

std::string staticVersionOf(const kompakt::FS& fs) {
  // The map is ordered by path in byte order, which is the order the
  // digest needs.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const auto& [path, bytes] : fs.files()) {
    if (!startsWith(path, "static/")) continue;
    if (!endsWith(path, ".js") && !endsWith(path, ".css")) continue;
    EVP_DigestUpdate(ctx.get(), path.data(), path.size());
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), sum, &n);
  return hexLower(std::string_view(reinterpret_cast<const char*>(sum), n)).substr(0, 12);
}

const std::string& StaticVersion() {
  static const std::string v = staticVersionOf(webArchiv());
  return v;
}

std::shared_ptr<const tmpl::FuncMap> funktionen() {
  static const std::shared_ptr<const tmpl::FuncMap> fm = [] {
    auto m = std::make_shared<tmpl::FuncMap>();
    funktionenEintragen(*m);
    return m;
  }();
  return fm;
}

const std::vector<std::string>& loginSeiten() {
  static const std::vector<std::string> v = {"login", "login_2fa", "logout_bestaetigen"};
  return v;
}

std::map<std::string, std::string, std::less<>> vorlagenPfade(const kompakt::FS& fs) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [pfad, inhalt] : fs.files()) {
    if (!startsWith(pfad, "templates/") || !endsWith(pfad, ".html")) continue;
    std::string name = pfad.substr(pfad.rfind('/') + 1);
    name.resize(name.size() - 5);
    auto [it, neu] = out.emplace(name, pfad);
    if (!neu) throw Error("Template " + quote(name) + " doppelt: " + it->second + " und " + pfad);
  }
  return out;
}

namespace {
const std::map<std::string, std::string, std::less<>>& archivVorlagen() {
  static const auto m = vorlagenPfade(webArchiv());
  return m;
}

// The template names of the web archive, in name order.
std::vector<std::string> vorlagenNamen() {
  std::vector<std::string> out;
  for (const auto& [name, pfad] : archivVorlagen()) out.push_back(name);
  return out;
}

// The bytes of a template of the file tree, found by its base name.
const std::string& vorlageLesen(const kompakt::FS& fs, std::string_view name) {
  if (&fs == &webArchiv()) {
    auto it = archivVorlagen().find(name);
    if (it == archivVorlagen().end()) throw Error("Template " + quote(std::string(name)) + " fehlt");
    return fs.read(it->second);
  }
  auto m = vorlagenPfade(fs);
  auto it = m.find(name);
  if (it == m.end()) throw Error("Template " + quote(std::string(name)) + " fehlt");
  return fs.read(it->second);
}
}  // namespace

std::string vorlagenPfad(std::string_view name) {
  auto it = archivVorlagen().find(name);
  if (it == archivVorlagen().end()) throw Error("Template " + quote(std::string(name)) + " fehlt");
  return it->second;
}

// The pages on the main layout: every template that is neither a layout, a
// sign-in page nor a partial (a name starting with "_"), in name order.
const std::vector<std::string>& layoutSeiten() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    const auto& login = loginSeiten();
    for (auto& n : vorlagenNamen()) {
      if (n.starts_with("_") || n == "layout" || n == "layout_login") continue;
      if (std::find(login.begin(), login.end(), n) != login.end()) continue;
      out.push_back(std::move(n));
    }
    return out;
  }();
  return v;
}

// The partials every main page may call: the templates whose name starts
// with "_", in name order.
const std::vector<std::string>& layoutPartials() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (auto& n : vorlagenNamen())
      if (n.starts_with("_")) out.push_back(std::move(n));
    return out;
  }();
  return v;
}

namespace {
// The layout and the partials, parsed once for all pages on that layout.
tmpl::Builder layoutBasis(const kompakt::FS& fs, std::string_view layout, const std::vector<std::string>& partials) {
  tmpl::Builder b(funktionen());
  b.parse(std::string(layout) + ".html", vorlageLesen(fs, layout));
  for (const auto& p : partials) b.parse(p + ".html", vorlageLesen(fs, p));
  return b;
}

tmpl::Set seiteAufBasis(const tmpl::Builder& basis, const kompakt::FS& fs, std::string_view layout,
                        std::string_view page, tmpl::TreePool* pool = nullptr) {
  tmpl::Builder b = basis.clone();
  b.parse(std::string(page) + ".html", vorlageLesen(fs, page));
  return std::move(b).build({std::string(layout)}, pool);
}
}  // namespace

tmpl::Set pageTemplateAus(const kompakt::FS& fs, std::string_view layout, std::string_view page,
                          const std::vector<std::string>& partials) {
  return seiteAufBasis(layoutBasis(fs, layout, partials), fs, layout, page);
}

namespace {
std::atomic<int64_t> naechsteKennung{0};
}

Server::Server() : dbHandle_(std::make_unique<db::DB>()), Kennung(++naechsteKennung), DB(*dbHandle_) {}
Server::~Server() = default;

std::optional<Datenstand> Server::datenstand(daten::Arten arten) const {
  const std::optional<db::Version> v = DB.version(arten);
  if (!v) return std::nullopt;
  return Datenstand{v->own, v->source, v->other, v->arten};
}

void Server::shopRueckmeldungAnstossen() {
  try {
    if (ShopRueckmeldung) ShopRueckmeldung->anstossen();
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Shop-Rückmeldung: nicht angestoßen: ") + e.what());
  }
}

ShopRueckmeldungAmEnde::~ShopRueckmeldungAmEnde() { s.shopRueckmeldungAnstossen(); }

void Server::shopRueckmeldungBeenden() {
  if (ShopRueckmeldung) ShopRueckmeldung->beenden();
}

namespace {
// The page templates depend only on the embedded archive and the fixed
// functions, so they are kept for the process and shared by every server in
// it (the sets are immutable). Each page is built on its first use and kept
// from then on: the kept sets are at most one per page of the archive, and a
// process holds only those of the pages it served (a server at rest none).
struct Vorlagenablage {
  std::mutex sperre;
  std::map<std::string, tmpl::Builder, std::less<>> basis;  // layout -> layout and partials, parsed
  // The layout and the partials as escaped, held once for every page that
  // escapes them alike: each page keeps only its own templates.
  tmpl::TreePool gemeinsam;
  std::map<std::string, tmpl::Set, std::less<>> seiten;
};

Vorlagenablage& ablage() {
  static Vorlagenablage a;
  return a;
}

// Every page's place for its built set, made once and then only read: a
// view of a page already built takes no lock.
struct Seitenplatz {
  mutable std::atomic<const tmpl::Set*> set{nullptr};
};
const std::map<std::string, Seitenplatz, std::less<>>& seitenPlaetze() {
  static const std::map<std::string, Seitenplatz, std::less<>> m = [] {
    std::map<std::string, Seitenplatz, std::less<>> p;
    for (const auto& n : loginSeiten()) p.try_emplace(n);
    for (const auto& n : layoutSeiten()) p.try_emplace(n);
    return p;
  }();
  return m;
}

bool istSeite(const std::vector<std::string>& seiten, std::string_view name) {
  return std::binary_search(seiten.begin(), seiten.end(), name, std::less<>());
}

// The set of one page, built under the lock held by the caller; nullptr for a
// name that is no page of the archive.
const tmpl::Set* seiteBauen(Vorlagenablage& a, std::string_view seite) {
  if (auto it = a.seiten.find(seite); it != a.seiten.end()) return &it->second;
  const bool login = std::find(loginSeiten().begin(), loginSeiten().end(), seite) != loginSeiten().end();
  if (!login && !istSeite(layoutSeiten(), seite)) return nullptr;
  const std::string layout = login ? "layout_login" : "layout";
  const kompakt::FS& fs = webArchiv();
  auto basis = a.basis.find(layout);
  if (basis == a.basis.end()) {
    try {
      basis = a.basis.emplace(layout, layoutBasis(fs, layout, login ? std::vector<std::string>{} : layoutPartials()))
                  .first;
    } catch (const std::exception& e) {
      throw Error("Template " + quote(layout) + ": " + e.what(), std::current_exception());
    }
  }
  try {
    return &a.seiten.emplace(std::string(seite), seiteAufBasis(basis->second, fs, layout, seite, &a.gemeinsam))
                .first->second;
  } catch (const std::exception& e) {
    throw Error("Template " + quote(std::string(seite)) + ": " + e.what(), std::current_exception());
  }
}
}  // namespace

const tmpl::Set* seitenVorlage(std::string_view seite) {
  const auto& plaetze = seitenPlaetze();
  auto platz = plaetze.find(seite);
  if (platz == plaetze.end()) return nullptr;
  if (const tmpl::Set* s = platz->second.set.load(std::memory_order_acquire)) return s;
  Vorlagenablage& a = ablage();
  std::lock_guard l(a.sperre);
  const tmpl::Set* s = seiteBauen(a, seite);
  platz->second.set.store(s, std::memory_order_release);
  return s;
}

size_t gebauteSeitenVorlagen() {
  size_t n = 0;
  for (const auto& [name, platz] : seitenPlaetze())
    if (platz.set.load(std::memory_order_acquire)) ++n;
  return n;
}

void alleSeitenVorlagenPruefen() {
  // Built apart from the kept ones, each dropped once it came out whole:
  // the check leaves behind only what its first page view would build.
  Vorlagenablage probe;
  for (const auto* seiten : {&loginSeiten(), &layoutSeiten()})
    for (const auto& seite : *seiten) {
      seiteBauen(probe, seite);
      probe.seiten.clear();
    }
}

std::unique_ptr<Server> NewServer(db::DB db, std::string dialect, std::shared_ptr<auth::Service> authService,
                                  std::shared_ptr<auth::SessionManager> sessions, bool secureCookie,
                                  std::string uploadsDir, int64_t passwordMinLength, std::string encryptionKey,
                                  std::string backupDir, std::string baseURL) {
  flash::SetSecure(secureCookie);

  auto s = std::make_unique<Server>();
  s->DB = db;
  // One catalogue query at start instead of a question per optional table
  // on the first views.
  if (db) {
    try {
      auto namen = db.tables();
      s->Tabellen.emplace(namen.begin(), namen.end());
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Tabellen der Datenbank nicht gelesen: ") + e.what());
    }
  }
  s->Dialect = std::move(dialect);
  s->BackupDir = std::move(backupDir);
  // Profiles of kind "lokal" keep their folders below the backup directory.
  backup::SetzeLokaleBasis(s->BackupDir);
  s->BaseURL = std::move(baseURL);
  s->AuthService = std::move(authService);
  // A full disk lets in without its session row only an administrator who
  // reaches every business: a user of one business cannot make room, nor
  // use up the places of those who can.
  if (s->AuthService)
    s->AuthService->ohneZeileErlaubt = [db](const auth::User& u) {
      return u.Can("settings") &&
             !betriebe::AllowedBetriebIDs(db, u.ID, [&u](const std::string& k) { return u.Can(k); }).Restricted;
    };
  s->Sessions = std::move(sessions);
  s->SecureCookie = secureCookie;

  // The ledger's reversals release statement lines and incoming-invoice
  // payments through the documents' functions.
  betriebe::StornoFolgenEinrichten();
  s->CustomerNumbering = std::make_unique<betriebe::Numbering>(db);
  s->Contacts = std::make_unique<contacts::Repository>(db);
  s->WebAuthnCreds = std::make_unique<webauthnx::Repository>(db);
  s->Users = std::make_unique<users::Repository>(db);
  s->Accounts = std::make_unique<finance::AccountRepository>(db);
  s->VatRates = std::make_unique<settings::VatRateRepository>(db);
  s->EuerMapping = std::make_unique<betriebe::EuerMappingRepository>(db);
  s->Betriebe = std::make_unique<betriebe::Repository>(db);
  s->Customers = std::make_unique<betriebe::CustomerRepository>(db, s->CustomerNumbering.get());
  s->CustomerGroups = std::make_unique<betriebe::CustomerGroupRepository>(db);
  s->VatAccounts = std::make_unique<betriebe::VatAccountRepository>(db);
  s->ShopCustomerMappings = std::make_unique<betriebe::ShopCustomerMappingRepository>(db);
  s->Gdpr = std::make_unique<gdpr::Repository>(db);
  s->Vat = std::make_unique<vat::Repository>(db);
  s->Miete = std::make_unique<miete::Repository>(db);

  s->EncryptionKey = std::move(encryptionKey);
  mail::Einrichten(s->EncryptionKey);
  s->UploadsDir = std::move(uploadsDir);
  s->VersandAnhaenge = std::make_unique<betriebe::VersandAnhangRepository>();
  s->VersandAnhaenge->DB = db;
  s->VersandAnhaenge->UploadsDir = s->UploadsDir;
  s->PasswordMinLength = passwordMinLength;
  s->SepaExports = std::make_unique<finance::SepaExportRepository>(db, s->UploadsDir);
  s->PaypalAccounts = std::make_unique<finance::PaypalAccountRepository>(db, s->EncryptionKey);
  s->SumupConfigs = std::make_unique<finance::SumupConfigRepository>(db, s->EncryptionKey);
  s->BankAccounts = std::make_unique<finance::BankAccountRepository>(db);
  s->BankImports = std::make_unique<finance::BankImportRepository>(db);
  s->OpenItems = std::make_unique<finance::OpenItemsRepository>(db);
  // SumUp keys of older installations still stored in plain text.
  try {
    if (int n = s->SumupConfigs->KlartextVerschluesseln(); n > 0)
      log::line(log::kInfo, "SumUp: " + std::to_string(n) +
                " API-Schlüssel aus dem Klartext in den verschlüsselten Speicher übernommen");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SumUp-Schlüssel verschlüsseln: ") + e.what());
  }
  s->ShopRueckmeldung = std::make_unique<ShopRueckmelder>(db, s->EncryptionKey);
  return s;
}

}  // namespace kh::web
