// Scanned incoming invoices and receipts in the browser: two paper invoices
// of one supplier dropped on the list as image-only PDFs, the assistant
// fills the form from the text recognition, each is saved and booked, and
// one payment settles both; three photographed receipts (one HEIC) uploaded
// at once, one booked as hospitality with occasion and persons. Afterwards
// the payables are at 0.00, every file hangs at its booking and the trial
// balance is even.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

// A PDF holding one greyscale JPEG page and no text layer, as a scanner
// writes it (ImageMagick itself may not write PDF under its policy).
function scanPDF(jpg) {
  const bild = fs.readFileSync(jpg);
  const inhalt = "q 595 0 0 432 0 0 cm /Im1 Do Q";
  const teile = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 432] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>",
    null,
    `<< /Length ${inhalt.length} >>\nstream\n${inhalt}\nendstream`,
  ];
  const stuecke = [Buffer.from("%PDF-1.4\n", "latin1")];
  let laenge = stuecke[0].length;
  const versatz = [];
  teile.forEach((t, i) => {
    versatz.push(laenge);
    const s = t !== null
      ? [Buffer.from(`${i + 1} 0 obj\n${t}\nendobj\n`, "latin1")]
      : [Buffer.from(`${i + 1} 0 obj\n<< /Type /XObject /Subtype /Image /Width 1240 /Height 900 /ColorSpace /DeviceGray ` +
          `/BitsPerComponent 8 /Filter /DCTDecode /Length ${bild.length} >>\nstream\n`, "latin1"),
        bild, Buffer.from("\nendstream\nendobj\n", "latin1")];
    for (const b of s) { stuecke.push(b); laenge += b.length; }
  });
  let xref = `xref\n0 ${teile.length + 1}\n0000000000 65535 f \n`;
  for (const v of versatz) xref += String(v).padStart(10, "0") + " 00000 n \n";
  xref += `trailer\n<< /Size ${teile.length + 1} /Root 1 0 R >>\nstartxref\n${laenge}\n%%EOF\n`;
  stuecke.push(Buffer.from(xref, "latin1"));
  return Buffer.concat(stuecke);
}

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const heute = t.tagBerlin();
  const jahr = Number(heute.slice(0, 4));
  const deutsch = heute.split("-").reverse().join(".");

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1600', 'Verbindlichkeiten aus Lieferungen und Leistungen', 'liability'), ('3400', 'Wareneingang 19 % Vorsteuer', 'expense'),
      ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'), ('1200', 'Bank', 'asset');
    UPDATE chart_of_accounts SET report_key = 'input_vat' WHERE account_number = '1576';
    UPDATE chart_of_accounts SET report_key = 'bank', is_active = 1 WHERE account_number = '1200';
    UPDATE betriebe SET main_db_payable_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1600'),
      main_db_input_vat_account_id = (SELECT id FROM chart_of_accounts WHERE account_number = '1576') WHERE id = 1;
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${heute}' AND end_date >= '${heute}');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const meldungen = async () => (await seite.$$eval(".alert", (l) => l.map((e) => e.textContent.trim()))).join(" | ");

  const rechnungen = [];
  await fall("Eingangsrechnung: Scan ablegen, Assistent füllt aus der Texterkennung, buchen", async () => {
    await anmelden("admin", ADMIN_PW);
    for (const [nr, netto, ust, brutto] of [["PH-4711", "100,00", "19,00", "119,00"], ["PH-4712", "50,00", "9,50", "59,50"]]) {
      const jpg = path.join(arbeit, `scan-${nr}.jpg`);
      execFileSync("convert", ["-size", "1240x900", "xc:white", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "-pointsize", "36", "-fill", "black",
        "-annotate", "+60+80", "Papierhandel Nord GmbH",
        "-annotate", "+60+140", "Hafenstr. 3, 20457 Hamburg",
        "-annotate", "+60+220", `Rechnung Nr. ${nr}`,
        "-annotate", "+60+300", `Rechnungsdatum: ${deutsch}`,
        "-annotate", "+60+420", `Nettobetrag ${netto} EUR`,
        "-annotate", "+60+500", `zzgl. 19 %% USt ${ust} EUR`,
        "-annotate", "+60+580", `Gesamtbetrag ${brutto} EUR`,
        "-colorspace", "Gray", "-quality", "90", jpg]);
      const pdf = scanPDF(jpg);

      await seite.goto(basis + "/betriebe/incoming");
      // Dropped on the upload box: the page sends it and opens the assistant.
      await Promise.all([
        seite.waitForURL(/\/betriebe\/incoming\/\d+/, { timeout: 30000 }),
        seite.evaluate(([name, b64]) => {
          const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
          const dt = new DataTransfer();
          dt.items.add(new File([bytes], name, { type: "application/pdf" }));
          document.getElementById("eingang-upload").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
        }, [`scan-${nr}.pdf`, pdf.toString("base64")]),
      ]);
      const id = seite.url().match(/incoming\/(\d+)/)[1];
      rechnungen.push(id);
      if (!(await seite.isVisible("#eingang-assistent"))) await seite.goto(basis + `/betriebe/incoming/${id}?assistent=1`);
      // The recognition answers through /text and fills the empty fields.
      await seite.waitForFunction(() => /Felder aus der PDF übernommen/.test(document.getElementById("eingang-assistent-info").textContent),
        null, { timeout: 90000 }).catch(async () => {
        throw new Error("Assistent: " + await seite.textContent("#eingang-assistent-info"));
      });
      await bild(`01-assistent-${nr}`);
      pruefe(await seite.inputValue("#e-nr") === nr, "Rechnungsnummer: " + await seite.inputValue("#e-nr"));
      pruefe(await seite.inputValue("#e-brutto") === brutto, "Brutto: " + await seite.inputValue("#e-brutto"));
      pruefe((await seite.inputValue("#e-datum")) === heute, "Datum: " + await seite.inputValue("#e-datum"));
      pruefe(await seite.inputValue("#e-lieferant") === "Papierhandel Nord GmbH", "Lieferant: " + await seite.inputValue("#e-lieferant"));
      pruefe(await seite.inputValue("#e-netto") === netto && await seite.inputValue("#e-ust19") === ust,
        "Netto/USt: " + await seite.inputValue("#e-netto") + " / " + await seite.inputValue("#e-ust19"));
      await seite.selectOption("#e-aufwand", konto("3400"));
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForNavigation(), seite.click("#eingang-speichern-buchen")]);
      pruefe((await seite.textContent("#eingang-status")).includes("gebucht"),
        "Status: " + await seite.textContent("#eingang-status") + " – " + await meldungen());
      await bild(`02-gebucht-${nr}`);
      const r = abfrage(`SELECT invoice_number || '|' || status || '|' || printf('%.2f', total_gross) FROM incoming_invoices WHERE id = ${id};`);
      pruefe(r === `${nr}|booked|${brutto.replace(",", ".")}`, "gespeichert: " + r);
    }
  });

  await fall("Eingangsrechnung: Sammelzahlung zweier Rechnungen", async () => {
    pruefe(rechnungen.length === 2, "zwei gebuchte Rechnungen erwartet");
    const [erste, zweite] = rechnungen;
    await seite.goto(basis + "/betriebe/incoming/" + erste);
    pruefe(await seite.isVisible(`#ez-link-${zweite}`), "zweite Rechnung nicht zum Ausgleich angeboten");
    await seite.selectOption("#ez-konto", konto("1200"));
    await seite.check(`#ez-link-${zweite}`);
    await bild("03-sammelzahlung");
    await Promise.all([seite.waitForNavigation(), seite.click("#eingang-zahlung button")]);
    const m = await meldungen();
    pruefe(m.includes("vollständig bezahlt") && m.includes("1 weitere Rechnung desselben Kreditors wurde ebenfalls"), "Meldung: " + m);
    await bild("04-bezahlt");
    const zahler = konto("1600");
    for (const id of rechnungen) {
      pruefe(abfrage(`SELECT status FROM incoming_invoices WHERE id = ${id};`) === "paid", `Rechnung ${id} nicht bezahlt`);
      const offen = abfrage(`SELECT printf('%.2f', COALESCE(SUM(CASE WHEN credit_account_id = ${zahler} THEN amount ELSE 0 END), 0)
        - COALESCE(SUM(CASE WHEN debit_account_id = ${zahler} THEN amount ELSE 0 END), 0)) FROM bookings
        WHERE source_id = ${id} AND source_type LIKE 'incoming_invoice%';`);
      pruefe(offen === "0.00", `Verbindlichkeit der Rechnung ${id} offen: ${offen}`);
      const anhang = abfrage(`SELECT COUNT(*) FROM receipts WHERE booking_id =
        (SELECT main_db_booking_id FROM incoming_invoices WHERE id = ${id});`);
      pruefe(anhang === "1", `Scan der Rechnung ${id} nicht an der Buchung: ${anhang}`);
    }
    // The bank paid the sum of both at once.
    const bank = abfrage(`SELECT printf('%.2f', SUM(amount)) FROM bookings WHERE credit_account_id = ${konto("1200")}
      AND source_id IN (${rechnungen.join(",")}) AND source_type LIKE 'incoming_invoice%';`);
    pruefe(bank === "178.50", "Bankabgang: " + bank);
  });

  await fall("Quittungen: drei Fotos (eines HEIC), Bewirtung mit Anlass und Teilnehmern, buchen", async () => {
    sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
        ('2180', 'Privateinlagen', 'equity'), ('4650', 'Bewirtungskosten', 'expense'),
        ('4654', 'Nicht abziehbare Bewirtungskosten', 'expense'), ('4930', 'Bürobedarf', 'expense');
      UPDATE chart_of_accounts SET report_key = 'private_deposit' WHERE account_number = '2180';
      UPDATE chart_of_accounts SET report_key = 'bewirtung_nichtabziehbar' WHERE account_number = '4654';`);
    const fotos = [
      ["beleg-buero.png", ["Schreibwaren Klein", "Kopierpapier", "Summe 11,90 EUR"]],
      ["beleg-porto.jpg", ["Schreibwaren Klein", "Ordner", "Summe 23,80 EUR"]],
      ["IMG_0815.heic", ["Restaurant Hafenblick", "2x Tagesgericht", "Summe 47,60 EUR"]],
    ].map(([name, zeilen]) => {
      const ziel = path.join(arbeit, name);
      const bildDatei = name.endsWith(".heic") ? ziel.replace(/\.heic$/, ".png") : ziel;
      const args = ["-size", "800x600", "xc:white", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "-pointsize", "32", "-fill", "black"];
      zeilen.forEach((z, i) => args.push("-annotate", `+40+${80 + i * 70}`, z));
      execFileSync("convert", [...args, bildDatei]);
      if (name.endsWith(".heic")) execFileSync("heif-enc", ["-q", "60", bildDatei, "-o", ziel]);
      return ziel;
    });
    const vorher = Number(abfrage("SELECT COALESCE(MAX(id), 0) FROM incoming_invoices;"));
    await seite.goto(basis + "/betriebe/quittungen");
    await Promise.all([seite.waitForNavigation({ timeout: 120000 }), seite.setInputFiles("#quittung-dateien", fotos)]);
    await bild("06-quittungen");
    const ids = abfrage(`SELECT id FROM incoming_invoices WHERE id > ${vorher} AND is_receipt = 1 ORDER BY id;`).split("\n").filter(Boolean);
    pruefe(ids.length === 3, "drei Quittungen erwartet: " + ids.join(","));
    // The HEIC photo is kept as a picture the browser can show.
    const heic = abfrage(`SELECT pdf_path FROM incoming_invoices WHERE id = ${ids[2]};`);
    pruefe(/\.(jpe?g|png)$/i.test(heic), "HEIC nicht umgewandelt: " + heic);

    const eingaben = [
      { haendler: "Schreibwaren Klein", b19: "11,90", kat: "buero" },
      { haendler: "Schreibwaren Klein", b19: "23,80", kat: "buero" },
      { haendler: "Restaurant Hafenblick", b19: "47,60", kat: "bewirtung", anlass: "Projektbesprechung Umbau Lager",
        teilnehmer: "Frau Beispiel (Kundin), Herr Muster (Inhaber)" },
    ];
    for (let i = 0; i < 3; i++) {
      const e = eingaben[i];
      await seite.goto(basis + "/betriebe/quittungen/" + ids[i]);
      pruefe(await seite.isVisible("#quittung-bild"), `Quittung ${ids[i]}: Foto nicht gezeigt`);
      pruefe(await seite.evaluate(() => document.getElementById("quittung-bild").naturalWidth > 0), `Quittung ${ids[i]}: Foto nicht lesbar`);
      await seite.fill("#q-datum", heute);
      await seite.fill("#q-haendler", e.haendler);
      await seite.fill("#q-b19", e.b19);
      await seite.fill("#q-b7", "");
      await seite.fill("#q-b0", "");
      await seite.click(`label[for=q-kat-${e.kat}]`);
      pruefe(await seite.isVisible("#quittung-bewirtung") === (e.kat === "bewirtung"), "Bewirtungsblock falsch sichtbar");
      if (e.anlass) {
        await seite.fill("#q-anlass", e.anlass);
        await seite.fill("#q-teilnehmer", e.teilnehmer);
        await seite.fill("#q-trinkgeld", "");
      }
      // Paid from the owner's pocket: the cash box starts empty here.
      await seite.click("label[for=q-zahl-private]");
      pruefe(await seite.isChecked("#q-zahl-private") && await seite.isChecked(`#q-kat-${e.kat}`), "Auswahl nicht gesetzt");
      pruefe((await seite.textContent("#quittung-gesamt")).includes(e.b19), "Gesamt: " + await seite.textContent("#quittung-gesamt"));
      if (e.anlass) await bild("07-bewirtung");
      await Promise.all([seite.waitForNavigation(), seite.click("#quittung-buchen")]);
      pruefe(await seite.isVisible("#quittung-gebucht"), `Quittung ${ids[i]} nicht gebucht: ` + await meldungen());
    }
    await bild("08-gebucht");
    for (const id of ids) {
      pruefe(abfrage(`SELECT status FROM incoming_invoices WHERE id = ${id};`) === "paid", `Quittung ${id} nicht als privat bezahlt gebucht`);
      // The photo is the receipt of the booking: the same stored file.
      const anhang = abfrage(`SELECT COUNT(*) FROM receipts r JOIN incoming_invoices i ON i.id = ${id}
        WHERE r.booking_id = i.main_db_booking_id AND r.file_path = i.pdf_path;`);
      pruefe(anhang === "1", `Datei der Quittung ${id} nicht an ihrer Buchung: ${anhang}`);
    }
    // Hospitality: 70 % of the net on the expense account, 30 % not
    // deductible, the whole VAT claimed, the occasion and persons kept.
    const bew = ids[2];
    const teile = abfrage(`SELECT printf('%.2f', SUM(CASE WHEN debit_account_id = ${konto("4650")} THEN amount ELSE 0 END)) || '|' ||
      printf('%.2f', SUM(CASE WHEN debit_account_id = ${konto("4654")} THEN amount ELSE 0 END)) || '|' ||
      printf('%.2f', SUM(CASE WHEN debit_account_id = ${konto("1576")} THEN amount ELSE 0 END)) FROM bookings
      WHERE source_id = ${bew} AND source_type LIKE 'incoming_invoice%';`);
    pruefe(teile === "28.00|12.00|7.60", "Bewirtung Soll (70 %|30 %|Vorsteuer): " + teile);
    const notiz = abfrage(`SELECT notes FROM incoming_invoices WHERE id = ${bew};`);
    pruefe(notiz.includes("Projektbesprechung Umbau Lager") && notiz.includes("Frau Beispiel (Kundin), Herr Muster (Inhaber)"), "Anlass/Teilnehmer: " + notiz);

    // The trial balance: the debit column of all accounts equals the credit column.
    await seite.goto(basis + "/finance/reports/balances?only_movement=1");
    await bild("05-saldenliste");
    // The columns by their heads ("Vortrag" stands before them).
    const [soll, haben, zeilen] = await seite.$$eval(".kh-saldengruppe", (tabellen) => {
      const zahl = (t) => Math.round(Number(t.replace(/[^0-9,-]/g, "").replace(",", ".")) * 100);
      let s = 0, h = 0, n = 0;
      for (const t of tabellen) {
        const koepfe = [...t.tHead.rows[1].cells].map((c) => c.textContent.trim());
        const is = koepfe.indexOf("Soll"), ih = koepfe.indexOf("Haben");
        for (const z of t.tBodies[0].rows) { s += zahl(z.cells[is].textContent); h += zahl(z.cells[ih].textContent); n++; }
      }
      return [s, h, n];
    });
    pruefe(zeilen >= 4 && soll > 0 && soll === haben, `Saldenliste: Soll ${soll / 100}, Haben ${haben / 100} in ${zeilen} Konten`);
  });

  await fall("Quittungen: ein von fremder Seite geteiltes Foto wartet auf Bestätigung", async () => {
    // A context of its own with the app's service worker, which takes the share.
    const k = await t.kontext.browser().newContext({ serviceWorkers: "allow", viewport: { width: 1280, height: 860 } });
    try {
      const p = await k.newPage();
      await p.goto(basis + "/login");
      await p.fill("#username", "admin");
      await p.fill("#password", ADMIN_PW);
      await Promise.all([p.waitForNavigation(), p.click("button[type=submit]")]);
      await p.goto(basis + "/betriebe/quittungen");
      await p.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller, null, { timeout: 20000 })
        .catch(async () => { await p.reload(); await p.waitForFunction(() => navigator.serviceWorker.controller, null, { timeout: 20000 }); });
      const foto = path.join(arbeit, "geteilt.png");
      execFileSync("convert", ["-size", "400x300", "xc:white", "-fill", "black", "-draw", "rectangle 40,40 200,120", foto]);
      const vorher = abfrage("SELECT COUNT(*) FROM incoming_invoices WHERE is_receipt = 1;");
      // Another site posts a form to the share target.
      await p.goto("about:blank");
      await p.setContent(`<form method="post" enctype="multipart/form-data" action="${basis}/betriebe/quittungen/geteilt">
        <input type="file" name="dateien"><button>teilen</button></form>`);
      await p.setInputFiles("input[type=file]", foto);
      await Promise.all([p.waitForURL(/\/(betriebe\/quittungen|login)/), p.click("button")]);
      // The session cookie does not travel on a foreign site's request: the
      // user signs in first; the share waits in the app's cache meanwhile.
      if (new URL(p.url()).pathname === "/login") {
        await p.fill("#username", "admin");
        await p.fill("#password", ADMIN_PW);
        await Promise.all([p.waitForNavigation(), p.click("button[type=submit]")]);
        // Sign-in leads to the start page; its hint (where the quick bar is
        // shown) or the receipt list takes the waiting share up.
        const hinweis = p.locator("#kh-geteilt-hinweis a");
        if (await hinweis.isVisible()) await Promise.all([p.waitForNavigation(), hinweis.click()]);
        else await p.goto(basis + "/betriebe/quittungen?geteilt=1");
      }
      await p.waitForSelector("#quittung-geteilt:not(.d-none)", { timeout: 10000 });
      await p.screenshot({ path: path.join(t.artefakte, "89_eingang_scan_sammel-09-geteilt.png"), fullPage: true });
      pruefe((await p.textContent("#quittung-geteilt-liste")).includes("geteilt.png"), "geteilte Datei nicht gelistet");
      pruefe(abfrage("SELECT COUNT(*) FROM incoming_invoices WHERE is_receipt = 1;") === vorher, "ohne Bestätigung gespeichert");
      await Promise.all([p.waitForNavigation({ timeout: 60000 }), p.click("#quittung-geteilt-ja")]);
      pruefe(Number(abfrage("SELECT COUNT(*) FROM incoming_invoices WHERE is_receipt = 1;")) === Number(vorher) + 1,
        "nach Bestätigung keine Quittung");
    } finally {
      await k.close();
    }
  });
};
