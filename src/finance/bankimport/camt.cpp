#include <libxml/xmlreader.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/strings.h"
#include "contacts/sepa.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/leser_intern.h"
#include "money/money.h"

namespace kh::finance {

namespace {

struct Othr {
  std::string id, prtry;
};
struct Partei {
  std::string nm, ptyNm;
  std::vector<Othr> othr, ptyOthr;
};
struct TxCode {
  std::string subFmly, fmly, prtry;
};
struct Detail {
  std::string acctSvcrRef, e2e, mndt;
  Partei dbtr, cdtr, ultmtCdtr;
  std::string dbtrIban, cdtrIban;
  std::vector<std::string> ustrd;
  std::string cdtrRef;
  std::string amt, txAmt, cdtDbt;
  TxCode code;
  std::string rsnCd, rsnPrtry;
};
struct Eintrag {
  std::string amt, cdtDbt, sts, stsCd, bookDt, bookDtTm, valDt, valDtTm, acctSvcrRef, addtl, rvsl;
  TxCode code;
  std::vector<Detail> details;
};

bool gleichOhneFall(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

double betragLesen(const std::string& s) {
  std::string t = trim(s);
  for (char& c : t)
    if (c == ',') c = '.';
  double v = 0;
  return leser::zahlLesen(t, v) ? v : 0;
}

std::string datum(const std::string& dt, const std::string& dtTm) {
  if (!dt.empty()) return dt;
  if (dtTm.size() >= 10) return dtTm.substr(0, 10);
  return "";
}

bool rueckgabeCode(const TxCode& c) {
  std::string sub = toUpper(trim(c.subFmly));
  if (sub == "ARET" || sub == "PRDD" || sub == "RPCR" || sub == "RRTN" || sub == "UPDD") return true;
  std::string p = toUpper(c.prtry), stueck;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '+' || p[i] == ' ' || p[i] == '/') {
      if (stueck == "109" || stueck == "159") return true;
      stueck.clear();
    } else {
      stueck += p[i];
    }
  }
  return false;
}

std::string glaeubigerDerPartei(const Partei& p) {
  std::vector<const Othr*> alle;
  for (const auto& o : p.othr) alle.push_back(&o);
  for (const auto& o : p.ptyOthr) alle.push_back(&o);
  for (const Othr* o : alle)
    if (gleichOhneFall(trim(o->prtry), "SEPA") && !trim(o->id).empty()) return contacts::NormalizeGlaeubigerID(trim(o->id));
  for (const Othr* o : alle)
    if (leser::glaeubigerGueltig(o->id)) return contacts::NormalizeGlaeubigerID(o->id);
  return "";
}

std::string parteiName(const Partei& p) {
  std::string n = trim(p.nm);
  return n.empty() ? trim(p.ptyNm) : n;
}

double detailBetrag(const Detail& d) {
  std::string a = trim(d.amt);
  return betragLesen(a.empty() ? d.txAmt : a);
}

BankImportTx position(const Eintrag& e, const Detail* d) {
  BankImportTx t;
  t.Date = datum(e.bookDt, e.bookDtTm);
  t.ValueDate = datum(e.valDt, e.valDtTm);
  t.AcctSvcrRef = d && !d->acctSvcrRef.empty() ? d->acctSvcrRef : e.acctSvcrRef;
  std::vector<std::string> teile;
  if (d) {
    t.DebtorName = parteiName(d->dbtr);
    t.CreditorName = parteiName(d->cdtr);
    t.DebtorIBAN = d->dbtrIban;
    t.CreditorIBAN = d->cdtrIban;
    for (const auto& u : d->ustrd) {
      std::string x = trim(u);
      if (!x.empty()) teile.push_back(x);
    }
    std::string ref = trim(d->cdtrRef);
    if (!ref.empty() && toLower(join(teile, " | ")).find(toLower(ref)) == std::string::npos) teile.push_back(ref);
    t.EndToEndID = d->e2e;
    t.MandateID = d->mndt;
    t.SepaCreditorID = glaeubigerDerPartei(d->cdtr);
    if (t.SepaCreditorID.empty()) t.SepaCreditorID = glaeubigerDerPartei(d->ultmtCdtr);
    std::string grund = toUpper(trim(d->rsnCd));
    if (grund.empty()) grund = toUpper(trim(d->rsnPrtry));
    if (!grund.empty()) {
      t.IsReturn = true;
      t.ReturnReason = grund;
    }
  }
  t.Reference = join(teile, " | ");
  if (t.Reference.empty()) t.Reference = trim(e.addtl);
  if (gleichOhneFall(trim(e.rvsl), "true") || rueckgabeCode(e.code) || (d && rueckgabeCode(d->code))) t.IsReturn = true;
  leser::ruecklaeuferAusText(t, e.addtl);
  return t;
}

void eintragZuZeilen(const Eintrag& e, std::vector<BankImportTx>& out) {
  std::string sts = trim(e.sts);
  if (sts.empty()) sts = e.stsCd;
  if (gleichOhneFall(sts, "PDNG")) return;
  double betrag = betragLesen(e.amt);
  bool soll = gleichOhneFall(e.cdtDbt, "DBIT");
  if (soll) betrag = -betrag;
  auto vorzeichen = [&](const Detail& d) {
    double a = detailBetrag(d);
    if (gleichOhneFall(d.cdtDbt, "DBIT") || (d.cdtDbt.empty() && betrag < 0)) a = -a;
    return a;
  };
  auto behalten = [&](BankImportTx t) {
    if (!t.Date.empty() && t.Amount != 0) out.push_back(std::move(t));
  };
  bool teilbar = e.details.size() > 1;
  if (teilbar) {
    double summe = 0;
    for (const auto& d : e.details) {
      if (!(detailBetrag(d) > 0)) {
        teilbar = false;
        break;
      }
      summe += vorzeichen(d);
    }
    if (teilbar && !(std::abs(summe - betrag) < 0.005)) teilbar = false;
  }
  if (teilbar) {
    for (const auto& d : e.details) {
      BankImportTx t = position(e, &d);
      t.Amount = vorzeichen(d);
      behalten(std::move(t));
    }
    return;
  }
  BankImportTx t = position(e, e.details.empty() ? nullptr : &e.details.front());
  t.Amount = betrag;
  behalten(std::move(t));
}

struct ReaderFrei {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// Walks the document as a stream and hands every element start (with its
// path of local names below the root) and every text to the callbacks.
// Throws on a document type declaration and on any parse error.
// A text belongs to the innermost open element only, so the caller's target
// is dropped at every element end ("ende").
template <class Start, class Text, class Ende>
void xmlLaufen(const std::string& utf8, Start&& start, Text&& text, Ende&& ende, std::string& wurzel) {
  // No DTD is loaded, no entity substituted, nothing fetched from the
  // network; a document type declaration is refused outright below.
  std::unique_ptr<xmlTextReader, ReaderFrei> r(xmlReaderForMemory(
      utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                         XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
  if (!r) throw Error("XML-Leser konnte nicht angelegt werden");
  std::vector<std::string> pfad;
  int rc;
  while ((rc = xmlTextReaderRead(r.get())) == 1) {
    int typ = xmlTextReaderNodeType(r.get());
    switch (typ) {
      case XML_READER_TYPE_DOCUMENT_TYPE:
        throw Error("Dokumenttyp-Deklarationen (DOCTYPE) sind nicht erlaubt");
      case XML_READER_TYPE_ENTITY_REFERENCE:
      case XML_READER_TYPE_ENTITY:
        throw Error("Entitäten sind nicht erlaubt");
      case XML_READER_TYPE_ELEMENT: {
        const char* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(r.get()));
        std::string n = name ? name : "";
        if (pfad.empty() && wurzel.empty()) {
          wurzel = n;
          if (n != "Document") throw Error("unerwartetes Wurzelelement <" + n + ">, erwartet <Document>");
        }
        pfad.push_back(std::move(n));
        start(pfad);
        if (xmlTextReaderIsEmptyElement(r.get())) {
          pfad.pop_back();
          ende();
        }
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        if (!pfad.empty()) pfad.pop_back();
        ende();
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        const char* v = reinterpret_cast<const char*>(xmlTextReaderConstValue(r.get()));
        if (v) text(pfad, std::string_view(v));
        break;
      }
      default:
        break;
    }
  }
  if (rc < 0) {
    const xmlError* f = xmlGetLastError();
    std::string m = f && f->message ? trim(f->message) : "ungültiges XML";
    throw Error(m.empty() ? "ungültiges XML" : m);
  }
  if (wurzel.empty()) throw Error("leeres Dokument");
}

// Where an element lies below the root: the statement list it belongs to,
// and the path below its entry (Ntry) or transaction detail (TxDtls).
struct Leser {
  std::vector<Eintrag> stmt, rpt;
  bool hatStmt = false;
  std::vector<Eintrag>* liste = nullptr;
  Eintrag* eintrag = nullptr;
  Detail* detail = nullptr;
  std::string* ziel = nullptr;

  static std::string unter(const std::vector<std::string>& p, size_t ab) {
    std::string s;
    for (size_t i = ab; i < p.size(); ++i) {
      if (!s.empty()) s += '/';
      s += p[i];
    }
    return s;
  }

  Partei* partei(const std::string& rel, std::string& rest) {
    static const std::pair<const char*, Partei Detail::*> arten[] = {
        {"RltdPties/Dbtr/", &Detail::dbtr}, {"RltdPties/Cdtr/", &Detail::cdtr}, {"RltdPties/UltmtCdtr/", &Detail::ultmtCdtr}};
    for (const auto& [vor, feld] : arten) {
      if (startsWith(rel, vor)) {
        rest = rel.substr(std::string_view(vor).size());
        return &(detail->*feld);
      }
    }
    return nullptr;
  }

  void start(const std::vector<std::string>& p) {
    ziel = nullptr;
    // p[0] is Document.
    if (p.size() == 3 && p[1] == "BkToCstmrStmt" && p[2] == "Stmt") hatStmt = true;
    if (p.size() == 4 && p[3] == "Ntry" &&
        ((p[1] == "BkToCstmrStmt" && p[2] == "Stmt") || (p[1] == "BkToCstmrAcctRpt" && p[2] == "Rpt"))) {
      liste = p[1] == "BkToCstmrStmt" ? &stmt : &rpt;
      liste->emplace_back();
      eintrag = &liste->back();
      detail = nullptr;
      return;
    }
    if (p.size() < 5 || p[3] != "Ntry" || !eintrag) return;
    if (p.size() == 6 && p[4] == "NtryDtls" && p[5] == "TxDtls") {
      eintrag->details.emplace_back();
      detail = &eintrag->details.back();
      return;
    }
    if (p.size() > 6 && p[4] == "NtryDtls" && p[5] == "TxDtls" && detail) {
      startDetail(unter(p, 6));
      return;
    }
    if (p[4] == "NtryDtls") return;
    std::string rel = unter(p, 4);
    Eintrag& e = *eintrag;
    static const std::pair<const char*, std::string Eintrag::*> felder[] = {
        {"Amt", &Eintrag::amt},           {"CdtDbtInd", &Eintrag::cdtDbt},    {"Sts", &Eintrag::sts},
        {"Sts/Cd", &Eintrag::stsCd},      {"BookgDt/Dt", &Eintrag::bookDt},   {"BookgDt/DtTm", &Eintrag::bookDtTm},
        {"ValDt/Dt", &Eintrag::valDt},    {"ValDt/DtTm", &Eintrag::valDtTm},  {"AcctSvcrRef", &Eintrag::acctSvcrRef},
        {"AddtlNtryInf", &Eintrag::addtl}, {"RvslInd", &Eintrag::rvsl}};
    for (const auto& [pf, feld] : felder) {
      if (rel == pf) {
        ziel = &(e.*feld);
        ziel->clear();
        return;
      }
    }
    if (rel == "BkTxCd/Domn/Fmly/SubFmlyCd") ziel = &e.code.subFmly;
    else if (rel == "BkTxCd/Domn/Fmly/Cd") ziel = &e.code.fmly;
    else if (rel == "BkTxCd/Prtry/Cd") ziel = &e.code.prtry;
    if (ziel) ziel->clear();
  }

  void startDetail(const std::string& rel) {
    Detail& d = *detail;
    static const std::pair<const char*, std::string Detail::*> felder[] = {
        {"Refs/AcctSvcrRef", &Detail::acctSvcrRef},
        {"Refs/EndToEndId", &Detail::e2e},
        {"Refs/MndtId", &Detail::mndt},
        {"RltdPties/DbtrAcct/Id/IBAN", &Detail::dbtrIban},
        {"RltdPties/CdtrAcct/Id/IBAN", &Detail::cdtrIban},
        {"RmtInf/Strd/CdtrRefInf/Ref", &Detail::cdtrRef},
        {"Amt", &Detail::amt},
        {"AmtDtls/TxAmt/Amt", &Detail::txAmt},
        {"CdtDbtInd", &Detail::cdtDbt},
        {"RtrInf/Rsn/Cd", &Detail::rsnCd},
        {"RtrInf/Rsn/Prtry", &Detail::rsnPrtry}};
    for (const auto& [pf, feld] : felder) {
      if (rel == pf) {
        ziel = &(d.*feld);
        ziel->clear();
        return;
      }
    }
    if (rel == "RmtInf/Ustrd") {
      d.ustrd.emplace_back();
      ziel = &d.ustrd.back();
      return;
    }
    if (rel == "BkTxCd/Domn/Fmly/SubFmlyCd") ziel = &d.code.subFmly;
    else if (rel == "BkTxCd/Domn/Fmly/Cd") ziel = &d.code.fmly;
    else if (rel == "BkTxCd/Prtry/Cd") ziel = &d.code.prtry;
    if (ziel) {
      ziel->clear();
      return;
    }
    std::string rest;
    Partei* pt = partei(rel, rest);
    if (!pt) return;
    if (rest == "Nm") ziel = &pt->nm;
    else if (rest == "Pty/Nm") ziel = &pt->ptyNm;
    else if (rest == "Id/PrvtId/Othr") pt->othr.emplace_back();
    else if (rest == "Pty/Id/PrvtId/Othr") pt->ptyOthr.emplace_back();
    else if (rest == "Id/PrvtId/Othr/Id" && !pt->othr.empty()) ziel = &pt->othr.back().id;
    else if (rest == "Id/PrvtId/Othr/SchmeNm/Prtry" && !pt->othr.empty()) ziel = &pt->othr.back().prtry;
    else if (rest == "Pty/Id/PrvtId/Othr/Id" && !pt->ptyOthr.empty()) ziel = &pt->ptyOthr.back().id;
    else if (rest == "Pty/Id/PrvtId/Othr/SchmeNm/Prtry" && !pt->ptyOthr.empty()) ziel = &pt->ptyOthr.back().prtry;
    if (ziel) ziel->clear();
  }
};

}  // namespace

namespace leser {

std::string xmlAlsUtf8(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // The character set of the XML declaration, when there is one; the text
  // handed to the parser always declares UTF-8, because it is UTF-8 by then
  // (an unknown name is read as UTF-8 too).
  if (!startsWith(bytes, "<?xml")) return std::string(bytes);
  size_t ende = bytes.find("?>");
  if (ende == std::string_view::npos || ende > 400) return std::string(bytes);
  std::string_view kopf = bytes.substr(0, ende);
  size_t p = kopf.find("encoding");
  if (p == std::string_view::npos) return std::string(bytes);
  size_t a = kopf.find_first_of("\"'", p);
  if (a == std::string_view::npos) return std::string(bytes);
  size_t e = kopf.find(kopf[a], a + 1);
  if (e == std::string_view::npos) return std::string(bytes);
  std::string enc = toLower(trim(kopf.substr(a + 1, e - a - 1)));
  std::string rest(bytes.substr(e));
  if (enc == "cp1252" || enc == "windows-1252") rest = NachUtf8(bytes.substr(e), true);
  else if (enc == "latin1" || enc == "iso8859-1" || enc == "iso-8859-1") rest = NachUtf8(bytes.substr(e), false);
  return std::string(bytes.substr(0, a + 1)) + "UTF-8" + rest;
}

}  // namespace leser

std::vector<BankImportTx> ParseCamt053(std::string_view content) {
  Leser l;
  try {
    std::string utf8 = leser::xmlAlsUtf8(content);
    std::string wurzel;
    xmlLaufen(
        utf8, [&](const std::vector<std::string>& p) { l.start(p); },
        [&](const std::vector<std::string>&, std::string_view v) {
          if (l.ziel) l.ziel->append(v);
        },
        [&] { l.ziel = nullptr; }, wurzel);
  } catch (const Error&) {
    rethrowWrapped("camt.053-XML konnte nicht gelesen werden");
  }
  std::vector<BankImportTx> out;
  for (const auto& e : l.hatStmt ? l.stmt : l.rpt) eintragZuZeilen(e, out);
  return out;
}

std::string CamtKontoIBAN(std::string_view content) {
  std::vector<std::string> stmt, rpt;
  std::string* ziel = nullptr;
  try {
    std::string utf8 = leser::xmlAlsUtf8(content), wurzel;
    xmlLaufen(
        utf8,
        [&](const std::vector<std::string>& p) {
          ziel = nullptr;
          if (p.size() == 6 && p[3] == "Acct" && p[4] == "Id" && p[5] == "IBAN" &&
              ((p[1] == "BkToCstmrStmt" && p[2] == "Stmt") || (p[1] == "BkToCstmrAcctRpt" && p[2] == "Rpt"))) {
            auto& liste = p[1] == "BkToCstmrStmt" ? stmt : rpt;
            liste.emplace_back();
            ziel = &liste.back();
          }
        },
        [&](const std::vector<std::string>&, std::string_view v) {
          if (ziel) ziel->append(v);
        },
        [&] { ziel = nullptr; }, wurzel);
  } catch (const Error&) {
    // A file that cannot be decoded names no account; the reader itself
    // reports why when the upload goes on.
    return "";
  }
  for (const auto* liste : {&stmt, &rpt})
    for (const auto& i : *liste)
      if (!trim(i).empty()) return trim(i);
  return "";
}

}  // namespace kh::finance
