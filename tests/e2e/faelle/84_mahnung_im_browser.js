// Dunning in the browser against the local SMTP sink: a single dunning
// started from the panel of an overdue invoice, its letter read by
// pdftotext, its mail with the letter and the invoice in the customer's send
// format; then a dunning run on the overview: the proposal, the batch
// creation that mails at once (two mails, the customer without an address
// reported), and the sent state in the history and on the dunning page.
// The overdue invoices come by SQL: the invoice walk (82) covers the pages
// that make one.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, db, sql, fall, pruefe, bild, anmelden, ADMIN_PW, artefakte, smtp, verkaeuferStammdaten } = t;
  const tag = t.tagBerlin;
  const sicher = (nr) => nr.replace(/[^A-Za-z0-9_-]+/g, "_").replace(/^_+|_+$/g, "");
  const pdfText = (datei) => execFileSync("pdftotext", ["-layout", datei, "-"]).toString().replace(/\u00a0/g, " ");
  const flash = async () => (await seite.textContent(".kh-flash")).replace(/\s+/g, " ").trim();

  await fall("Mahnung im Browser: aus der Rechnung, Schreiben, E-Mail mit Rechnung", async () => {
    // The business's master data the e-invoice needs; three customers (one
    // wants PDF and XRechnung UBL apart, one has no address) and four
    // finalised invoices of 119,00 € each, overdue by 25 to 40 days.
    const rechnung = (id, kunde, faellig) => `
INSERT INTO documents (id, betrieb_id, document_type, document_number, document_date, customer_id, status, due_date,
  subtotal_net, tax_total, total_gross, paid_amount, is_locked, locked_at) VALUES
  (${id}, 1, 'invoice', 'RE-84-${id - 8400}', '${tag(faellig - 14)}', ${kunde}, 'open', '${tag(faellig)}', 100, 19, 119, 0, 1, '${tag(faellig - 14)} 10:00:00');
INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate, line_net, line_tax, line_gross)
  VALUES (${id}, 1, 'Wartung Hobelbank', 1, 100, 119, 19, 100, 19, 119);`;
    verkaeuferStammdaten();
    sql(db, `INSERT INTO customers (id, customer_number, type, company_name, email, invoice_format) VALUES
        (8401, 'MW-8401', 'company', 'Drechslerei Säumig', 'buchhaltung@saeumig.example', 'pdf+xrechnung_ubl'),
        (8402, 'MW-8402', 'company', 'Tischlerei Spät GmbH', 'post@spaet.example', NULL),
        (8403, 'MW-8403', 'company', 'Zimmerei Ohnepost', NULL, NULL);
      INSERT INTO customer_addresses (customer_id, address_type, is_default, company, street, house_number, zip_code, city) VALUES
        (8401, 'both', 1, 'Drechslerei Säumig', 'Spanweg', '3', '34119', 'Kassel'),
        (8402, 'both', 1, 'Tischlerei Spät GmbH', 'Leimring', '12', '34121', 'Kassel'),
        (8403, 'both', 1, 'Zimmerei Ohnepost', 'Balkenstraße', '8', '34123', 'Kassel');
      ${rechnung(8401, 8401, -40)} ${rechnung(8402, 8402, -30)} ${rechnung(8403, 8403, -25)} ${rechnung(8404, 8401, -35)}`);
    smtp.einrichten(db, "rechnung@nordwerk.example");
    await anmelden("admin", ADMIN_PW);

    await seite.goto(basis + "/betriebe/invoices/8401");
    pruefe(await seite.isVisible("#mahnverfahren"), "Mahnverfahren-Box fehlt");
    await bild("00-rechnung-mahnverfahren");
    await Promise.all([seite.waitForURL(/\/betriebe\/dunnings\/new\?document_id=8401$/),
      seite.click("#mahnverfahren a:has-text('Mahnverfahren starten')")]);
    pruefe(await seite.isVisible("text=Zahlungserinnerung zu Rechnung RE-84-1"), "Überschrift fehlt");
    await seite.fill("#fee", "2,50");
    await seite.fill("#interest", "0");
    await bild("01-formular");
    await Promise.all([seite.waitForURL(/\/betriebe\/dunnings\/\d+$/), seite.click("text=Mahnung erstellen")]);
    const angelegt = (await flash()).match(/Mahnung (\S+) \(Stufe 1\) angelegt\./);
    pruefe(angelegt, "Meldung: " + await flash());
    const mahnNr = angelegt[1];
    const mahnUrl = seite.url();
    pruefe((await seite.textContent("#mahnung-status")).trim() === "nicht versendet", "Stand vor dem Versand");

    // The letter behind the page's button, fetched in the session.
    const href = await seite.getAttribute("a:has-text('Mahnschreiben (PDF)')", "href");
    const r = await seite.request.get(basis + href);
    pruefe(r.status() === 200 && (r.headers()["content-type"] || "").includes("pdf"), "Schreiben: " + r.status());
    const brief = path.join(artefakte, "84-mahnschreiben.pdf");
    fs.writeFileSync(brief, await r.body());
    const text = pdfText(brief);
    for (const erwartet of ["Zahlungserinnerung", mahnNr, "RE-84-1", "2,50", "121,50", "Drechslerei Säumig"])
      pruefe(text.includes(erwartet), "Schreiben ohne " + erwartet + ":\n" + text);

    // The mail form of the dunning: the customer's address, the template's subject.
    const vorher = smtp.anzahl();
    await Promise.all([seite.waitForURL(/\/email$/), seite.click("a:has-text('Per E-Mail senden')")]);
    pruefe(await seite.inputValue("#to_email") === "buchhaltung@saeumig.example", "Empfänger: " + await seite.inputValue("#to_email"));
    const betreff = await seite.inputValue("#subject");
    pruefe(betreff === "Zahlungserinnerung zu Rechnung RE-84-1", "Betreff: " + betreff);
    await bild("02-mailformular");
    await Promise.all([seite.waitForURL(/mail_success=1/), seite.click("#mahnung-mail button[type=submit]")]);
    pruefe(seite.url().startsWith(mahnUrl + "?"), "zurück auf: " + seite.url());
    const ok = (await seite.textContent("#mahnung-mail-ok")).replace(/\s+/g, " ");
    pruefe(ok.includes("buchhaltung@saeumig.example (inkl. Original-Rechnung als 2. Anhang)"), "Hinweis: " + ok);
    pruefe((await seite.textContent("#mahnung-status")).trim() === "versendet", "Stand nach dem Versand");
    await bild("03-versendet");

    pruefe(smtp.anzahl() === vorher + 1, "Nachrichten an der Senke: " + (smtp.anzahl() - vorher));
    const m = smtp.lesen(vorher + 1, path.join(artefakte, "84-einzeln-"));
    pruefe(JSON.stringify(m.an) === JSON.stringify(["buchhaltung@saeumig.example"]), "Umschlag: " + m.an.join(","));
    pruefe(m.kopf.Subject === betreff, "Betreff: " + m.kopf.Subject);
    // The letter first, then the invoice as the customer takes it: PDF and
    // a separate XRechnung in UBL.
    const namen = m.anhaenge.map((a) => a.name);
    pruefe(namen.length === 3 && namen[0] === "zahlungserinnerung_" + sicher(mahnNr) + ".pdf" &&
      namen[1] === "Rechnung_RE-84-1.pdf" && /\.xml$/.test(namen[2]), "Anhänge: " + namen.join(", "));
    pruefe(pdfText(m.anhaenge[0].datei).includes(mahnNr), "Schreiben der Mail ohne Nummer");
    pruefe(pdfText(m.anhaenge[1].datei).includes("RE-84-1"), "Rechnung der Mail ohne Nummer");
    const ubl = fs.readFileSync(m.anhaenge[2].datei, "utf8");
    pruefe(/<(\w+:)?Invoice[\s>]/.test(ubl) && ubl.includes(">RE-84-1<") && ubl.includes("119.00"), "XRechnung: " + ubl.slice(0, 300));
  });

  await fall("Mahnung im Browser: Mahnlauf erstellt und mailt, Versand im Verlauf", async () => {
    const vorher = smtp.anzahl();
    await seite.goto(basis + "/betriebe/dunnings");
    const vorschlag = await seite.$$eval("#mahn-vorschlag input[name=document_ids]", (c) => c.map((x) => x.value));
    for (const id of ["8402", "8403", "8404"]) pruefe(vorschlag.includes(id), "nicht im Vorschlag: " + id + " / " + vorschlag);
    // The invoice dunned above waits for the deadline of its reminder.
    pruefe(!vorschlag.includes("8401"), "Rechnung mit laufender Frist im Vorschlag");
    // Only this case's invoices: other cases leave overdue ones behind.
    for (const id of vorschlag) await seite.setChecked(`#mahn-vorschlag input[name=document_ids][value='${id}']`, ["8402", "8403", "8404"].includes(id));
    await seite.selectOption("#mahn-vorschlag select[name=frist_tage]", "14");
    await seite.check("#mahn-vorschlag input[name=versand][value=email]");
    await bild("04-vorschlag");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForURL(/tab=history&neu=/), seite.click("#mahn-vorschlag button[type=submit]")]);
    await bild("05-verlauf");
    const meldung = await flash();
    for (const teil of ["3 Mahnungen erstellt.", "2 per E-Mail versendet (mit der Rechnung als Anhang).",
      "(Zimmerei Ohnepost): keine E-Mail-Adresse – bitte drucken und per Post senden"])
      pruefe(meldung.includes(teil), "Meldung ohne " + teil + ": " + meldung);

    // The history shows exactly the new dunnings; the two mailed ones sent.
    const zeilen = await seite.$$eval("#mahn-verlauf tbody tr", (tr) => tr.map((z) => {
      const td = z.querySelectorAll("td");
      return { nr: td[1].textContent.trim(), url: td[1].querySelector("a").getAttribute("href"), rechnung: td[2].textContent.trim(),
        stufe: td[4].textContent.trim(), frist: td[6].textContent.trim(), versendet: td[9].textContent.trim(),
        gewaehlt: td[0].querySelector("input").checked };
    }));
    pruefe(zeilen.length === 3 && zeilen.every((z) => z.gewaehlt && z.stufe === "Erinnerung"), "Verlauf: " + JSON.stringify(zeilen));
    const zu = (nr) => zeilen.find((z) => z.rechnung.startsWith(nr));
    for (const nr of ["RE-84-2", "RE-84-4"])
      pruefe(zu(nr) && zu(nr).versendet !== "nicht versendet" && /\d/.test(zu(nr).versendet), "nicht versendet: " + JSON.stringify(zu(nr)));
    pruefe(zu("RE-84-3") && zu("RE-84-3").versendet === "nicht versendet", "ohne Adresse versendet: " + JSON.stringify(zu("RE-84-3")));
    const frist = tag(14).split("-").reverse().join(".");
    pruefe(zeilen.every((z) => z.frist === frist), "Frist: " + zeilen.map((z) => z.frist) + " statt " + frist);

    // At the sink: one mail per customer with an address, letter first and
    // the invoice in the customer's format after it.
    pruefe(smtp.anzahl() === vorher + 2, "Nachrichten an der Senke: " + (smtp.anzahl() - vorher));
    const mails = [1, 2].map((i) => smtp.lesen(vorher + i, path.join(artefakte, `84-lauf-${i}-`)));
    const erwartet = {
      "post@spaet.example": { rechnung: "RE-84-2", anhaenge: (n) => n.length === 2 && n[1] === "Rechnung_RE-84-2.pdf" },
      "buchhaltung@saeumig.example": { rechnung: "RE-84-4", anhaenge: (n) => n.length === 3 && n[1] === "Rechnung_RE-84-4.pdf" && /\.xml$/.test(n[2]) },
    };
    const empfaenger = mails.map((m) => m.an.join(",")).sort();
    pruefe(JSON.stringify(empfaenger) === JSON.stringify(Object.keys(erwartet).sort()), "Empfänger: " + empfaenger);
    for (const m of mails) {
      const e = erwartet[m.an[0]];
      const mahnung = zu(e.rechnung);
      pruefe(m.kopf.Subject === "Zahlungserinnerung zu Rechnung " + e.rechnung, "Betreff: " + m.kopf.Subject);
      const namen = m.anhaenge.map((a) => a.name);
      pruefe(namen[0] === "zahlungserinnerung_" + sicher(mahnung.nr) + ".pdf" && e.anhaenge(namen), m.an[0] + ": " + namen.join(", "));
      const brief = pdfText(m.anhaenge[0].datei);
      pruefe(brief.includes(mahnung.nr) && brief.includes(e.rechnung), "Schreiben an " + m.an[0] + " ohne Nummern");
    }

    // The dunning page of a mailed one says so; the unsent one can still be
    // sent by post.
    await seite.goto(basis + zu("RE-84-2").url);
    pruefe((await seite.textContent("#mahnung-status")).trim() === "versendet", "Seite: nicht versendet");
    await seite.goto(basis + zu("RE-84-3").url);
    pruefe((await seite.textContent("#mahnung-status")).trim() === "nicht versendet", "Seite ohne Adresse: versendet");
    await bild("06-ohne-adresse");
    smtp.abschalten(db);
  });
};
