/*
 * Builds the pain.008 direct debit and pain.001 credit transfer files as one string in memory.
 * Each generator checks the payments first, then the account holder's data, and throws on the
 * first problem before any XML is written. It then walks the payments again and writes the
 * elements through a single Xml object in the order the schema lays down. Small helpers write the
 * parts both formats share, such as group header, agent, address and purpose. Names and IBANs go
 * through the same reduction for the check and for the output.
 */
#include "finance/sepa/sepa_pain.h"

#include <ctime>
#include <regex>

#include "common/strings.h"
#include "contacts/sepa.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::finance {

namespace {

// XML writer with the indentation and escaping of both SEPA files.
class Xml {
 public:
  Xml() { out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"; }
  void reserve(size_t n) { out_.reserve(n); }
  void open(std::string_view name, std::string_view attrs = "") {
    indent();
    out_ += '<';
    out_ += name;
    out_ += attrs;
    out_ += ">\n";
    // Pushed after indent(), so the tag stands at its parent's depth and its children two spaces
    // deeper. The stack holds views: a name built in a temporary string would dangle by the time
    // close() reads it.
    stack_.push_back(name);
  }
  // Ends the innermost open element. Each open() needs exactly one close(); back() on an empty
  // stack is undefined behaviour.
  void close() {
    std::string_view name = stack_.back();
    stack_.pop_back();
    // The pop comes first, so the end tag lines up with its start tag.
    indent();
    out_ += "</";
    out_ += name;
    out_ += '>';
    // No line break follows the root element, so the file ends exactly with "</Document>".
    if (!stack_.empty()) out_ += '\n';
  }
  // Writes a leaf element on one line. Only value is escaped; attrs is copied as it stands and
  // must bring its own leading space, as in " Ccy=\"EUR\"".
  void text(std::string_view name, std::string_view value, std::string_view attrs = "") {
    indent();
    out_ += '<';
    out_ += name;
    out_ += attrs;
    out_ += '>';
    esc(out_, value);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
  }
  // Appends s to o as XML text. Inside the switch, continue goes on with the while loop, while
  // break leads to the range tests below it.
  static void esc(std::string& o, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '&': o += "&amp;"; ++i; continue;
        case '<': o += "&lt;"; ++i; continue;
        case '>': o += "&gt;"; ++i; continue;
        case '\'': o += "&#39;"; ++i; continue;
        case '"': o += "&#34;"; ++i; continue;
        case '\t': o += "&#x9;"; ++i; continue;
        case '\n': o += "&#xA;"; ++i; continue;
        // Written as a reference because an XML parser turns a raw carriage return into a line
        // feed.
        case '\r': o += "&#xD;"; ++i; continue;
        default: break;
      }
      // XML 1.0 forbids the remaining control characters even as references, so each one becomes
      // U+FFFD.
      if (c < 0x20) {
        o += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      if (c < 0x80) {
        o += char(c);
        ++i;
        continue;
      }
      // A multi-byte character: copied when well-formed, else U+FFFD.
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      // n is 0 for a stray continuation byte (0x80 to 0xBF). The length test keeps the loop below
      // from reading past the end when a character is cut off.
      bool ok = n > 0 && i + n <= s.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (!ok) {
        o += "\xEF\xBF\xBD";
        // Only one byte is skipped, so the byte C3 followed by "A" gives U+FFFD and then "A"; the
        // readable character is kept.
        ++i;
        continue;
      }
      o.append(s.substr(i, n));
      i += n;
    }
  }
  std::string str() const { return out_; }

 private:
  void indent() { out_.append(stack_.size() * 2, ' '); }
  std::string out_;
  std::vector<std::string_view> stack_;  // element names are literals
};

// Rounds to cents with money::RoundN, the same rounding the control sums use, so printed amounts
// and sums agree. The sign is dropped; the generators have refused amounts of 0 or less before
// they get here.
std::string betrag(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(money::RoundN(v, 2)));
  return buf;
}

// For error messages: keeps the sign, so an amount of -5 is reported as "-5.00".
std::string zweiStellen(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

struct Uhr {
  std::string stempel, creDtTm, heute;
};
// Formats one instant in local time in three ways. Because a generator calls this once, message
// id, creation time and default execution date cannot fall on different days around midnight.
Uhr uhr(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm = uhr::lokal(t);
  char a[32], b[32], c[16];
  std::strftime(a, sizeof a, "%Y%m%d%H%M%S", &tm);
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(c, sizeof c, "%Y-%m-%d", &tm);
  return {a, b, c};
}

// Tests the form only: 15 to 34 characters, two capitals, then capitals or digits. The check
// digits are not computed. Expects the result of sepaIbanNorm, since blanks and lower case fail
// here.
bool ibanForm(const std::string& n) {
  // Must come first: it makes the access to n[0] and n[1] below valid.
  if (n.size() < 15 || n.size() > 34) return false;
  if (!(n[0] >= 'A' && n[0] <= 'Z' && n[1] >= 'A' && n[1] <= 'Z')) return false;
  for (size_t i = 2; i < n.size(); ++i)
    if (!((n[i] >= 'A' && n[i] <= 'Z') || (n[i] >= '0' && n[i] <= '9'))) return false;
  return true;
}

// The group header: message id, creation time, count, control sum and the
// initiating party's name.
void gruppenkopf(Xml& x, const std::string& praefix, const Uhr& u, int64_t exportID, size_t anzahl, double summe,
                 const std::string& name) {
  x.open("GrpHdr");
  // Prefix (3), time stamp (14) and hyphen take 18 of the 35 characters, which leaves 17 for the
  // export id.
  x.text("MsgId", sepaText(praefix + u.stempel + "-" + std::to_string(exportID), 35));
  x.text("CreDtTm", u.creDtTm);
  x.text("NbOfTxs", std::to_string(anzahl));
  x.text("CtrlSum", betrag(summe));
  x.open("InitgPty");
  x.text("Nm", sepaText(name, 70));
  x.close();
  x.close();
}

// Writes the bank as BICFI, or as Othr/Id "NOTPROVIDED" when the BIC is blank, so the agent
// element never ends up empty.
void agent(Xml& x, const char* name, const std::string& bic) {
  x.open(name);
  x.open("FinInstnId");
  std::string b = toUpper(trim(bic));
  if (!b.empty()) {
    x.text("BICFI", b);
  } else {
    x.open("Othr");
    x.text("Id", "NOTPROVIDED");
    x.close();
  }
  x.close();
  x.close();
}

void anschrift(Xml& x, const std::optional<SepaAnschrift>& a) {
  // Without a usable address the whole PstlAdr is left out. Town and country are written
  // unconditionally below, while street, number and postcode appear only when filled.
  auto p = sepaPstlAdrAus(a);
  if (!p) return;
  x.open("PstlAdr");
  if (!p->StrtNm.empty()) x.text("StrtNm", p->StrtNm);
  if (!p->BldgNb.empty()) x.text("BldgNb", p->BldgNb);
  if (!p->PstCd.empty()) x.text("PstCd", p->PstCd);
  x.text("TwnNm", p->TwnNm);
  x.text("Ctry", p->Ctry);
  x.close();
}

// A purpose text without anything left after the reduction gets no RmtInf:
// the schema refuses an empty Ustrd.
void zweck(Xml& x, const std::string& info) {
  if (info.empty()) return;
  std::string u = sepaText(info, 140);
  if (u.empty()) return;
  x.open("RmtInf");
  x.text("Ustrd", u);
  x.close();
}

// The agent's BIC must be empty or of BICFI form.
void bicPruefen(const std::string& label, const std::string& bic, const char* wessen) {
  // The same trimming and upper-casing as in agent(), so the form tested here is the form written
  // there.
  std::string b = toUpper(trim(bic));
  if (!b.empty() && !sepaBICGueltig(b))
    throw Error(label + ": BIC " + wessen + " (" + b + ") hat kein gültiges Format");
}

}  // namespace

std::string endToEnd(const std::string& id) {
  std::string e = sepaText(id, 35);
  return e.empty() ? "NOTPROVIDED" : e;
}

// Works in three passes: validate, group by sequence type, write. The grouping comes before the
// writing because the group header already needs the count and sum of the whole file.
std::string GeneratePain008(int64_t exportID, const std::string& creditorName, const std::string& creditorIBAN,
                            const std::string& creditorBIC, const std::string& creditorID,
                            const std::string& collectionDate, const std::vector<DDTransaction>& txs,
                            std::chrono::system_clock::time_point now) {
  for (const auto& t : txs) {
    // Names the payment in every message; without an end-to-end id the mandate id stands in. If
    // both are empty the label reads Position "".
    std::string label = "Position " + quote(!t.EndToEndID.empty() ? t.EndToEndID : t.MandateID);
    if (trim(t.MandateID).empty()) throw Error(label + ": Mandatsreferenz fehlt");
    if (trim(t.MandateSignDate).empty()) throw Error(label + ": Unterschriftsdatum des Mandats fehlt");
    if (t.Amount <= 0) throw Error(label + ": Betrag muss größer als 0 sein (war " + zweiStellen(t.Amount) + ")");
    if (!ibanForm(sepaIbanNorm(t.DebtorIBAN))) throw Error(label + ": IBAN fehlt oder hat ein ungültiges Format");
    if (trim(t.DebtorName).empty() || sepaText(t.DebtorName, 70).empty())
      throw Error(label + ": Name des Zahlungspflichtigen fehlt");
    // Catches a mandate id that is not blank but loses all its characters in sepaText, as "€€€"
    // does; the blank test above lets it through.
    if (sepaText(t.MandateID, 35).empty()) throw Error(label + ": Mandatsreferenz fehlt");
    if (!sepaDatumGueltig(trim(t.MandateSignDate)))
      throw Error(label + ": Unterschriftsdatum des Mandats " + quote(t.MandateSignDate) + " ist kein gültiges Datum");
    bicPruefen(label, t.DebtorBIC, "des Zahlungspflichtigen");
  }
  // The loop above does nothing for an empty list, so this case needs its own test.
  if (txs.empty()) throw Error("die Lastschriftdatei enthält keine Zahlungen");
  if (sepaText(creditorName, 70).empty()) throw Error("Name des Zahlungsempfängers (Kontoinhaber) fehlt");
  if (!ibanForm(sepaIbanNorm(creditorIBAN))) throw Error("IBAN des Bankkontos fehlt oder hat ein ungültiges Format");
  bicPruefen("Bankkonto", creditorBIC, "des Bankkontos");
  if (!sepaDatumGueltig(collectionDate)) throw Error("Einzugsdatum " + quote(collectionDate) + " ist kein gültiges Datum");
  contacts::GlaeubigerIDPruefen(creditorID);

  // Blocks per sequence type in the order of first occurrence.
  std::vector<std::string> folge;
  // folge[k] is the sequence type of bloecke[k]; both grow together. The pointers refer to
  // elements of txs, which stays unchanged for the whole call.
  std::vector<std::vector<const DDTransaction*>> bloecke;
  double summe = 0;
  for (const auto& t : txs) {
    // Compared after normalising, so "frst " and "Frst" share one block.
    std::string seq = normalizeSepaSequence(t.SequenceType);
    size_t k = 0;
    while (k < folge.size() && folge[k] != seq) ++k;
    if (k == folge.size()) {
      folge.push_back(seq);
      bloecke.emplace_back();
    }
    bloecke[k].push_back(&t);
    // Each amount is rounded before it is added, so the sum matches the printed amounts: 10.005,
    // 0.1 and 0.2 give 10.01 + 0.10 + 0.20 = 10.31.
    summe += money::RoundN(t.Amount, 2);
  }
  Uhr u = uhr(now);
  Xml x;
  x.reserve(2048 + txs.size() * 900);
  x.open("Document", " xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.008.001.08\"");
  x.open("CstmrDrctDbtInitn");
  gruppenkopf(x, "DD-", u, exportID, txs.size(), summe, creditorName);
  for (size_t k = 0; k < folge.size(); ++k) {
    double s = 0;
    for (auto* t : bloecke[k]) s += money::RoundN(t->Amount, 2);
    x.open("PmtInf");
    // The sequence type keeps the ids of the blocks apart, for example PMT-17-RCUR and
    // PMT-17-FRST.
    x.text("PmtInfId", sepaText("PMT-" + std::to_string(exportID) + "-" + folge[k], 35));
    x.text("PmtMtd", "DD");
    x.text("BtchBookg", "false");
    x.text("NbOfTxs", std::to_string(bloecke[k].size()));
    x.text("CtrlSum", betrag(s));
    x.open("PmtTpInf");
    x.open("SvcLvl");
    x.text("Cd", "SEPA");
    x.close();
    x.open("LclInstrm");
    x.text("Cd", "CORE");
    x.close();
    x.text("SeqTp", folge[k]);
    x.close();
    // One collection date applies to every block of the file.
    x.text("ReqdColltnDt", collectionDate);
    x.open("Cdtr");
    x.text("Nm", sepaText(creditorName, 70));
    x.close();
    x.open("CdtrAcct");
    x.open("Id");
    x.text("IBAN", sepaIbanNorm(creditorIBAN));
    x.close();
    x.close();
    agent(x, "CdtrAgt", creditorBIC);
    x.open("CdtrSchmeId");
    x.open("Id");
    x.open("PrvtId");
    x.open("Othr");
    x.text("Id", creditorID);
    x.open("SchmeNm");
    x.text("Prtry", "SEPA");
    x.close();
    x.close();
    x.close();
    x.close();
    x.close();
    for (auto* t : bloecke[k]) {
      x.open("DrctDbtTxInf");
      x.open("PmtId");
      x.text("EndToEndId", endToEnd(t->EndToEndID));
      x.close();
      x.text("InstdAmt", betrag(t->Amount), " Ccy=\"EUR\"");
      x.open("DrctDbtTx");
      x.open("MndtRltdInf");
      x.text("MndtId", sepaText(t->MandateID, 35));
      x.text("DtOfSgntr", t->MandateSignDate);
      std::string altRef = trim(t->AmendOrigMandateID);
      // An original value equal to the current one is no amendment. Once both are cleared,
      // AmdmntInd and its details are left out.
      if (altRef == t->MandateID) altRef.clear();
      std::string altIBAN = sepaIbanNorm(t->AmendOrigIBAN);
      std::string iban = sepaIbanNorm(t->DebtorIBAN);
      if (altIBAN == iban) altIBAN.clear();
      if (!altRef.empty() || !altIBAN.empty()) {
        x.text("AmdmntInd", "true");
        x.open("AmdmntInfDtls");
        if (!altRef.empty()) x.text("OrgnlMndtId", sepaText(altRef, 35));
        if (!altIBAN.empty()) {
          // Same bank means the same country code and the same eight characters from position 4;
          // the check digits at 2 and 3 are skipped because they differ per account.
          // DE44370400440532013001 and DE89370400440532013000 share DE and 37040044, so the old
          // IBAN is written. The size tests keep substr in range, and an original IBAN under 12
          // characters takes the other branch.
          bool selbeBank = altIBAN.size() >= 12 && iban.size() >= 12 && altIBAN.substr(0, 2) == iban.substr(0, 2) &&
                           altIBAN.substr(4, 8) == iban.substr(4, 8);
          if (selbeBank) {
            x.open("OrgnlDbtrAcct");
            x.open("Id");
            x.text("IBAN", altIBAN);
            x.close();
            x.close();
          } else {
            x.open("OrgnlDbtrAgt");
            x.open("FinInstnId");
            x.open("Othr");
            // SMNDA is the SEPA code for a mandate whose debtor has moved to another bank; the old
            // IBAN itself is not written then.
            x.text("Id", "SMNDA");
            x.close();
            x.close();
            x.close();
          }
        }
        x.close();
      }
      x.close();
      x.close();
      agent(x, "DbtrAgt", t->DebtorBIC);
      x.open("Dbtr");
      x.text("Nm", sepaText(t->DebtorName, 70));
      anschrift(x, t->DebtorAddr);
      x.close();
      x.open("DbtrAcct");
      x.open("Id");
      x.text("IBAN", iban);
      x.close();
      x.close();
      zweck(x, t->RemittanceInfo);
      x.close();
    }
    x.close();
  }
  x.close();
  x.close();
  return x.str();
}

// Unlike the direct debit file, all transfers go into one PmtInf, so group header and block carry
// the same count and sum. The payee's bank is given by the IBAN alone.
std::string GeneratePain001(int64_t exportID, const std::string& debtorName, const std::string& debtorIBAN,
                            const std::string& debtorBIC, const std::string& executionDate,
                            const std::vector<CTTransaction>& txs, std::chrono::system_clock::time_point now) {
  for (const auto& t : txs) {
    std::string label = "Position " + quote(!t.EndToEndID.empty() ? t.EndToEndID : t.CreditorName);
    if (t.Amount <= 0) throw Error(label + ": Betrag muss größer als 0 sein (war " + zweiStellen(t.Amount) + ")");
    if (!ibanForm(sepaIbanNorm(t.CreditorIBAN))) throw Error(label + ": IBAN fehlt oder hat ein ungültiges Format");
    if (trim(t.CreditorName).empty() || sepaText(t.CreditorName, 70).empty())
      throw Error(label + ": Name des Zahlungsempfängers fehlt");
  }
  if (txs.empty()) throw Error("die Überweisungsdatei enthält keine Zahlungen");
  if (sepaText(debtorName, 70).empty()) throw Error("Name des Auftraggebers (Kontoinhaber) fehlt");
  if (!ibanForm(sepaIbanNorm(debtorIBAN))) throw Error("IBAN des Bankkontos fehlt oder hat ein ungültiges Format");
  bicPruefen("Bankkonto", debtorBIC, "des Bankkontos");
  Uhr u = uhr(now);
  // An empty execution date means today, taken from the same clock reading as the message id.
  std::string datum = executionDate.empty() ? u.heute : executionDate;
  if (!sepaDatumGueltig(datum)) throw Error("Ausführungsdatum " + quote(datum) + " ist kein gültiges Datum");
  double summe = 0;
  for (const auto& t : txs) summe += money::RoundN(t.Amount, 2);
  Xml x;
  x.reserve(2048 + txs.size() * 700);
  x.open("Document", " xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.001.001.09\"");
  x.open("CstmrCdtTrfInitn");
  gruppenkopf(x, "CT-", u, exportID, txs.size(), summe, debtorName);
  x.open("PmtInf");
  x.text("PmtInfId", sepaText("PMT-" + std::to_string(exportID), 35));
  x.text("PmtMtd", "TRF");
  x.text("BtchBookg", "false");
  x.text("NbOfTxs", std::to_string(txs.size()));
  x.text("CtrlSum", betrag(summe));
  x.open("PmtTpInf");
  x.open("SvcLvl");
  x.text("Cd", "SEPA");
  x.close();
  x.close();
  // In this version of pain.001 the date sits in a Dt child, whereas ReqdColltnDt in pain.008
  // holds it directly.
  x.open("ReqdExctnDt");
  x.text("Dt", datum);
  x.close();
  x.open("Dbtr");
  x.text("Nm", sepaText(debtorName, 70));
  x.close();
  x.open("DbtrAcct");
  x.open("Id");
  x.text("IBAN", sepaIbanNorm(debtorIBAN));
  x.close();
  x.close();
  agent(x, "DbtrAgt", debtorBIC);
  for (const auto& t : txs) {
    x.open("CdtTrfTxInf");
    x.open("PmtId");
    x.text("EndToEndId", endToEnd(t.EndToEndID));
    x.close();
    // pain.001 wraps InstdAmt in Amt; pain.008 has it directly below the transaction.
    x.open("Amt");
    x.text("InstdAmt", betrag(t.Amount), " Ccy=\"EUR\"");
    x.close();
    x.open("Cdtr");
    x.text("Nm", sepaText(t.CreditorName, 70));
    anschrift(x, t.CreditorAddr);
    x.close();
    x.open("CdtrAcct");
    x.open("Id");
    x.text("IBAN", sepaIbanNorm(t.CreditorIBAN));
    x.close();
    x.close();
    zweck(x, t.RemittanceInfo);
    x.close();
  }
  x.close();
  x.close();
  x.close();
  return x.str();
}

}  // namespace kh::finance
