// Premises, vehicles and per diems in the browser: a home office of 20 of
// 80 m² created on its own page, its rent booked from the premises tab
// with input VAT and private part, the due positions, the building
// depreciation of a room bought in July, the day flat rates of two rooms
// under the yearly maximum, a document uploaded, downloaded as attachment
// and deleted; a 1 % car booked for one month, for all due months and
// reconciled under the cost cap; a three-day trip adopted from the
// calendar, booked and exported. Downloads are read by qpdf, pdftotext and
// LibreOffice.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, bild, anmelden, ADMIN_PW, sql, db, arbeit } = t;
  const { abfrage } = t;
  const jahr = new Date().getFullYear();
  const vorjahr = jahr - 1;

  sql(db, `INSERT OR IGNORE INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1200', 'Bank', 'asset'), ('1576', 'Abziehbare Vorsteuer 19 %', 'asset'), ('1776', 'Umsatzsteuer 19 %', 'liability'),
      ('4288', 'Häusliches Arbeitszimmer', 'expense'), ('4289', 'Tagespauschale Homeoffice', 'expense'),
      ('4831', 'Abschreibungen auf Gebäude', 'expense'), ('1800', 'Privatentnahmen', 'equity'),
      ('1890', 'Privateinlagen', 'equity'), ('8921', 'Private Kfz-Nutzung', 'revenue'), ('4570', 'Sonstige Kfz-Kosten', 'expense'),
      ('4674', 'Reisekosten Unternehmer Verpflegungsmehraufwand', 'expense');
    UPDATE chart_of_accounts SET report_key = 'arbeitszimmer' WHERE account_number = '4288';
    UPDATE chart_of_accounts SET report_key = 'tagespauschale' WHERE account_number = '4289';
    UPDATE chart_of_accounts SET report_key = 'private_withdrawal' WHERE account_number = '1800';
    UPDATE chart_of_accounts SET report_key = 'private_deposit' WHERE account_number = '1890';
    UPDATE chart_of_accounts SET report_key = 'own_use' WHERE account_number = '8921';
    UPDATE chart_of_accounts SET report_key = 'kfz' WHERE account_number = '4570';
    UPDATE chart_of_accounts SET report_key = 'vat' WHERE account_number = '1776';
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT 'FJ ${vorjahr}', '${vorjahr}-01-01', '${vorjahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${vorjahr}-06-30' AND end_date >= '${vorjahr}-06-30');
    INSERT INTO fiscal_years (name, start_date, end_date) SELECT 'FJ ${jahr}', '${jahr}-01-01', '${jahr}-12-31'
      WHERE NOT EXISTS (SELECT 1 FROM fiscal_years WHERE start_date <= '${jahr}-06-30' AND end_date >= '${jahr}-06-30');`);
  const konto = (nr) => abfrage(`SELECT id FROM chart_of_accounts WHERE account_number = '${nr}';`);
  const betrieb = abfrage("SELECT MIN(id) FROM betriebe WHERE is_active = 1;");
  sql(db, `DELETE FROM betrieb_vat_accounts WHERE betrieb_id = ${betrieb} AND vat_rate = 19;
    INSERT INTO betrieb_vat_accounts (betrieb_id, vat_rate, input_account_id, output_account_id)
      VALUES (${betrieb}, 19, ${konto("1576")}, ${konto("1776")});`);
  const tab = (t) => `${basis}/betriebe/${betrieb}/edit?tab=${t}`;
  const meldung = async () => (await seite.textContent("body")).replace(/\s+/g, " ");
  // An account field: type, then take the first hit of its list.
  const kontoWaehlen = async (feld, suche) => {
    await seite.fill(feld, suche);
    await seite.click(`${feld} ~ ul.kh-trefferliste li:has-text("${suche} –") >> nth=0`);
  };
  const laden = async (href, name) => {
    const r = await seite.request.get(basis + href);
    pruefe(r.status() === 200, href + ": " + r.status());
    const datei = path.join(arbeit, name);
    fs.writeFileSync(datei, await r.body());
    return { r, datei };
  };

  await fall("Räume: Homeoffice anlegen, Miete buchen, fällige Positionen", async () => {
    await anmelden("admin", ADMIN_PW);
    await seite.goto(tab("tab-raeume"));
    await Promise.all([seite.waitForNavigation(), seite.click("a[href='/betriebe/premises/new']")]);
    await seite.fill("#rs-name", "Homeoffice Nord");
    await seite.selectOption("#rs-premise_type", "home_office");
    await seite.selectOption("#rs-deduction_method", "area_share");
    await seite.fill("#rs-total_sqm", "80");
    await seite.fill("#rs-business_sqm", "20");
    await seite.check("#rs-activity_center");
    await seite.selectOption("#rs-expense_account_id", konto("4288"));
    await bild("01-raum-formular");
    await Promise.all([seite.waitForNavigation(), seite.click("#raum-speichern")]);
    pruefe(seite.url().includes("tab=tab-raeume"), "zurück im Reiter: " + seite.url());
    const raum = abfrage("SELECT id FROM betrieb_premises WHERE name = 'Homeoffice Nord';");
    pruefe(raum !== "", "Raum nicht angelegt");

    const panel = `#raum-${raum}`;
    await seite.click(`${panel} > summary`);
    await seite.click(`${panel} details > summary`);
    const kosten = `${panel} form.kh-raum-kosten-formular`;
    await seite.fill(`${kosten} [name=label]`, "Miete März");
    await seite.fill(`${kosten} [name=amount_net]`, "1.000,00");
    await seite.selectOption(`${kosten} [name=vat_rate_key]`, "standard");
    await seite.fill(`${kosten} [name=due_date]`, `${jahr}-03-01`);
    await Promise.all([seite.waitForNavigation(), seite.click(`${kosten} button[type=submit]`)]);
    pruefe((await meldung()).includes("Position angelegt."), "Position nicht angelegt");
    pruefe(seite.url().includes("open_premise=" + raum), "Raum nicht geöffnet");

    // The bank ledger account is proposed; without a payment account nothing is booked.
    pruefe((await seite.inputValue(`#rb-konto-${raum}`)).startsWith("1200 – "), "Bank-Sachkonto nicht vorgeschlagen");
    await seite.fill(`#rb-konto-${raum}`, "");
    await Promise.all([seite.waitForNavigation(), seite.click(`${panel} .kh-raumkosten button[name=cost_id]`)]);
    pruefe((await meldung()).includes("Bitte ein Zahlungskonto auswählen."), "fehlendes Zahlungskonto nicht gemeldet");
    await seite.goto(tab("tab-raeume") + "&open_premise=" + raum);
    await kontoWaehlen(`#rb-konto-${raum}`, "1200");
    await Promise.all([seite.waitForNavigation(), seite.click(`${panel} .kh-raumkosten button[name=cost_id]`)]);
    const text = await meldung();
    pruefe(text.includes("Raumkosten gebucht: netto 250,00 €, Vorsteuer 47,50 € (betrieblicher Anteil 25,0 %)."), "Buchungsmeldung");
    const betraege = abfrage(`SELECT group_concat(printf('%.2f', amount), ' ') FROM (SELECT amount FROM bookings
      WHERE reference = (SELECT 'RAUM-' || MAX(id) FROM betrieb_premise_costs WHERE premise_id = ${raum}) ORDER BY amount);`);
    pruefe(betraege === "47.50 250.00 892.50", "Journal: " + betraege);
    await bild("02-miete-gebucht");

    // A second position, booked as due.
    await seite.goto(tab("tab-raeume") + "&open_premise=" + raum);
    await seite.click(`${panel} details > summary`);
    await seite.fill(`${kosten} [name=amount_net]`, "100");
    await seite.fill(`${kosten} [name=due_date]`, `${jahr}-04-01`);
    await Promise.all([seite.waitForNavigation(), seite.click(`${kosten} button[type=submit]`)]);
    await kontoWaehlen(`#rb-konto-${raum}`, "1200");
    await Promise.all([seite.waitForNavigation(), seite.click(`${panel} button[formaction='/betriebe/premises/book-due']`)]);
    pruefe((await meldung()).includes("1 Position(en) über netto 25,00 € nachgebucht."), "Sammelbuchung");
  });

  await fall("Räume: Gebäude-AfA, Tagespauschalen unter dem Höchstbetrag, Dokumente", async () => {
    sql(db, `INSERT INTO betrieb_premises (betrieb_id, name, premise_type, ownership, deduction_method, total_sqm, business_sqm,
        acquisition_date, building_cost, afa_rate_pct, is_active) VALUES (${betrieb}, 'Büro im Eigentum', 'office', 'owned',
        'area_share', 80, 20, '${vorjahr}-07-15', 300000, 2, 1);
      INSERT INTO betrieb_premises (betrieb_id, name, premise_type, ownership, deduction_method, day_flat_rate_days,
        day_flat_rate_amount, is_active) VALUES (${betrieb}, 'Zimmer A', 'home_office', 'rented', 'day_flat_rate', 210, 6, 1),
        (${betrieb}, 'Zimmer B', 'home_office', 'rented', 'day_flat_rate', 30, 6, 1);`);
    const id = (name) => abfrage(`SELECT id FROM betrieb_premises WHERE name = '${name}';`);
    const eigen = id("Büro im Eigentum");
    await seite.goto(tab("tab-raeume") + "&open_premise=" + eigen);
    await seite.fill(`#raum-${eigen} .kh-raum-afa [name=year]`, String(vorjahr));
    await Promise.all([seite.waitForNavigation(), seite.click(`#raum-${eigen} .kh-raum-afa button`)]);
    pruefe((await meldung()).includes(`Gebäude-AfA ${vorjahr} gebucht: 750,00 €`), "AfA: 6/12 von 1.500,00 €");

    for (const [name, erwartet] of [["Zimmer A", `Pauschale ${vorjahr} gebucht: 1.260,00 €.`], ["Zimmer B", "Höchstbetrag"]]) {
      const r = id(name);
      await seite.goto(tab("tab-raeume") + "&open_premise=" + r);
      await seite.fill(`#raum-${r} .kh-raum-pauschale [name=year]`, String(vorjahr));
      await Promise.all([seite.waitForNavigation(), seite.click(`#raum-${r} .kh-raum-pauschale button`)]);
      pruefe((await meldung()).includes(erwartet), name + ": " + erwartet);
    }
    await bild("03-pauschale-gedeckelt");

    // A document up, down as attachment, and deleted.
    const pdf = path.join(arbeit, "Mietvertrag.pdf");
    fs.writeFileSync(pdf, "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    const html = path.join(arbeit, "Falsch.pdf");
    fs.writeFileSync(html, "<html><script>alert(1)</script></html>");
    const raum = id("Homeoffice Nord");
    for (const [datei, erwartet] of [[html, "Dieser Dateiinhalt"], [pdf, "Dokument hinterlegt."]]) {
      await seite.goto(tab("tab-raeume") + "&open_premise=" + raum);
      await seite.setInputFiles(`#raum-${raum} .kh-raum-upload input[type=file]`, datei);
      await Promise.all([seite.waitForNavigation(), seite.click(`#raum-${raum} .kh-raum-upload button`)]);
      pruefe((await meldung()).includes(erwartet), path.basename(datei) + ": " + erwartet);
    }
    await seite.goto(tab("tab-raeume") + "&open_premise=" + raum);
    const href = await seite.getAttribute(`#raum-${raum} .kh-raum-dokumente a`, "href");
    const { r } = await laden(href, "raumdokument.pdf");
    pruefe((r.headers()["content-disposition"] || "").startsWith("attachment"), "kein Anhang");
    pruefe(r.headers()["x-content-type-options"] === "nosniff", "nosniff fehlt");
    await bild("04-dokument");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click(`#raum-${raum} .kh-raum-dokumente form button`)]);
    pruefe((await meldung()).includes("Dokument gelöscht."), "Dokument nicht gelöscht");
  });

  await fall("Fahrzeuge: 1-%-Regelung, ein Monat, alle fälligen, Jahresabgleich mit Kostendeckelung", async () => {
    await seite.goto(tab("tab-fahrzeuge"));
    await Promise.all([seite.waitForNavigation(), seite.click("a[href='/betriebe/vehicles/new']")]);
    await seite.fill("#fs-name", "Kombi");
    await seite.fill("#fs-first_use_date", `${vorjahr}-01-01`);
    await seite.selectOption("#fs-private_use_method", "one_percent");
    await seite.fill("#fs-gross_list_price", "45.678,90");
    await bild("05-fahrzeug-formular");
    await Promise.all([seite.waitForNavigation(), seite.click("#fahrzeug-speichern")]);
    const fz = abfrage("SELECT id FROM betrieb_vehicles WHERE name = 'Kombi';");
    pruefe(fz !== "", "Fahrzeug nicht angelegt");
    const zeile = `tr:has(a[href='/betriebe/vehicles/${fz}/edit'])`;
    await seite.fill(`${zeile} .kh-kfz-monat input[name=month]`, `${vorjahr}-01`);
    await Promise.all([seite.waitForNavigation(), seite.click(`${zeile} .kh-kfz-monat button`)]);
    pruefe((await meldung()).includes("Private Kfz-Nutzung gebucht: 525,31 € (netto 456,00 €, USt 69,31 €)."), "Monatsbuchung");
    await Promise.all([seite.waitForNavigation(), seite.click(`${zeile} .kh-kfz-offen button`)]);
    pruefe(/\d+ Monat\(e\) private Kfz-Nutzung über brutto/.test(await meldung()), "Sammelbuchung");

    // Costs of the year below the 1 % values: the cap applies.
    sql(db, `INSERT INTO bookings (booking_number, booking_date, description, debit_account_id, credit_account_id, amount, betrieb_id, fiscal_year_id)
      VALUES ('E2E-KFZ-1', '${vorjahr}-05-10', 'Tanken Kombi', ${konto("4570")}, ${konto("1200")}, 3000, ${betrieb},
        (SELECT id FROM fiscal_years WHERE start_date <= '${vorjahr}-05-10' AND end_date >= '${vorjahr}-05-10'));`);
    await seite.goto(`${basis}/betriebe/vehicles/${fz}/jahresabgleich?year=${vorjahr}`);
    const abgleich = await meldung();
    pruefe(abgleich.includes("Kostendeckelung"), "Kostendeckelung nicht gezeigt");
    pruefe(abgleich.includes(`Zeitraum 01/${vorjahr} bis 12/${vorjahr}`), "Zeitraum");
    pruefe(/Umsatzsteuer \(19 %\)\s*[1-9]/.test(abgleich), "gebuchte Umsatzsteuer fehlt: " + abgleich.slice(abgleich.indexOf("Umsatzsteuer ("), abgleich.indexOf("Umsatzsteuer (") + 80));
    await bild("06-jahresabgleich");
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#abgleich-buchen button")]);
    pruefe((await meldung()).includes(`Jahresabgleich ${vorjahr} gebucht: Entnahme`), "Abgleich nicht gebucht");
    pruefe((await meldung()).includes("Ausgeglichen – keine Buchung nötig."), "danach nicht ausgeglichen");
  });

  await fall("Verpflegungsmehraufwand: Reise übernehmen, buchen, Tabelle und PDF", async () => {
    // Monday 10:00 to Wednesday 15:00 of a week in March.
    const montag = new Date(Date.UTC(jahr, 2, 1));
    while (montag.getUTCDay() !== 1) montag.setUTCDate(montag.getUTCDate() + 1);
    const tag = (n) => new Date(montag.getTime() + n * 86400000).toISOString().slice(0, 10);
    sql(db, `INSERT INTO erp_appointments (betrieb_id, title, location, start_at, end_at, has_travel, status)
      VALUES (${betrieb}, 'Messe <b>Leipzig</b>', 'Leipzig', '${tag(0)} 10:00:00', '${tag(2)} 15:00:00', 1, 'planned');`);
    await seite.goto(`${basis}/calendar/per-diems?betrieb=${betrieb}`);
    pruefe((await seite.textContent("body")).includes("Messe <b>Leipzig</b>"), "Titel nicht als Text");
    await bild("07-vorschlaege");
    await Promise.all([seite.waitForNavigation(), seite.click("#pd-uebernehmen button[type=submit]")]);
    pruefe((await seite.textContent("#pd-erfolg")).includes("3 Verpflegungspauschale(n) übernommen."), "Übernahme");
    await Promise.all([seite.waitForNavigation(), seite.click("#pd-tabs a[href*='pdtab=entries']")]);
    seite.once("dialog", (d) => d.accept());
    await Promise.all([seite.waitForNavigation(), seite.click("#pd-buchen button[data-confirm]")]);
    pruefe((await seite.textContent("#pd-erfolg")).includes("3 Reisetag(e) über 56,00 € als Betriebsausgabe gebucht."), "Buchung");
    await Promise.all([seite.waitForNavigation(), seite.click("#pd-tabs a[href*='pdtab=booked']")]);
    await bild("08-gebucht");

    const ods = await laden(await seite.getAttribute("#pd-ods", "href"), "tagegeld.ods");
    pruefe((ods.r.headers()["content-disposition"] || "").includes(`verpflegungsmehraufwand_booked_${jahr}-01-01_${jahr}-12-31.ods`), "ODS-Name");
    const aus = path.join(arbeit, "tagegeld-csv");
    execFileSync("soffice", ["--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,2", "--outdir", aus, ods.datei],
      { stdio: "ignore", timeout: 180000, env: { ...process.env, HOME: arbeit } });
    const csv = fs.readdirSync(aus).map((f) => fs.readFileSync(path.join(aus, f), "utf8")).join("\n");
    pruefe(csv.includes("Verpflegungsmehraufwand") || csv.includes("56"), "ODS nicht lesbar: " + csv.slice(0, 200));
    const pdf = await laden(await seite.getAttribute("#pd-pdf", "href"), "tagegeld.pdf");
    execFileSync("qpdf", ["--check", pdf.datei], { stdio: "ignore" });
    const text = execFileSync("pdftotext", ["-layout", pdf.datei, "-"]).toString();
    pruefe(text.includes("Verpflegungsmehraufwand") && text.includes("Gebuchte Pauschalen"), "PDF-Text");
  });
};
