// The evaluation pages in the browser: the report overview and its tiles,
// the annual statement with its download, the net-worth statement and the
// two PDFs, the consolidated EÜR; the statistics page with its tabs, PDF
// and spreadsheet; provisions formed with a booking, dissolved and
// deleted; a booking receipt uploaded, numbered, listed and downloaded.
// Downloads are read by independent tools (qpdf, pdftotext, LibreOffice).
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('4930', 'Bürobedarf', 'expense'), ('1200', 'Bank', 'asset'), ('8400', '<script>Erlöse</script>', 'revenue'),
      ('3070', 'Sonstige Rückstellungen', 'liability'), ('4080', 'Erträge aus Auflösung', 'revenue');
    UPDATE chart_of_accounts SET name = '<script>Erlöse</script>' WHERE account_number = '8400';
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT '${jahr - 1}', '${jahr - 1}-01-01', '${jahr - 1}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr - 1}-06-30' AND end_date >= '${jahr - 1}-06-30');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  let betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  if (!betrieb) {
    sql(db, "INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES ('Auswertung GmbH', 'auswertung', 'standard', 1);");
    betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  }
  const heute = `${jahr}-02-15`;
  const gj = abfrage(`SELECT id FROM fiscal_years WHERE '${heute}' BETWEEN start_date AND end_date;`);
  sql(db, `INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount, betrieb_id, fiscal_year_id)
      VALUES ('E2E-AW-1', '${heute}', 'Erlös Auswertung', ${konto("1200")}, ${konto("8400")}, 1190, ${betrieb}, ${gj}),
             ('E2E-AW-2', '${heute}', 'Büromaterial Auswertung', ${konto("4930")}, ${konto("1200")}, 119, ${betrieb}, ${gj});`);

  const laden = async (href, name) => {
    const r = await seite.request.get(basis + href);
    pruefe(r.status() === 200, href + ": " + r.status());
    const datei = path.join(arbeit, name);
    fs.writeFileSync(datei, await r.body());
    return { r, datei };
  };
  const pdfText = (datei) => {
    execFileSync("qpdf", ["--check", datei], { stdio: "ignore" });
    return execFileSync("pdftotext", ["-layout", datei, "-"]).toString();
  };

  await fall("Auswertungen: Berichtsübersicht, Jahresabschluss und Download", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(basis + "/reports");
    // Picking a year sets its months: a past year whole, this one up to the
    // month the server proposes for it.
    await seite.selectOption("#b-von", "2");
    await seite.selectOption("#b-bis", "2");
    await seite.selectOption("#b-jahr", String(jahr - 1));
    pruefe((await seite.inputValue("#b-von")) === "1" && (await seite.inputValue("#b-bis")) === "12",
      "Vorjahr nicht ganz: " + (await seite.inputValue("#b-von")) + "–" + (await seite.inputValue("#b-bis")));
    await seite.selectOption("#b-jahr", String(jahr));
    const vorschlag = await seite.getAttribute(`#b-jahr option[value='${jahr}']`, "data-bis");
    pruefe(Number(vorschlag) >= 1 && (await seite.inputValue("#b-bis")) === vorschlag, "laufendes Jahr: " + vorschlag);
    await seite.selectOption("#b-von", "1");
    await seite.selectOption("#b-bis", "12");
    await bild("01-berichte");
    await Promise.all([seite.waitForNavigation(), seite.click("button[formaction='/reports/annual']")]);
    pruefe(seite.url().includes("/reports/annual?"), "Ziel: " + seite.url());
    // A GET form's address carries the period, never the session's token.
    pruefe(!seite.url().includes("csrf_token"), "Token in der Adresse: " + seite.url());
    const text = await seite.textContent("body");
    pruefe(text.includes("Jahresabschluss " + jahr), "Titel fehlt");
    pruefe(text.includes("<script>Erlöse</script>"), "Kontoname nicht als Text gezeigt");
    await seite.selectOption("#ja-von", "1");
    await seite.selectOption("#ja-bis", "3");
    await Promise.all([seite.waitForNavigation(), seite.click("form[action='/reports/annual'] button")]);
    await bild("02-jahresabschluss");
    const href = await seite.getAttribute("#ja-download", "href");
    const { r, datei } = await laden(href, "jahresabschluss.html");
    pruefe((r.headers()["content-disposition"] || "").includes(`Jahresabschluss_${jahr}_M01-03.html`), "Dateiname");
    // The download stands alone: opened as a file, it shows the escaped name
    // and runs no script.
    const html = fs.readFileSync(datei, "utf8");
    pruefe(html.includes("&lt;script&gt;Erlöse&lt;/script&gt;") && !html.includes("<script>"), "nicht maskiert");
    await seite.goto("file://" + datei);
    pruefe((await seite.textContent("h1")) === "Jahresabschluss " + jahr, "Download-Seite");
    await bild("03-download");
  });

  await fall("Auswertungen: Prüfungs-Export mit Fortschritt bis zum Archiv", async () => {
    await seite.goto(basis + "/reports");
    await seite.selectOption("#b-jahr", String(jahr));
    await seite.selectOption("#b-von", "1");
    await seite.selectOption("#b-bis", "1");
    const [download] = await Promise.all([seite.waitForEvent("download", { timeout: 120000 }), seite.click("#pruefung-start")]);
    pruefe(download.suggestedFilename() === `Rechnungspruefungs_Export_${jahr}_M01-01.zip`, "Archiv: " + download.suggestedFilename());
    pruefe(!seite.url().includes("csrf_token"), "Token in der Adresse: " + seite.url());
  });

  await fall("Auswertungen: Vermögensübersicht, PDF und Inventar", async () => {
    await seite.goto(basis + "/reports/vermoegen?year=" + jahr + "&through_month=6");
    pruefe((await seite.textContent("body")).includes(`Geschäftsjahresbeginn 31.12.${jahr - 1}`), "Vergleichsdatum");
    await seite.selectOption("#vm-bis", "12");
    await Promise.all([seite.waitForNavigation(), seite.click("form[action='/reports/vermoegen'] button")]);
    await bild("04-vermoegen");
    const href = await seite.getAttribute("#vm-pdf", "href");
    const pdf = await laden(href, "vermoegen.pdf");
    pruefe((pdf.r.headers()["content-disposition"] || "").includes(`Vermoegensbilanz_${jahr}.pdf`), "PDF-Name");
    pruefe(pdfText(pdf.datei).includes("Eigenkapital (Reinvermögen)"), "PDF-Inhalt");
    const inv = await laden(`/reports/inventory?year=${jahr}`, "inventar.pdf");
    pruefe(pdfText(inv.datei).includes("Inventar-Report " + jahr), "Inventar-PDF");
  });

  await fall("Auswertungen: EÜR aller Betriebe und Statistik mit Reitern", async () => {
    await seite.goto(basis + "/reports");
    await Promise.all([seite.waitForNavigation(), seite.click("button[formaction='/reports/euer-all']")]);
    pruefe(seite.url().includes("/betriebe/statistics?") && seite.url().includes("tab=euer"), "Ziel: " + seite.url());
    await bild("05-euer-alle");
    await seite.goto(basis + "/betriebe/statistics?betrieb=" + betrieb + "&year=" + jahr);
    for (const reiter of ["#st-verlauf", "#st-artikel", "#st-kunden", "#st-zahlungen", "#st-bestand", "#st-ueberblick"]) {
      await seite.click(`[data-bs-target='${reiter}']`);
      await seite.waitForSelector(reiter + ".active");
    }
    await bild("06-statistik");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-auswertung-nav a:text-is('EÜR')")]);
    pruefe(await seite.isVisible("#euer-tabelle"), "EÜR-Tabelle fehlt");
    await bild("07-euer");
    await Promise.all([seite.waitForNavigation(), seite.click(".kh-auswertung-nav a:text-is('BWA')")]);
    pruefe((await seite.textContent("body")).includes("Kurzfristige Erfolgsrechnung"), "BWA fehlt");
    await bild("08-bwa");
    await seite.selectOption("#st-jahr", String(jahr));
    await Promise.all([seite.waitForNavigation(), seite.click("#stat-filter button")]);
    pruefe(seite.url().includes("tab=bwa"), "Reiter nach dem Filter: " + seite.url());

    const pdf = await laden(`/betriebe/statistics/pdf?betrieb=${betrieb}&year=${jahr}`, "statistik.pdf");
    pruefe(pdfText(pdf.datei).includes("Kennzahlen"), "Statistik-PDF");
    await seite.goto(basis + "/betriebe/statistics?betrieb=" + betrieb + "&year=" + jahr);
    // the count as the page shows it: the walks before this one in the same
    // part may have issued credit notes of the business this month
    const gutschriften = await seite.evaluate(() => [...document.querySelectorAll("#kh-inhalt .card-body")]
      .find((c) => (c.querySelector(".small") || {}).textContent === "Gutschriften")?.querySelector(".fs-5")?.textContent.trim());
    pruefe(/^\d+$/.test(gutschriften || ""), "Gutschriften auf der Seite: " + gutschriften);
    const ods = await laden(await seite.getAttribute("#stat-ods", "href"), "statistik.ods");
    const aus = path.join(arbeit, "ods-csv");
    execFileSync("soffice", ["--headless", "--convert-to", "csv", "--outdir", aus, ods.datei],
      { stdio: "ignore", env: { ...process.env, HOME: arbeit } });
    const csv = fs.readFileSync(path.join(aus, "statistik.csv"), "utf8");
    pruefe(csv.startsWith("Kennzahl,Wert") && csv.includes("\nGutschriften," + gutschriften + "\n"), "ODS-Überblick: " + csv.slice(0, 200));
  });

  await fall("Auswertungen: Rückstellung bilden, auflösen, löschen", async () => {
    await seite.goto(basis + "/finance/provisions");
    await Promise.all([seite.waitForNavigation(), seite.click("#rs-neu")]);
    await seite.fill("#rs-label", "Jahresabschlusskosten");
    await seite.fill("#rs-betrag", "1.500,00");
    await seite.fill("#rs-datum", heute);
    await seite.check("#rs-buchen");
    await seite.selectOption("#rs-konto", konto("4930"));
    await bild("09-rueckstellung");
    await Promise.all([seite.waitForNavigation(), seite.click("form button.btn-primary")]);
    pruefe((await seite.textContent("#rs-offen")).includes("1.500,00"), "offene Summe");
    pruefe(abfrage("SELECT COUNT(*) FROM bookings WHERE description LIKE 'Rückstellung gebildet:%';") === "1", "keine Buchung");
    await seite.fill("#rs-liste input[name=dissolve_date]", heute);
    await Promise.all([seite.waitForNavigation(), seite.click("#rs-liste button:text-is('Auflösen')")]);
    pruefe((await seite.textContent("#rs-liste")).includes("aufgelöst"), "nicht aufgelöst");
    await bild("10-aufgeloest");
    sql(db, "UPDATE provisions SET status = 'open';");
    await seite.reload();
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#rs-liste button[title='Löschen']")]);
    pruefe((await seite.textContent("#rs-liste")).includes("Noch keine Rückstellungen erfasst."), "nicht gelöscht");
  });

  await fall("Auswertungen: Buchungsbeleg hochladen, nummerieren, herunterladen", async () => {
    const id = abfrage("SELECT id FROM bookings WHERE booking_number = 'E2E-AW-2';");
    await seite.goto(basis + "/finance/bookings/" + id);
    const datei = path.join(arbeit, "quittung.pdf");
    fs.writeFileSync(datei, "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    await seite.setInputFiles(`form[action='/finance/bookings/${id}/receipts'] input[type=file]`, datei);
    // The paper number is ticked by default; left out here, it is given
    // afterwards through the receipt's own button.
    await seite.uncheck("#bv-papier");
    await Promise.all([seite.waitForNavigation(), seite.click(`form[action='/finance/bookings/${id}/receipts'] button`)]);
    pruefe((await seite.textContent("body")).includes("Beleg hochgeladen."), "kein Erfolg");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("form[action$='/assign-paper'] button")]);
    pruefe((await seite.textContent("body")).includes("vergeben."), "keine Papiernummer");
    await seite.goto(basis + "/finance/booking-receipts");
    await bild("11-belege");
    // Earlier walks left receipts of their own in the list: this one is
    // found by the name it was uploaded under.
    const href = await seite.getAttribute("#bb-liste a[href$='/download'][data-name$='quittung.pdf']", "href");
    const dl = await laden(href, "beleg.pdf");
    pruefe(fs.readFileSync(dl.datei, "latin1").startsWith("%PDF"), "Download");
    pruefe(dl.r.headers()["x-content-type-options"] === "nosniff", "nosniff");
  });
};
