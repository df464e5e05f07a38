#pragma once
// The base of the bank page tests: the SKR03 chart with ledger account
// 1200, fiscal years 2025 to 2027, two businesses, a user of every right,
// a reader (finance.view only) and a user of the bank accounts only; and
// small camt.053 documents.
#include <gtest/gtest.h>

#include <string>

#include "finance/bankimport/bankkonten.h"
#include "finance/ledger_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web::banktest {

using testbasis::Antwort;
using testbasis::Browser;
using testbasis::formular;

struct Bank : testbasis::Umgebung {
  Browser chef, leser, kontist;
  Bank() : chef(vorbereitet()), leser(*this), kontist(*this) {
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    benutzer("leser", R"({"finance.view":true})");
    EXPECT_EQ(leser.anmelden("leser").status, 303);
    benutzer("kontist", R"({"bank_accounts":true})");
    EXPECT_EQ(kontist.anmelden("kontist").status, 303);
  }
  Umgebung& vorbereitet() {
    finance::testbasis::prepare(db);
    return *this;
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const { return db.queryRow(sql, p).get<int64_t>(0); }
  // A bank account through the account form; returns its id.
  int64_t bankkonto(const std::string& name, const std::string& iban, const std::string& sachkonto) {
    auto a = chef.postForm("/finance/bank-accounts/new",
                           formular({{"name", name}, {"account_holder", "Muster GmbH"}, {"iban", iban},
                                     {"chart_account_number", sachkonto}}));
    EXPECT_EQ(a.status, 303) << a.body;
    return zahl("SELECT `id` FROM `bank_accounts` WHERE `name` = ?", {name});
  }
};

// The bank account "Hausbank" (ledger account 1201) made through the
// repository and one import run on it, read at the given time.
struct HausbankLauf {
  int64_t Konto = 0, Lauf = 0;
};
// An own bank account with its ledger account, made through the repository.
inline int64_t eigenesKonto(testbasis::Umgebung& u, const std::string& name, const std::string& iban,
                            const std::string& sachkonto) {
  finance::BankAccountInput in;
  in.Name = name;
  in.AccountHolder = "Muster";
  in.IBAN = iban;
  in.ChartAccountNumber = sachkonto;
  return u.srv->BankAccounts->Create(in);
}
inline HausbankLauf hausbankMitLauf(testbasis::Umgebung& u, const std::string& datei, const std::string& eingelesen) {
  HausbankLauf h;
  h.Konto = eigenesKonto(u, "Hausbank", "DE89370400440532013000", "1201");
  h.Lauf = u.db.exec("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, `imported_at`) "
                     "VALUES (?, 'camt053', ?, ?)",
                     {h.Konto, datei, eingelesen})
               .lastInsertId;
  return h;
}

inline std::string xmlText(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return out;
}

// A multipart post through the browser, with the CSRF token; no file part
// for an empty file name.
inline Antwort mehrteilig(Browser& b, const std::string& pfad,
                          const std::vector<std::pair<std::string, std::string>>& felder, const std::string& dateifeld,
                          const std::string& name, const std::string& inhalt) {
  if (!b.cookies.count(auth::kCSRFCookie)) b.get("/login");
  const std::string grenze = "----khgrenze7";
  std::string body;
  auto feld = [&](const std::string& k, const std::string& v) {
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  };
  feld("csrf_token", b.cookies[auth::kCSRFCookie]);
  for (const auto& [k, v] : felder) feld(k, v);
  if (!name.empty())
    body += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + dateifeld + "\"; filename=\"" + name +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + inhalt + "\r\n";
  body += "--" + grenze + "--\r\n";
  return b.anfrage("POST", pfad, body, {{"Content-Type", "multipart/form-data; boundary=" + grenze}});
}

// One camt.053 entry: amount with sign, date, counterparty, purpose.
inline std::string camtEintrag(double betrag, const std::string& datum, const std::string& partei,
                               const std::string& zweck, const std::string& parteiIban = "DE02120300000000202051") {
  const bool haben = betrag >= 0;
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", haben ? betrag : -betrag);
  const std::string rolle = haben ? "Dbtr" : "Cdtr";
  return "<Ntry><Amt Ccy=\"EUR\">" + std::string(b) + "</Amt><CdtDbtInd>" + (haben ? "CRDT" : "DBIT") +
         "</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>" + datum + "</Dt></BookgDt><ValDt><Dt>" + datum +
         "</Dt></ValDt><NtryDtls><TxDtls><RltdPties><" + rolle + "><Nm>" + xmlText(partei) + "</Nm></" + rolle + "><" + rolle +
         "Acct><Id><IBAN>" + parteiIban + "</IBAN></Id></" + rolle + "Acct></RltdPties><RmtInf><Ustrd>" + zweck +
         "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
}
inline std::string camtDokument(const std::string& eigeneIban, const std::string& eintraege) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Document "
         "xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\"><BkToCstmrStmt><Stmt><Acct><Id><IBAN>" +
         eigeneIban + "</IBAN></Id></Acct>" + eintraege + "</Stmt></BkToCstmrStmt></Document>";
}

}  // namespace kh::web::banktest
