// Incoming invoices in the browser: an XRechnung of our own output dropped
// on the list, the view, "Speichern & buchen", the SEPA queue and the
// payment with cash discount; afterwards the payable of the invoice is
// settled. Hostile supplier names stay text.
"use strict";

const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, artefakte } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1600', 'Verbindlichkeiten aus Lieferungen und Leistungen', 'liability'), ('3400', 'Wareneingang 19 % Vorsteuer', 'expense'),
      ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'), ('1200', 'Bank', 'asset'),
      ('3730', 'Erhaltene Skonti', 'revenue');
    UPDATE chart_of_accounts SET report_key = 'input_vat' WHERE account_number = '1576';
    UPDATE chart_of_accounts SET report_key = 'skonto_erhalten' WHERE account_number = '3730';
    UPDATE chart_of_accounts SET report_key = 'bank' WHERE account_number = '1200';
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600'),
      main_db_input_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1576') WHERE id = 1;
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);

  let rechnung = "";
  await fall("Eingangsrechnung: XRechnung ablegen, buchen, SEPA, Zahlung mit Skonto", async () => {
    await anmelden("admin", ADMIN_PW);
    // An XRechnung of our own output, from a finalised sales invoice of this
    // installation: the newest whose XRechnung can be made (an invoice of a
    // buyer without address answers with its page instead). The walks run in
    // parts side by side, so no file of another part's walk is taken.
    const belege = abfrage("SELECT id FROM documents WHERE document_type = 'invoice' AND is_locked = 1 ORDER BY id DESC LIMIT 20;")
      .split("\n").filter((z) => z !== "");
    pruefe(belege.length > 0, "keine finalisierte Ausgangsrechnung für die XRechnung");
    const datei = path.join(artefakte, "87-xrechnung.xml");
    let gefunden = false;
    for (const beleg of belege) {
      const r = await seite.request.get(basis + `/betriebe/invoices/${beleg}/xrechnung?syntax=ubl`);
      pruefe(r.status() === 200, "XRechnung: " + r.status());
      const inhalt = await r.body();
      if (!/xml/.test(r.headers()["content-type"] || "") || !inhalt.toString("utf8", 0, 200).includes("<?xml")) continue;
      fs.writeFileSync(datei, inhalt);
      gefunden = true;
      break;
    }
    pruefe(gefunden, "keine der finalisierten Ausgangsrechnungen " + belege.join(", ") + " ergibt eine XRechnung");

    await seite.goto(basis + "/betriebe/incoming");
    await bild("01-liste");
    await seite.setInputFiles("#eingang-datei", datei);
    await Promise.all([seite.waitForURL(/\/betriebe\/incoming\/\d+$/), seite.click("#eingang-upload-form button")]);
    rechnung = seite.url().match(/(\d+)$/)[1];
    await bild("02-ansicht");
    // A cash discount agreed beside the e-invoice.
    sql(db, `UPDATE incoming_invoices SET skonto_pct = 2, skonto_days = 14, invoice_date = date('now')
      WHERE id = ${rechnung};`);
    await seite.reload();
    await seite.selectOption("#e-aufwand", konto("3400"));
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-speichern-buchen")]);
    const meldungen = async () => (await seite.$$eval(".alert", (l) => l.map((e) => e.textContent.trim()))).join(" | ");
    pruefe((await seite.textContent("#eingang-status")).includes("gebucht"),
      "Status: " + await seite.textContent("#eingang-status") + " – " + await meldungen());
    await bild("03-gebucht");

    await Promise.all([seite.waitForNavigation(), seite.click("text=SEPA-Überweisung vormerken")]);
    pruefe((await meldungen()).includes("vorgemerkt"), "SEPA-Meldung fehlt: " + await meldungen());
    pruefe(abfrage(`SELECT COUNT(*) FROM sepa_requests WHERE source_type = 'incoming_invoice' AND source_id = ${rechnung};`) === "1", "SEPA-Auftrag fehlt");

    await seite.selectOption("#ez-konto", konto("1200"));
    await seite.check("#ez-skonto");
    await bild("04-zahlung");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-zahlung button")]);
    pruefe((await meldungen()).includes("Zahlung mit Skontoabzug gebucht"), "Zahlungsmeldung fehlt: " + await meldungen());
    await bild("05-bezahlt");
    pruefe(abfrage(`SELECT status FROM incoming_invoices WHERE id = ${rechnung};`) === "paid", "nicht bezahlt");
    // The payable of the invoice is settled, and the ledger is even.
    const offen = abfrage(`SELECT ROUND(COALESCE(SUM(CASE WHEN credit_account_id = ${konto("1600")} THEN amount ELSE 0 END), 0)
      - COALESCE(SUM(CASE WHEN debit_account_id = ${konto("1600")} THEN amount ELSE 0 END), 0), 2) FROM bookings
      WHERE source_id = ${rechnung} AND source_type LIKE 'incoming_invoice%';`);
    pruefe(Number(offen) === 0, "Verbindlichkeit offen: " + offen);
    const beleganhang = abfrage(`SELECT COUNT(*) FROM receipts WHERE booking_id =
      (SELECT main_db_booking_id FROM incoming_invoices WHERE id = ${rechnung});`);
    pruefe(beleganhang === "1", "Datei nicht an der Buchung: " + beleganhang);
  });

  await fall("Eingangsrechnung: feindliche Namen bleiben Text", async () => {
    sql(db, `INSERT INTO incoming_invoices (betrieb_id, vendor_name, invoice_number, invoice_date, total_gross, status, source_format)
      VALUES (1, '<img src=x onerror="window.__kh_xss=1">', '<script>window.__kh_xss=2</script>', date('now'), 5, 'new', 'manual');`);
    await seite.goto(basis + "/betriebe/incoming");
    pruefe(await seite.isVisible("text=<img src=x onerror=\"window.__kh_xss=1\">"), "Name nicht als Text");
    const id = abfrage("SELECT MAX(id) FROM incoming_invoices;");
    await seite.goto(basis + "/betriebe/incoming/" + id);
    await bild("06-feindlich");
    pruefe(await seite.evaluate(() => window.__kh_xss === undefined), "ein Skript lief");
  });
};
