#pragma once
// The start page (the first page the user's permissions allow) and the
// dashboard with its key figures and work lists.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::auth {
struct User;
}

namespace kh::web {

class Server;

void handleStartseite(Server& s, httpd::Request& r, httpd::Response& w);
void handleDashboard(Server& s, httpd::Request& r, httpd::Response& w);

// The address of the first landing-table row whose permission the user
// holds; "/profile" when none.
std::string landingPage(const auth::User& u);

struct dashStats {
  double RevenueYear = 0;
  double ExpensesYear = 0;
  double ResultYear = 0;
  int64_t OpenInvoices = 0;
  int64_t OverdueInvoices = 0;
  double OpenInvoicesAmount = 0;
  tmpl::List RecentDocuments;
  // Set when the documents could not be read (the card says so).
  std::string BelegeFehler;
  std::string FinanceBasis;
};
BOOST_DESCRIBE_STRUCT(dashStats, (),
                      (RevenueYear, ExpensesYear, ResultYear, OpenInvoices, OverdueInvoices, OpenInvoicesAmount,
                       RecentDocuments, BelegeFehler, FinanceBasis))

struct DashIncoming {
  int64_t Count = 0;
  double Amount = 0;
  int64_t MissingRate = 0;
};
BOOST_DESCRIBE_STRUCT(DashIncoming, (), (Count, Amount, MissingRate))

struct DashAppointment {
  int64_t ID = 0;
  std::string Title;
  std::optional<std::string> Location;
  std::string StartAt;
  bool AllDay = false;
  int64_t ProjectID = 0;
  std::optional<std::string> ProjectNumber;
  std::optional<std::string> ProjectName;
};
BOOST_DESCRIBE_STRUCT(DashAppointment, (),
                      (ID, Title, Location, StartAt, AllDay, ProjectID, ProjectNumber, ProjectName))

struct DashSubscription {
  int64_t ID = 0;
  std::string SubscriptionNumber;
  std::optional<std::string> EndDate;
  int64_t BetriebID = 0;
  std::optional<std::string> ProductName;
  std::optional<std::string> CustomerDisplay;
};
BOOST_DESCRIBE_STRUCT(DashSubscription, (),
                      (ID, SubscriptionNumber, EndDate, BetriebID, ProductName, CustomerDisplay))

struct DashProject {
  int64_t ID = 0;
  std::string ProjectNumber;
  std::string Name;
  std::string Status;
  std::optional<double> Budget;
  std::optional<std::string> CustomerName;
  double Hours = 0;
  double OpenAmount = 0;
  double TotalAmount = 0;
  // Use of the budget in whole percent, at most 100; -1 without a budget.
  int64_t BudgetPct() const;
};
BOOST_DESCRIBE_STRUCT(DashProject, (),
                      (ID, ProjectNumber, Name, Status, Budget, CustomerName, Hours, OpenAmount, TotalAmount,
                       BudgetPct))

struct DashAufgabe {
  int64_t Anzahl = 0;
  std::string Text;
  std::string Hinweis;
  std::string Link;
  std::string Symbol;
  std::string Farbe;
};
BOOST_DESCRIBE_STRUCT(DashAufgabe, (), (Anzahl, Text, Hinweis, Link, Symbol, Farbe))

DashIncoming dashIncoming(Server& s, const httpd::Request& r);
std::vector<DashAppointment> dashAppointments(Server& s, const httpd::Request& r);
// The open invoices and the latest final documents into stats; a failed read
// sets BelegeFehler and is logged.
void dashBelege(Server& s, const httpd::Request& r, dashStats& stats);
// The open tasks due within seven days, for the card "Fällige Aufgaben".
tmpl::Value dashDueTasks(Server& s, const auth::User& u);
// The first six due subscriptions and the number of all.
std::pair<std::vector<DashSubscription>, int64_t> dashSubscriptions(Server& s, const httpd::Request& r);
std::vector<DashProject> dashProjects(Server& s, const httpd::Request& r);
std::vector<DashAufgabe> dashZuErledigen(Server& s, const httpd::Request& r, const auth::User& u);
// The disks of the database, the uploads and the backups whose free room
// runs low (sysinfo::PlatzKnapp), each once: what, free MB, free percent.
tmpl::List dashPlatzKnapp(Server& s);

using finance::customerDisplayName;

}  // namespace kh::web
