// The code-list rules on the scheme of identifiers: party and item
// identifiers name a scheme of ISO 6523 ICD (BR-CL-10, BR-CL-21), item
// classifications one of UNTDID 7143 (BR-CL-13), as the EN 16931 rules
// read them in either syntax.
#include <string>
#include <string_view>

#include "common/strings.h"
#include "xrviewer/i18n/i18n.h"
#include "xrviewer/parse/internal.h"

namespace kh::xrviewer::parse {

namespace {

// The codes, each between blanks, as the lists of EN 16931 name them.
constexpr std::string_view kICD =
    " 0002 0003 0004 0005 0006 0007 0008 0009 0010 0011 0012 0013 0014 0015 0016 0017 0018 0019 0020 0021"
    " 0022 0023 0024 0025 0026 0027 0028 0029 0030 0031 0032 0033 0034 0035 0036 0037 0038 0039 0040 0041"
    " 0042 0043 0044 0045 0046 0047 0048 0049 0050 0051 0052 0053 0054 0055 0056 0057 0058 0059 0060 0061"
    " 0062 0063 0064 0065 0066 0067 0068 0069 0070 0071 0072 0073 0074 0075 0076 0077 0078 0079 0080 0081"
    " 0082 0083 0084 0085 0086 0087 0088 0089 0090 0091 0093 0094 0095 0096 0097 0098 0099 0100 0101 0102"
    " 0104 0105 0106 0107 0108 0109 0110 0111 0112 0113 0114 0115 0116 0117 0118 0119 0120 0121 0122 0123"
    " 0124 0125 0126 0127 0128 0129 0130 0131 0132 0133 0134 0135 0136 0137 0138 0139 0140 0141 0142 0143"
    " 0144 0145 0146 0147 0148 0149 0150 0151 0152 0153 0154 0155 0156 0157 0158 0159 0160 0161 0162 0163"
    " 0164 0165 0166 0167 0168 0169 0170 0171 0172 0173 0174 0175 0176 0177 0178 0179 0180 0183 0184 0185"
    " 0186 0187 0188 0189 0190 0191 0192 0193 0194 0195 0196 0197 0198 0199 0200 0201 0202 0203 0204 0205"
    " 0206 0207 0208 0209 0210 0211 0212 0213 0214 0215 0216 0217 0218 0219 0220 0221 0222 0223 0224 0225"
    " 0226 0227 0228 0229 0230 0231 0232 0233 0234 0235 0236 0237 0238 0239 0240 0241 0242 0243 0244 0245"
    " 0246 0247 0248"
    " ";
// The blank at the end closes the last code; without it "ZZZ" would not be found. A new code needs
// a blank on both sides, also where two string pieces meet.
constexpr std::string_view kUNTDID7143 =
    " AA AB AC AD AE AF AG AH AI AJ AK AL AM AN AO AP AQ AR AS AT AU AV AW AX AY AZ BA BB BC BD BE BF BG"
    " BH BI BJ BK BL BM BN BO BP BQ BR BS BT BU BV BW BX BY BZ CC CG CL CR CV DR DW EC EF EMD EN FS GB GN"
    " GMN GS HS IB IN IS IT IZ MA MF MN MP NB ON PD PL PO PPI PV QS RC RN RU RY SA SG SK SN SRS SRT SRU"
    " SRV SRW SRX SRY SRZ SS SSA SSB SSC SSD SSE SSF SSG SSH SSI SSJ SSK SSL SSM SSN SSO SSP SSQ SSR SSS"
    " SST SSU SSV SSW SSX SSY SSZ ST STA STB STC STD STE STF STG STH STI STJ STK STL STM STN STO STP STQ"
    " STR STS STT STU STV STW STX STY STZ SUA SUB SUC SUD SUE SUF SUG SUH SUI SUJ SUK SUL SUM TG TSN TSO"
    " TSP TSQ TSR TSS TST TSU UA UP VN VP VS VX ZZZ"
    " ";

// Searches for the code with its blanks, so only a whole code matches: "AA" is found as " AA ",
// while "A" is not. Case counts.
bool inListe(std::string_view liste, std::string_view code) {
  // A value with a blank inside, such as "AA AB", would otherwise match two neighbouring codes as
  // one.
  if (code.empty() || code.find(' ') != std::string_view::npos) return false;
  return liste.find(" " + std::string(code) + " ") != std::string_view::npos;
}

// Takes the first attribute of this local name, whatever its prefix, and trims its value. The flag
// da tells a missing attribute from an empty one, as both return an empty string; it is set on
// every call.
std::string attribut(const Node* n, std::string_view name, bool& da) {
  for (const auto& a : n->Attr())
    if (a.Local == name) {
      da = true;
      return trim(std::string(a.Value));
    }
  da = false;
  return {};
}

// Looks at the ancestors at any distance, not at n itself.
bool unter(const Node* n, std::string_view vorfahr) {
  for (const Node* p = n->Parent; p; p = p->Parent)
    if (p->Local() == vorfahr) return true;
  return false;
}

// One pass over the element tree of a document. The flag ubl decides which element names count,
// and findings go through the mapper into the document.
struct pruefer {
  mapper m;
  bool ubl;

  // Reports a scheme that is not in the ICD list. An empty scheme is reported too, so callers ask
  // first whether the attribute is there.
  void schema(Node* n, std::string_view rule, std::string_view schema, bool sepaErlaubt) {
    if (inListe(kICD, schema) || (sepaErlaubt && schema == "SEPA")) return;
    m.find(model::SevError, std::string(rule),
           i18n::T("Das Kennungsschema „%s“ steht nicht in der Liste ISO 6523 ICD.", std::string(schema)), n);
  }

  // Visits the element before its children, so findings come in document order. The recursion goes
  // as deep as the elements are nested.
  void walk(Node* n) {
    const std::string_view name = n->Local();
    // The root has no parent; the empty name then matches none of the comparisons.
    const std::string_view eltern = n->Parent ? n->Parent->Local() : std::string_view();
    bool da = false;
    if (ubl) {
      // ID is a common name in UBL, so the parent decides what it identifies. "SEPA" passes only
      // below the seller or the payee; at the buyer it is reported.
      if (name == "ID" && eltern == "PartyIdentification") {
        const auto s = attribut(n, "schemeID", da);
        if (da)
          schema(n, "BR-CL-10", s, unter(n, "AccountingSupplierParty") || unter(n, "PayeeParty"));
      } else if (name == "ID" && eltern == "StandardItemIdentification") {
        const auto s = attribut(n, "schemeID", da);
        if (da) schema(n, "BR-CL-21", s, false);
      } else if (name == "ItemClassificationCode" && eltern == "CommodityClassification") {
        klasse(n);
      }
    } else {
      // A GlobalID directly in the product is an item identifier. One deeper in a product, or
      // below the ship-to party, is left unchecked, and the rest count as party identifiers.
      if (name == "GlobalID") {
        const auto s = attribut(n, "schemeID", da);
        if (da && eltern == "SpecifiedTradeProduct") schema(n, "BR-CL-21", s, false);
        else if (da && !unter(n, "SpecifiedTradeProduct") && !unter(n, "ShipToTradeParty"))
          schema(n, "BR-CL-10", s, false);
      } else if (name == "ClassCode") {
        klasse(n);
      }
    }
    // Children are visited even when the element itself was checked.
    for (Node* k : n->Kids()) walk(k);
  }

  // Without listID there is nothing to compare and no finding; an empty listID is reported, as the
  // list does not contain it.
  void klasse(Node* n) {
    bool da = false;
    const auto liste = attribut(n, "listID", da);
    if (!da || inListe(kUNTDID7143, liste)) return;
    m.find(model::SevError, "BR-CL-13",
           i18n::T("Das Klassifikationsschema „%s“ steht nicht in der Liste UNTDID 7143.", std::string(liste)), n);
  }
};

}  // namespace

// Adds its findings to those already in doc. The root must not be null, as the walk reads its name
// at once.
void checkCodeLists(Node* root, bool ubl, model::Document& doc) {
  pruefer p{mapper{doc}, ubl};
  p.walk(root);
}

}  // namespace kh::xrviewer::parse
