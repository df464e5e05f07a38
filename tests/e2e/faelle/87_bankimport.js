// The bank import in the browser: a bank account with its proposed ledger
// number, a statement whose own IBAN names another account (parked, then
// imported onto the matching one), a proposal for an open invoice booked
// with one click, hostile counterparty text shown as text, ignoring and
// deleting a line that a later upload then skips, the reconciliation of the
// same file, and books that still balance.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit, verkaeuferStammdaten } = t;
  const abfrage = (text) => execFileSync("sqlite3", [db], { input: text }).toString().trim();
  const heute = new Date().toISOString().slice(0, 10);
  const jahr = heute.slice(0, 4);
  const HAUS = "DE02120300000000202051";
  const TAGESGELD = "DE02500105170137075030";

  verkaeuferStammdaten();
  sql(db, `INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');
    INSERT INTO customers (customer_number, company_name, type) VALUES ('K-E2E-87', 'Bankkunde GmbH', 'company');
    INSERT INTO documents (betrieb_id, document_type, document_number, document_date, customer_id, status, is_locked,
        subtotal_net, tax_total, total_gross, paid_amount)
      VALUES (1, 'invoice', 'RE-E2E-8701', '${heute}', (SELECT id FROM customers WHERE customer_number = 'K-E2E-87'),
        'open', 1, 100, 19, 119, 0);`);

  const eintrag = (betrag, partei, zweck) => {
    const ein = betrag >= 0;
    const rolle = ein ? "Dbtr" : "Cdtr";
    const x = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    return `<Ntry><Amt Ccy="EUR">${Math.abs(betrag).toFixed(2)}</Amt><CdtDbtInd>${ein ? "CRDT" : "DBIT"}</CdtDbtInd>` +
      `<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>${heute}</Dt></BookgDt><ValDt><Dt>${heute}</Dt></ValDt><NtryDtls><TxDtls>` +
      `<RltdPties><${rolle}><Nm>${x(partei)}</Nm></${rolle}></RltdPties><RmtInf><Ustrd>${x(zweck)}</Ustrd></RmtInf>` +
      `</TxDtls></NtryDtls></Ntry>`;
  };
  const auszug = path.join(arbeit, "auszug-87.xml");
  fs.writeFileSync(auszug, `<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.04">` +
    `<BkToCstmrStmt><Stmt><Acct><Id><IBAN>${HAUS}</IBAN></Id></Acct>` +
    eintrag(119, "Bankkunde GmbH", "Rechnung RE-E2E-8701") + eintrag(-45.5, "Stadtwerke", "Abschlag") +
    eintrag(10, "<img src=x onerror=alert(1)>", "<script>alert(2)</script>") +
    `</Stmt></BkToCstmrStmt></Document>`);
  let dialogUnerwartet = "";
  const dialogWache = (d) => { if (!d.message().includes("?")) dialogUnerwartet = d.message(); d.accept(); };

  await fall("Bankimport: Bankkonten mit vorgeschlagener Sachkontonummer", async () => {
    await anmelden("admin", ADMIN_PW);
    seite.on("dialog", dialogWache);
    for (const [name, iban, nr] of [["Hausbank", HAUS, "1201"], ["Tagesgeld", TAGESGELD, "1202"]]) {
      await seite.goto(basis + "/finance/bank-accounts/new");
      pruefe(await seite.inputValue("#bk-sachkonto") === nr, "vorgeschlagen: " + await seite.inputValue("#bk-sachkonto"));
      await seite.fill("#bk-name", name);
      await seite.fill("#bk-inhaber", "Nordwerk GmbH");
      await seite.fill("#bk-iban", iban);
      await Promise.all([seite.waitForNavigation(), seite.click("#bankkonto-speichern")]);
      pruefe(seite.url().endsWith("/finance/bank-accounts"), "nach dem Speichern: " + seite.url());
    }
    pruefe((await seite.textContent("body")).includes("Kontenplan: 1201 Bankkonto Hausbank"), "Sachkonto fehlt");
    await bild("01-bankkonten");
  });

  await fall("Bankimport: abweichende IBAN wird angehalten und aufs passende Konto eingelesen", async () => {
    await seite.goto(basis + "/finance/bank-import");
    await seite.selectOption("#bi-konto", { label: "Tagesgeld" });
    await seite.setInputFiles("#bi-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-einlesen")]);
    pruefe(await seite.isVisible("#bankimport-angehalten"), "kein angehaltener Import");
    await bild("02-angehalten");
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-passendes-konto")]);
    const erfolg = await seite.textContent("#bankimport-erfolg");
    pruefe(erfolg.includes("3 Transaktionen importiert."), "Meldung: " + erfolg);
    const konto = abfrage("SELECT ba.name FROM bank_imports bi JOIN bank_accounts ba ON ba.id = bi.bank_account_id;");
    pruefe(konto === "Hausbank", "eingelesen auf " + konto);
  });

  await fall("Bankimport: Vorschlag für die offene Rechnung mit einem Klick gebucht", async () => {
    const karte = seite.locator(".bankzeile", { hasText: "RE-E2E-8701" });
    pruefe((await karte.locator(".bankzeile-vorschlag").textContent()).includes("Rechnung RE-E2E-8701"), "kein Vorschlag");
    const fremd = seite.locator(".bankzeile", { hasText: "onerror" });
    pruefe((await fremd.locator(".bankzeile-partei").textContent()) === "<img src=x onerror=alert(1)>", "Name nicht als Text");
    await bild("03-vorschlag");
    await Promise.all([seite.waitForNavigation(), karte.locator(".bankzeile-bestaetigen button").click()]);
    pruefe(abfrage("SELECT status FROM documents WHERE document_number = 'RE-E2E-8701';") === "paid", "Rechnung nicht bezahlt");
    pruefe(abfrage("SELECT COUNT(*) FROM bank_import_transactions WHERE status = 'booked';") === "1", "Zeile nicht gebucht");
    pruefe(dialogUnerwartet === "", "Skript der Gegenseite lief: " + dialogUnerwartet);
  });

  await fall("Bankimport: ignorieren, löschen, erneut einlesen", async () => {
    await seite.goto(basis + "/finance/bank-import?tab=outgoing");
    const karte = seite.locator(".bankzeile", { hasText: "Stadtwerke" });
    await Promise.all([seite.waitForNavigation(), karte.locator(".bankzeile-ignorieren").click()]);
    await seite.goto(basis + "/finance/bank-import?tab=ignored");
    await Promise.all([seite.waitForNavigation(), seite.locator(".bankzeile", { hasText: "Stadtwerke" }).locator(".bankzeile-loeschen").click()]);
    pruefe((await seite.textContent("#bankimport-erfolg")).includes("Position gelöscht."), "nicht gelöscht");
    await seite.goto(basis + "/finance/bank-import");
    await seite.selectOption("#bi-konto", { label: "Hausbank" });
    await seite.setInputFiles("#bi-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#bankimport-einlesen")]);
    const text = await seite.textContent("#bankimport-erfolg");
    pruefe(text.includes("1 zuvor bewusst gelöschte Position(en) wurden automatisch übersprungen."), "Meldung: " + text);
    await bild("04-erneut");
  });

  await fall("Bankimport: Kontenabgleich und ausgeglichene Bücher", async () => {
    await seite.goto(basis + "/finance/bank-reconcile");
    await seite.selectOption("#ab-konto", { label: "Hausbank (1201)" });
    await seite.setInputFiles("#ab-datei", auszug);
    await Promise.all([seite.waitForNavigation(), seite.click("#abgleich-start")]);
    const fehlend = await seite.textContent("#abgleich-fehlend");
    pruefe(!fehlend.includes("RE-E2E-8701") && fehlend.includes("Stadtwerke"), "Abgleich: " + fehlend);
    await bild("05-abgleich");
    const soll = abfrage("SELECT ROUND(SUM(amount), 2) FROM bookings WHERE is_cancelled = 0;");
    const bank = abfrage(`SELECT ROUND(COALESCE(SUM(CASE WHEN debit_account_id = c.id THEN amount ELSE -amount END), 0), 2)
      FROM bookings, chart_of_accounts c WHERE c.account_number = '1201' AND (debit_account_id = c.id OR credit_account_id = c.id)
      AND is_cancelled = 0;`);
    pruefe(bank === "119.0", "Bankkonto bewegt um " + bank + " (Summe " + soll + ")");
    seite.off("dialog", dialogWache);
  });
};
