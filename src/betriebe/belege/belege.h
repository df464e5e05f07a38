#pragma once
// The document repository: one class joined from its parts over one shared
// store (betriebe/belege/beleg_speicher.h). Include this header where a
// repository is built or called; code that only reads a document includes
// betriebe/belege/beleg.h, the totals rule betriebe/belege/belegsummen.h.
//
// Every operation that changes a document runs in one transaction of its own
// and tests `is_locked` = 0 inside it, so an edit racing a finalisation is
// either part of the final totals or refused. Finalisation draws the number,
// freezes the snapshots, moves the stock and posts in one transaction: a
// failure leaves the draft and the number range untouched.
//
//   part                  header                   what it does
//   BelegSpeicher         beleg_speicher.h         loading, lock, transaction, totals, events
//   BelegAnlage           beleg_anlage.h           creation, provisional and prepared drafts
//   BelegBearbeitung      beleg_bearbeitung.h      lines, header, stock withdrawals, deletion
//   BelegFinalisierung    beleg_finalisierung.h    check, finalisation, postings
//   BelegZahlungen        beleg_zahlungen.h        payments, cash discount, their deletion
//   BelegStorno           beleg_storno.h           cancellation, credit notes
//   BelegAnhaenge         beleg_anhaenge.h         attachments
//   BelegListen           beleg_listen.h           lists and start-page figures
//   BelegRetouren         beleg_retouren.h         goods returns
//   BelegUmwandlung       beleg_umwandlung.h       conversions between kinds
//   BelegNachverfolgung   beleg_nachverfolgung.h   offer follow-up
//   BelegPruefpfad        beleg_pruefpfad.h        the audit trail
#include <string>

#include "betriebe/belege/artikel_texte.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_anhaenge.h"
#include "betriebe/belege/beleg_anlage.h"
#include "betriebe/belege/beleg_bearbeitung.h"
#include "betriebe/belege/beleg_finalisierung.h"
#include "betriebe/belege/beleg_listen.h"
#include "betriebe/belege/beleg_nachverfolgung.h"
#include "betriebe/belege/beleg_pruefpfad.h"
#include "betriebe/belege/beleg_retouren.h"
#include "betriebe/belege/beleg_snapshot.h"
#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/belege/beleg_storno.h"
#include "betriebe/belege/beleg_umwandlung.h"
#include "betriebe/belege/beleg_zahlungen.h"
#include "betriebe/belege/belegsummen.h"
#include "betriebe/stamm/nummernkreise.h"
#include "db/db.h"
#include "finance/booking_creator.h"
#include "finance/kontenfindung.h"

namespace kh::betriebe {

// Documents post through the ledger's one entry.
using finance::BookingCreator;
using finance::ExactBookingInput;

class DocumentRepository final : public BelegAnlage,
                                 public BelegBearbeitung,
                                 public BelegFinalisierung,
                                 public BelegZahlungen,
                                 public BelegStorno,
                                 public BelegAnhaenge,
                                 public BelegListen,
                                 public BelegRetouren,
                                 public BelegUmwandlung,
                                 public BelegNachverfolgung,
                                 public BelegPruefpfad {
 public:
  const DocumentRepository& ganz() const override { return *this; }
};

// The one way to build a document repository: the server, the shop job and
// the scheduler all take theirs from here, so every one posts to the ledger.
DocumentRepository NeuesDocumentRepository(db::DB db, const std::string& uploadsDir = "");

// Account lookups of the postings live with the ledger.
using finance::resolveRevenueAccountID;
using finance::resolveVatAccountID;

}  // namespace kh::betriebe
