#pragma once
// The web layer's one object: the shared database handle, the
// installation's directories and key, the parsed page templates and one
// repository per domain store. Built once at start by NewServer and kept for
// the life of the process; page handlers are free functions taking it first.
//
// Repositories are held behind forward declarations so that adding a page
// or a store recompiles one file, not the whole web layer.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/datenstand.h"
#include "httpd/http.h"
#include "tmpl/tmpl.h"

namespace kh::db {
class DB;
}
namespace kh::auth {
class Service;
class SessionManager;
}  // namespace kh::auth
namespace kh::kompakt {
class FS;
}
namespace kh::users {
class Repository;
}
namespace kh::betriebe {
class Repository;
class Numbering;
class CustomerRepository;
class CustomerGroupRepository;
class EuerMappingRepository;
class VatAccountRepository;
class ShopCustomerMappingRepository;
class VersandAnhangRepository;
}  // namespace kh::betriebe
namespace kh::contacts {
class Repository;
}
namespace kh::webauthnx {
class Repository;
}
namespace kh::finance {
class AccountRepository;
class SepaExportRepository;
class PaypalAccountRepository;
class SumupConfigRepository;
class BankAccountRepository;
class BankImportRepository;
class OpenItemsRepository;
}
namespace kh::settings {
class VatRateRepository;
}
namespace kh::gdpr {
class Repository;
}
namespace kh::vat {
class Repository;
}
namespace kh::miete {
class Repository;
}

namespace kh::web {

struct RouteInfo;
struct Bereich;
class ShopRueckmelder;

class Server {
  // Owns the handle DB names; declared first, so that it stands before DB
  // is bound to it and is destroyed after everything that uses it.
  std::unique_ptr<db::DB> dbHandle_;

 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Distinct for every server object; keys the caches that must never mix
  // two databases (the menu counters).
  const int64_t Kennung;

  // The cached upload limit of a reverse proxy (bytes) and whether it holds
  // a loaded value; read and written only under uploadGrenzeMu.
  std::mutex uploadGrenzeMu;
  int64_t uploadGrenzeWert = 0;
  bool uploadGrenzeOK = false;

  // The shared database handle. Pages pass it on to the repositories'
  // functions and run nothing on it themselves; held by reference so that
  // the web layer needs no database header to name it.
  db::DB& DB;
  // The current mark of the database's committed state of the kinds of
  // data (nullopt where it cannot be told: on MariaDB for any kind without
  // a mark of its own), for values a page keeps while nothing they depend
  // on changed.
  std::optional<Datenstand> datenstand(daten::Arten arten = daten::kAlle) const;
  std::string Dialect;
  // The tables of the database, read once when the server is made (the
  // schema does not change while it runs); nullopt when that read failed.
  std::optional<std::set<std::string, std::less<>>> Tabellen;
  std::string BackupDir;
  std::string ConfigPath;  // set by the program entry right after NewServer
  // The SQLite database file, for the dashboard's look at the free room of
  // its disk ("" on MariaDB); set by the program entry.
  std::string DatenbankDatei;
  std::string BaseURL;
  std::shared_ptr<auth::Service> AuthService;
  std::shared_ptr<auth::SessionManager> Sessions;
  bool SecureCookie = false;

  std::unique_ptr<contacts::Repository> Contacts;
  std::unique_ptr<webauthnx::Repository> WebAuthnCreds;
  std::unique_ptr<users::Repository> Users;
  std::unique_ptr<finance::AccountRepository> Accounts;
  std::unique_ptr<settings::VatRateRepository> VatRates;
  std::unique_ptr<betriebe::EuerMappingRepository> EuerMapping;
  std::unique_ptr<betriebe::Repository> Betriebe;
  std::unique_ptr<betriebe::CustomerRepository> Customers;
  std::unique_ptr<betriebe::CustomerGroupRepository> CustomerGroups;
  std::unique_ptr<betriebe::VatAccountRepository> VatAccounts;
  std::unique_ptr<betriebe::ShopCustomerMappingRepository> ShopCustomerMappings;
  // The rules of the automatic mail attachments, with their files below UploadsDir.
  std::unique_ptr<betriebe::VersandAnhangRepository> VersandAnhaenge;
  std::unique_ptr<gdpr::Repository> Gdpr;
  std::unique_ptr<vat::Repository> Vat;
  // The rentals: articles, contracts, billing and deposits.
  std::unique_ptr<miete::Repository> Miete;
  // The SEPA queue with its exports (files below UploadsDir), the PayPal
  // accounts and the SumUp settings.
  std::unique_ptr<finance::SepaExportRepository> SepaExports;
  std::unique_ptr<finance::PaypalAccountRepository> PaypalAccounts;
  std::unique_ptr<finance::SumupConfigRepository> SumupConfigs;
  // The bank accounts, the statement lines with their import runs, and the
  // open items the bank matching reads.
  std::unique_ptr<finance::BankAccountRepository> BankAccounts;
  std::unique_ptr<finance::BankImportRepository> BankImports;
  std::unique_ptr<finance::OpenItemsRepository> OpenItems;

  std::string EncryptionKey;
  std::string UploadsDir;
  int64_t PasswordMinLength = 0;

  // The route table of the whole web interface: global middlewares,
  // not-found page, every route with its access wrappers. Each call builds
  // a separate, identical router over this server (plain HTTP and HTTPS).
  httpd::Handler Router();
  // The page areas whose routes Router() registers after the core's (set
  // from web/alle, which knows them all).
  std::vector<Bereich> Bereiche;
  // The routes the last Router() call registered, with their access rules.
  std::vector<RouteInfo> RoutenInfo;

  // The number ranges behind Customers.
  std::unique_ptr<betriebe::Numbering> CustomerNumbering;

  // Starts the background feedback to the shops after a change they must
  // learn of (payment, cancellation, bulk action); returns at once.
  void shopRueckmeldungAnstossen();
  // Ends the background feedback before the database closes.
  void shopRueckmeldungBeenden();
  // Last member: destroyed first, so its worker ends while everything it
  // uses still stands.
  std::unique_ptr<ShopRueckmelder> ShopRueckmeldung;
};

// Builds the server. Its pages' templates are built on their first use
// (seitenVorlage); the program's start checks them all beforehand.
std::unique_ptr<Server> NewServer(db::DB db, std::string dialect, std::shared_ptr<auth::Service> authService,
                                  std::shared_ptr<auth::SessionManager> sessions, bool secureCookie,
                                  std::string uploadsDir, int64_t passwordMinLength, std::string encryptionKey,
                                  std::string backupDir, std::string baseURL);

// The template set of a page of the web archive (a sign-in page on its
// layout, every other page on the main layout with the partials), built on
// its first use and kept for the process; nullptr for a name that is no page.
// Throws kh::Error "Template \"name\": cause" when it does not parse.
const tmpl::Set* seitenVorlage(std::string_view seite);
// How many pages' sets are kept (built by seitenVorlage): at most one per
// page of the archive.
size_t gebauteSeitenVorlagen();
// Builds every page's set once and keeps none, so that a broken template
// stops the program's start instead of failing its page later: each page is
// built again on its first view. Throws as seitenVorlage.
void alleSeitenVorlagenPruefen();

// The built-in web archive (folders "templates" and "static"), unpacked on
// first use; a broken archive ends the process.
const kompakt::FS& webArchiv();

// 12 lower-case hex digits that change whenever a script or style sheet of
// the web archive changes (path or content).
const std::string& StaticVersion();
// The rule behind it, for any file tree: SHA-256 over path and bytes of
// every ".js" and ".css" file below "static/", in byte order of the paths.
std::string staticVersionOf(const kompakt::FS& fs);

// The template function set every page is parsed with.
std::shared_ptr<const tmpl::FuncMap> funktionen();

// One page's template set over a file tree (tests; the archive's pages come
// from seitenVorlage): the layout, the partials in order, the page; later
// definitions replace earlier ones. Throws the parser's error.
tmpl::Set pageTemplateAus(const kompakt::FS& fs, std::string_view layout, std::string_view page,
                          const std::vector<std::string>& partials);

// The page templates of a file tree: base name (without ".html") to its
// path below "templates/", where the core's lie directly and each page
// area's in its own folder ("templates/verwaltung/users_list.html"). A base
// name stands for one template only: a second one throws kh::Error.
std::map<std::string, std::string, std::less<>> vorlagenPfade(const kompakt::FS& fs);
// The path of one template of the web archive; throws kh::Error when none
// has that name.
std::string vorlagenPfad(std::string_view name);

// The pages of the sign-in layout and of the main layout, with the
// partials every main page gets.
const std::vector<std::string>& loginSeiten();
const std::vector<std::string>& layoutSeiten();
const std::vector<std::string>& layoutPartials();

}  // namespace kh::web
