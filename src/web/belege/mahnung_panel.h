#pragma once
// The dunning panel of an invoice page ("Mahnverfahren"): how far the
// dunning of the invoice has come, the proposal of its next level and its
// dunning block. The page puts the data of mahnverfahrenFuerRechnung under
// the key "Mahnverfahren" and places {{template "mahnverfahren_panel" .}};
// it also supplies "Document", "Dunnings" (the invoice's dunnings) and
// "CSRFToken". The form that sets or lifts a block posts to the dunning
// pages.
#include <boost/describe.hpp>
#include <optional>
#include <string>

#include "betriebe/mahnwesen/dunning.h"
#include "httpd/http.h"

namespace kh::betriebe {
struct Document;

// The dunning records as the pages show them.
BOOST_DESCRIBE_STRUCT(DunningPreview, (),
                      (DocumentID, DocumentNumber, CustomerDisplay, CurrentLevel, NextLevel, TotalGross, PaidAmount,
                       OpenAmount, DaysOverdue, DefaultFee, DefaultInterest, NewDueDate, DueDate, InterestExplanation,
                       DocumentDate, Currency, InterestPct, Sperre, NochNichtFaellig, StufeAb, VorigeFrist,
                       ZinsAb, ZinsGrund, BasiszinsWarnung, TotalWithFeeInterest))
BOOST_DESCRIBE_STRUCT(DunningCandidate, (),
                      (DocumentID, DocumentNumber, TotalGross, PaidAmount, DocumentDate, DueDate, CustomerDisplay,
                       CurrentLevel, NextLevel, DaysOverdue, NextFee, BetriebName, CustomerEmail, CustomerID, Currency,
                       OpenAmount, Status, NextDueFrom, LastDunningID, LastDunningNumber, LastDunningDate,
                       LastDeadline, LastSentAt, LastFeeInterest, DeadlineRunning, Sperre, StatusLabel))
}  // namespace kh::betriebe

namespace kh::web {

class Server;

// What the panel shows: the invoice's dunning state, the proposal of its
// next dunning and its block in force (each may be absent), and today.
struct mahnverfahrenAnsicht {
  std::optional<betriebe::DunningCandidate> Stand;
  std::optional<betriebe::DunningPreview> Vorschlag;
  std::optional<betriebe::Mahnsperre> Sperre;
  std::string Heute;
};
BOOST_DESCRIBE_STRUCT(mahnverfahrenAnsicht, (), (Stand, Vorschlag, Sperre, Heute))

// The panel data of a loaded document, or none when the page shows no
// panel (no user with "betriebe.dunning", not a finalised invoice in an
// open state, or neither overdue nor blocked). Without a block recorded
// (sperreMoeglich false, as the page's question found) none is read.
// `offen`: the invoice's open amount as the page read it already; without
// it the panel reads it.
std::optional<mahnverfahrenAnsicht> mahnverfahrenFuerRechnung(Server& s, httpd::Request& r,
                                                              const betriebe::Document* d, bool sperreMoeglich = true,
                                                              std::optional<double> offen = std::nullopt);

}  // namespace kh::web
