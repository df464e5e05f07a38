// A new owner's first hour, on an installation of its own prepared as
// "make run" prepares one (a generated first password): the sign-in that
// asks for an own password, the setup wizard, a customer, an article, an
// offer made with the page's "Neu" control and its lines (the unit found by
// its German name), the offer turned into an invoice, the invoice finalised
// and paid, and the advance VAT return found through the menu filter. Every
// page the walk meets gets an accessibility pass: axe-core's rules of WCAG
// 2 A and AA (every field labelled, contrast of at least 4.5:1, headings in
// order) and a check of our own that every control of the side menu and of
// the page's toolbar shows where the keyboard focus is.
"use strict";

const fs = require("fs");

const AXE_QUELLE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

module.exports = async (t) => {
  const { seite, pruefe, fall, bild, warteAufServer } = t;
  const erstesPasswort = "Erzeugt-aus-dem-Zufall-17";
  const { basis, db, server } = await t.frischeInstallation("erste-stunde",
    { passwort: erstesPasswort, passwortArgumente: ["-admin-password-temporary"] });
  const abfrage = (text) => t.abfrage(text, db);

  // ---- the accessibility pass -------------------------------------------
  const befunde = [];
  const geprueft = new Set();
  // axe-core on the page as it stands, plus the focus check of our own.
  // An open picker is checked by axe-core alone: the focus check would
  // move the focus and close it.
  const barrierefrei = async (name, { nurAxe = false } = {}) => {
    // evaluated by the browser's debugging protocol, which the page's own
    // Content-Security-Policy does not govern (a script tag would break it)
    if (!(await seite.evaluate(() => !!window.axe))) await seite.evaluate(AXE_QUELLE);
    // colours as they stand, not halfway through a hover's transition
    await seite.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== "running"));
    const ergebnis = await seite.evaluate(async () => {
      const r = await window.axe.run(document, {
        runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
        rules: { "heading-order": { enabled: true }, "page-has-heading-one": { enabled: true } },
        resultTypes: ["violations"],
      });
      return r.violations.map((v) => ({
        regel: v.id,
        stellen: v.nodes.slice(0, 6).map((n) => n.target.join(" ") + (n.any[0] ? " – " + n.any[0].message : "")),
      }));
    });
    for (const v of ergebnis) befunde.push(`${name}: ${v.regel}: ${v.stellen.join(" | ")}`);
    // Visible focus: every control of the side menu's head, the active
    // entry and the toolbar's buttons look different with the keyboard's
    // focus on them (outline, shadow, background or border).
    const ohneFokus = nurAxe ? [] : await seite.evaluate(() => {
      const ziele = [...document.querySelectorAll(
        ".kh-kopfzeile button, .kh-kopfzeile input, #kh-menue .kh-eintrag.active, #beleg-werkzeuge .btn, .kh-seitenkopf .btn")]
        .filter((e) => e.offsetParent !== null);
      const bild = (e) => { const s = getComputedStyle(e); return [s.outlineStyle + s.outlineWidth + s.outlineColor, s.boxShadow, s.backgroundColor, s.borderColor].join(";"); };
      const fehlt = [];
      for (const e of ziele) {
        e.blur();
        const vorher = bild(e);
        e.focus({ focusVisible: true });
        if (document.activeElement === e && bild(e) === vorher) fehlt.push(e.id || e.getAttribute("aria-label") || e.textContent.trim().slice(0, 30));
        e.blur();
      }
      return fehlt;
    });
    if (ohneFokus.length) befunde.push(`${name}: kein sichtbarer Fokus: ${ohneFokus.join(" | ")}`);
    // At the window's 1280 px no table is wider than the card it stands in
    // (a column cut off or hidden behind a scroll bar).
    const zuBreit = await seite.evaluate(() => [...document.querySelectorAll("#kh-inhalt .card table")]
      .filter((t) => t.offsetParent !== null)
      .map((t) => [t, t.closest(".card")])
      .filter(([t, k]) => t.getBoundingClientRect().width > k.clientWidth + 1)
      .map(([t, k]) => `${t.id || t.className || "Tabelle"} ${Math.round(t.getBoundingClientRect().width)} px in ${k.clientWidth} px`));
    if (zuBreit.length) befunde.push(`${name}: Tabelle breiter als ihre Karte: ${zuBreit.join(" | ")}`);
    geprueft.add(name);
  };

  // An amount stands on one line with its "€" (at the window's 1280 px).
  const betraegeEinzeilig = async (name) => {
    const zerrissen = await seite.evaluate(() => [...document.querySelectorAll("#kh-inhalt :is(.kh-kachel-wert, td, th, span)")]
      .filter((e) => e.offsetParent !== null && /^-?[\d.]+(,\d+)?\s€$/.test(e.textContent.trim()))
      .filter((e) => {
        const r = document.createRange();
        r.selectNodeContents(e);
        return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size > 1;
      })
      .map((e) => e.textContent.trim()));
    if (zerrissen.length) befunde.push(`${name}: Betrag auf zwei Zeilen: ${zerrissen.join(" | ")}`);
  };
  const flash = async (text) => {
    const meldung = seite.locator(".kh-flash", { hasText: text });
    pruefe(await meldung.count() > 0, "Meldung fehlt: " + text + " – da ist: " +
      (await seite.locator(".kh-flash").allTextContents()).join(" | "));
  };
  const weiter = t.absendenUndWarten;
  const springen = async (text) => {
    await seite.keyboard.press("Control+K");
    await seite.keyboard.type(text);
  };
  // An entry of the side menu, as a user reaches it: its group opened first.
  const menue = async (selektor) => {
    const eintrag = seite.locator("#kh-menue " + selektor).first();
    if (!(await eintrag.isVisible())) {
      const gruppe = eintrag.locator("xpath=ancestor::div[contains(@class,'kh-gruppe')][1]");
      await gruppe.locator(".kh-gruppe-kopf").click();
    }
    await Promise.all([seite.waitForLoadState(), eintrag.click()]);
    await seite.waitForLoadState("networkidle");
  };
  const sichtbareTreffer = () => seite.$$eval("#kh-menue .kh-eintrag", (a) =>
    a.filter((x) => x.offsetParent !== null).map((x) => x.textContent.trim()));

  let angebotID = 0, rechnungID = 0;
  try {
    await warteAufServer(basis, server, "Server der ersten Stunde");
    await fall("Erste Stunde: Anmeldung mit dem erzeugten Passwort verlangt ein eigenes", async () => {
      await seite.setViewportSize({ width: 1280, height: 860 });
      await seite.goto(basis + "/login");
      await barrierefrei("Anmeldung");
      await seite.fill("#username", "admin");
      await seite.fill("#password", erstesPasswort);
      await Promise.all([seite.waitForURL(basis + "/profile#passwort"), seite.click("button[type=submit]")]);
      pruefe(await seite.isVisible("#profil-erstpasswort"), "kein Hinweis auf das Erstpasswort");
      await barrierefrei("Mein Profil (Erstpasswort)");
      await bild("01-eigenes-passwort");
      // Nothing else opens before.
      await seite.goto(basis + "/dashboard");
      pruefe(seite.url() === basis + "/profile#passwort", "Dashboard vor dem eigenen Passwort: " + seite.url());
      await seite.fill("#current_password", erstesPasswort);
      await seite.fill("#new_password", "Tischlerei-Meister-2027");
      await Promise.all([seite.waitForNavigation(), seite.click("#profil-formular button[type=submit]")]);
      await flash("Profil aktualisiert.");
      await seite.goto(basis + "/dashboard");
      pruefe(seite.url() === basis + "/dashboard", "Dashboard nach dem eigenen Passwort: " + seite.url());
      await barrierefrei("Dashboard");
      await betraegeEinzeilig("Dashboard");
    });

    await fall("Erste Stunde: Einrichtung mit SKR03 als Vorschlag", async () => {
      await seite.click("#kh-menue a[href='/einrichtung']");
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='1']", { state: "attached" });
      await barrierefrei("Einrichtung 1");
      await seite.fill("#e-org_name", "Tischlerei Holzwurm");
      await seite.fill("#e-org_street", "Hobelweg");
      await seite.fill("#e-org_house_number", "3");
      await seite.fill("#e-org_zip_code", "34117");
      await seite.fill("#e-org_city", "Kassel");
      await seite.fill("#e-org_email", "info@holzwurm.example");
      await seite.fill("#e-org_phone", "0561 998877");
      await weiter("#einrichtung-formular button[type=submit]:not([name])");
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='2']", { state: "attached" });
      // SKR03 is proposed and the page says when SKR04 is the choice.
      pruefe(await seite.isChecked("#e-skr03"), "SKR03 nicht vorgeschlagen");
      pruefe((await seite.textContent("#einrichtung-formular")).includes("Steuerberater"), "kein Rat zum Kontenrahmen");
      await barrierefrei("Einrichtung 2");
      await seite.fill("#e-org_tax_id", "026/123/45678");
      await seite.fill("#e-org_vat_id", "DE123456788");
      await seite.fill("#e-org_bank_name", "Kasseler Sparkasse");
      await seite.fill("#e-org_bank_account_holder", "Tischlerei Holzwurm");
      await seite.fill("#e-org_bank_iban", "DE89 3704 0044 0532 0130 00");
      await weiter("#einrichtung-formular button[type=submit]:not([name])");
      const fehler = await seite.locator(".kh-flash.alert-danger").allTextContents();
      pruefe(fehler.length === 0, "Schritt 2 abgelehnt: " + fehler.join(" / "));
      await seite.waitForSelector("#einrichtung-formular input[name=schritt][value='3']", { state: "attached" });
      await barrierefrei("Einrichtung 3");
      await weiter("#einrichtung-formular button[type=submit]:not([name])");
      await seite.waitForSelector("#einrichtung-smtp");
      await barrierefrei("Einrichtung 4");
      await seite.goto(basis + "/einrichtung?schritt=5");
      await barrierefrei("Einrichtung 5");
      await Promise.all([seite.waitForURL(basis + "/dashboard"), seite.click("#einrichtung-formular button[type=submit]")]);
      pruefe(abfrage("SELECT value FROM settings WHERE key = 'chart_frame';") === "skr03", "Kontenrahmen nicht SKR03");
    });

    await fall("Erste Stunde: Kunde und Artikel", async () => {
      await menue("a[data-key=customers]");
      await barrierefrei("Kundenliste");
      await seite.click("#kh-inhalt a[href='/betriebe/customers/new']");
      await seite.waitForSelector("#kunden-formular");
      // Switches that are off hide their fields.
      pruefe(!(await seite.isVisible("#ship_street")) && !(await seite.isVisible("#sepa_iban")),
        "Lieferanschrift oder SEPA-Felder bei ausgeschalteten Schaltern sichtbar");
      await barrierefrei("Neuer Kunde");
      await seite.selectOption("#type", "company");
      await seite.fill("#company_name", "Bäckerei Krume GmbH");
      await seite.fill("#street", "Mehlgasse");
      await seite.fill("#house_number", "9");
      await seite.fill("#zip_code", "34119");
      await seite.fill("#city", "Kassel");
      await seite.fill("#email", "post@krume.example");
      await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit\?tab=master$/), seite.click("#kunde-speichern")]);
      await flash("Kunde gespeichert.");

      await menue("a[data-key=products]");
      // one export control on the list
      pruefe(await seite.locator("#kh-inhalt :is(a, button)", { hasText: /^\s*Export\s*$/ }).count() <= 1,
        "zwei gleiche Export-Knöpfe");
      await barrierefrei("Artikelliste");
      await seite.click("#kh-inhalt a[href='/betriebe/products/new']");
      await seite.waitForSelector("#artikel-form");
      pruefe(await seite.isVisible("label:has-text('Artikelnummer')"), "Artikelnummer heißt im Formular anders");
      await barrierefrei("Neuer Artikel");
      await seite.fill("#p-sku", "EI-30");
      await seite.fill("#p-name", "Eichenbrett 30 mm");
      await seite.fill("#p-net", "24,50");
      await Promise.all([seite.waitForNavigation(), seite.click("#artikel-form button[type=submit]")]);
      await flash("Artikel gespeichert.");
    });

    await fall("Erste Stunde: Angebot mit Einheiten nach Namen, zur Rechnung, bezahlt", async () => {
      await menue("a[data-key=offers]");
      await barrierefrei("Angebotsliste");
      await Promise.all([seite.waitForURL(/\/betriebe\/offers\/\d+$/), seite.click("#neues-angebot")]);
      angebotID = Number(/\/offers\/(\d+)$/.exec(seite.url())[1]);
      const kopf = (await seite.textContent("#beleg-ueberschrift")).trim();
      pruefe(/^Angebotsentwurf vom \d\d\.\d\d\.\d{4}$/.test(kopf), "Überschrift des Entwurfs: " + kopf);
      await barrierefrei("Angebotsentwurf");
      // A discount typed before the customer is chosen stays; the check
      // follows the choice at once.
      await seite.waitForFunction(() => (document.querySelector("#beleg-live-pruefung") || {}).textContent.includes("Kein Kunde gewählt"));
      await seite.fill("#k-gd", "5");
      await seite.fill("#beleg-kunde-suche", "Krume");
      await seite.click("#beleg-kunde .search-results li >> text=Bäckerei Krume GmbH");
      await seite.waitForFunction(() => !document.querySelector("#beleg-live-pruefung").textContent.includes("Kein Kunde gewählt"));
      pruefe(await seite.inputValue("#k-gd") === "5" && await seite.inputValue("[name=global_discount_type]") === "percent",
        "Gesamtrabatt nach der Kundenwahl: " + await seite.inputValue("#k-gd") + " " + await seite.inputValue("[name=global_discount_type]"));
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
      await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");

      // The unit picker of a new line: found by German names and short forms, Enter takes the only hit.
      const einheit = "#np-einheit-suche";
      for (const [suche, code] of [["Stunde", "HUR"], ["Std", "HUR"], ["Stück", "C62"], ["m", "MTR"], ["Meter", "MTR"], ["lfm", "MTR"], ["kg", "KGM"]]) {
        await seite.click(einheit);
        await seite.fill(einheit, suche);
        await seite.keyboard.press("Enter");
        const wert = await seite.inputValue("#np-einheit");
        pruefe(wert === code, `Einheit „${suche}“: ${wert} statt ${code}`);
      }
      await seite.fill("#np-name", "Montage vor Ort");
      await seite.fill("#np-menge", "6");
      await seite.click(einheit);
      await seite.fill(einheit, "Std");
      await seite.keyboard.press("Enter");
      await seite.fill("#np-netto", "58");
      await seite.click("#beleg-neue-position button[type=submit]");
      await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);
      const zeilenEinheit = abfrage(`SELECT unit_code FROM document_items WHERE document_id = ${angebotID}`);
      pruefe(zeilenEinheit === "HUR", "Einheit der Zeile: " + zeilenEinheit);
      await barrierefrei("Angebot mit Zeile");
      // A private customer's offer offers no business-document XML.
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
      await Promise.all([seite.waitForURL(/\/betriebe\/invoices\/\d+$/),
        seite.click("#beleg-werkzeuge button:has-text('In Rechnung umwandeln')")]);
      rechnungID = Number(/\/invoices\/(\d+)$/.exec(seite.url())[1]);
      await barrierefrei("Rechnungsentwurf");
      seite.once("dialog", (d) => d.accept());
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-werkzeuge button:has-text('Finalisieren')")]);
      pruefe(await seite.isVisible("#beleg-sperrhinweis"), "Rechnung nicht finalisiert: " +
        (await seite.locator(".kh-flash").allTextContents()).join(" | "));
      await barrierefrei("Rechnung");
      await bild("05-rechnung");
      // The payment of the whole amount, with the form's labelled fields.
      await seite.fill("#zahlung-referenz", "Überweisung Krume");
      await Promise.all([seite.waitForNavigation(), seite.click("#beleg-zahlung-form button[type=submit]")]);
      const [status, offen] = abfrage(`SELECT status, printf('%.2f', total_gross - paid_amount) FROM documents WHERE id = ${rechnungID}`).split("|");
      pruefe(status === "paid" && offen === "0.00", `Zahlung: ${status}, offen ${offen}`);
      await barrierefrei("Bezahlte Rechnung");

      // The offer is billed: no second conversion offered.
      await seite.goto(basis + "/betriebe/offers/" + angebotID);
      pruefe(await seite.locator("#beleg-werkzeuge button:has-text('In Rechnung umwandeln')").count() === 0,
        "abgerechnetes Angebot bietet die Umwandlung an");
      await barrierefrei("Abgerechnetes Angebot");
    });

    await fall("Erste Stunde: Enter in den Belegformularen, ein Kunde ohne E-Mail, Kopfdaten und Zurück", async () => {
      // A customer without an e-mail address: no e-invoice, and the check says so before finalising.
      await seite.goto(basis + "/betriebe/customers/new");
      await seite.selectOption("#type", "company");
      await seite.fill("#company_name", "Schreinerei Ohnepost");
      await seite.fill("#street", "Leimweg");
      await seite.fill("#house_number", "2");
      await seite.fill("#zip_code", "34121");
      await seite.fill("#city", "Kassel");
      await Promise.all([seite.waitForURL(/\/betriebe\/customers\/\d+\/edit\?tab=master$/), seite.click("#kunde-speichern")]);
      const dialoge = [];
      const dialogMerken = (d) => { dialoge.push(d.message()); d.dismiss(); };
      seite.on("dialog", dialogMerken);
      const belegZustand = (id) => abfrage(`SELECT is_locked || '|' || document_number || '|' || status FROM documents WHERE id = ${id}`);
      const belegAnzahl = () => abfrage("SELECT COUNT(*) FROM documents");
      try {
        for (const [art, liste, knopf, entwurf] of [["Rechnung", "invoices", "#neue-rechnung", "Rechnungsentwurf"],
          ["Angebot", "offers", "#neues-angebot", "Angebotsentwurf"],
          ["Lieferschein", "delivery-notes", "#neuer-lieferschein", "Lieferscheinentwurf"]]) {
          await seite.goto(basis + "/betriebe/" + liste);
          await Promise.all([seite.waitForURL(new RegExp(`/betriebe/${liste}/\\d+$`)), seite.click(knopf)]);
          const id = Number(/\/(\d+)$/.exec(seite.url())[1]);
          await seite.waitForFunction(() => (document.querySelector("[data-beleg-editor]") || {}).getAttribute &&
            document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");
          // The customer by keyboard: typed, the hit list open, Enter takes the first hit.
          await seite.click("#beleg-kunde-suche");
          await seite.fill("#beleg-kunde-suche", "Ohnepost");
          await seite.waitForSelector("#beleg-kunde .search-results li[role=option]:has-text('Schreinerei Ohnepost')");
          await barrierefrei(art + ": Kundensuche offen", { nurAxe: true });
          await seite.keyboard.press("Enter");
          await seite.waitForFunction(() => document.querySelector("#beleg-kunde-id").value !== "");
          // From "Kunde:" to the new line's "Bezeichnung" by keyboard: one
          // Tab shows the way past the header's fields, Enter takes it.
          await seite.focus("#beleg-kunde-suche");
          await seite.keyboard.press("Tab");
          const weg = await seite.evaluate(() => {
            const a = document.activeElement;
            return { id: a.id, sichtbar: a.getBoundingClientRect().width > 1 && a.textContent.trim() };
          });
          pruefe(weg.id === "beleg-zur-position" && weg.sichtbar === "Weiter zur neuen Position",
            art + ": Tab nach „Kunde:“ führt nicht zur neuen Position: " + JSON.stringify(weg));
          await seite.keyboard.press("Enter");
          pruefe(await seite.evaluate(() => document.activeElement.id) === "np-name", art + ": der Weg zur neuen Position endet nicht in „Bezeichnung“");
          // A line by keyboard only: Enter moves from field to field, the
          // unit picker takes its hit with Enter, Ctrl+Enter adds the line.
          await seite.click("#np-name");
          await seite.keyboard.type("Hobelarbeiten");
          await seite.keyboard.press("Enter");
          pruefe(await seite.evaluate(() => document.activeElement.id) === "np-menge", art + ": Enter in „Bezeichnung“ führt nicht zur Menge");
          await seite.keyboard.type("2");
          await seite.keyboard.press("Enter");
          pruefe(await seite.evaluate(() => document.activeElement.id) === "np-einheit-suche", art + ": Enter in „Menge“ führt nicht zur Einheit");
          await seite.keyboard.type("Stunde");
          await seite.waitForSelector("#np-einheit-suche[aria-expanded=true]");
          await barrierefrei(art + ": Einheitenauswahl offen", { nurAxe: true });
          await seite.keyboard.press("Enter");
          const fokus = await seite.evaluate(() => {
            const a = document.activeElement;
            return { id: a.id, sichtbar: a.offsetParent !== null && getComputedStyle(a).visibility !== "hidden" && a.getAttribute("aria-hidden") !== "true" };
          });
          pruefe(await seite.inputValue("#np-einheit") === "HUR", art + ": Einheit per Tastatur: " + await seite.inputValue("#np-einheit"));
          pruefe(fokus.sichtbar && fokus.id !== "np-einheit", art + ": Fokus nach der Einheit unsichtbar: " + fokus.id);
          if (liste !== "delivery-notes") {
            pruefe(fokus.id === "np-netto", art + ": Enter in der Einheit führt nicht zum Netto-Einzelpreis: " + fokus.id);
            await seite.keyboard.type("45");
            await seite.keyboard.press("Enter");
            pruefe(await seite.evaluate(() => document.activeElement.id) === "np-brutto", art + ": Enter in „Netto-Einzelpreis“ tut nichts");
          }
          await seite.keyboard.press("Control+Enter");
          await seite.waitForFunction(() => document.querySelectorAll("[data-positionen] tr[data-item-id]").length === 1);
          pruefe(abfrage(`SELECT unit_code FROM document_items WHERE document_id = ${id}`) === "HUR", art + ": Einheit der Zeile");

          // Enter in every field of the header saves it and does nothing more.
          const vorher = belegZustand(id), anzahl = belegAnzahl();
          const felder = await seite.$$eval("#doc-head-form input, input[form=doc-head-form]", (l) => l
            .filter((e) => e.offsetParent !== null && !e.disabled && !/^(hidden|submit|button|file)$/.test(e.type))
            .map((e) => e.id || e.name));
          pruefe(felder.length >= 8, art + ": zu wenige Kopffelder: " + felder.join(", "));
          for (const feld of felder) {
            const ziel = seite.locator(`#doc-head-form [id="${feld}"], #doc-head-form [name="${feld}"]`).first();
            await ziel.focus();
            const gespeichert = seite.waitForNavigation({ timeout: 5000 }).then(() => true, () => false);
            await seite.keyboard.press("Enter");
            if (await gespeichert) await flash("daten aktualisiert.");
            else befunde.push(`${art}: Enter in „${feld}“ speichert den Kopf nicht`);
            pruefe(belegZustand(id) === vorher && belegAnzahl() === anzahl, `${art}: Enter in „${feld}“ hat den Beleg verändert: ${belegZustand(id)}`);
            await seite.waitForFunction(() => (document.querySelector("[data-beleg-editor]") || { getAttribute: () => "" }).getAttribute("data-kh-gebunden") === "1");
          }
          pruefe(dialoge.length === 0, art + ": Enter fragt: " + dialoge.join(" | "));
          dialoge.length = 0;
          await barrierefrei(entwurf + " mit Zeile");

          if (liste === "invoices") {
            // The check names what the e-invoice will lack and the customer's field that gives it.
            await seite.waitForFunction(() => document.querySelector("#beleg-live-pruefung").textContent.includes("elektronische Adresse des Käufers"));
            const pruefung = await seite.textContent("#beleg-live-pruefung");
            pruefe(pruefung.includes("Keine E-Rechnung") && pruefung.includes("„E-Mail“"), "Prüfung ohne E-Mail: " + pruefung);
            // Header edits and "Zurück": asked before they are lost; kept when staying.
            await seite.fill("#k-reference", "Auftrag 4711");
            await seite.fill("#k-gd", "10");
            await seite.click("#beleg-zurueck");
            pruefe(dialoge.length === 1 && dialoge[0].includes("nicht gespeichert"), "Zurück ohne Frage: " + dialoge.join(" | "));
            dialoge.length = 0;
            pruefe(/\/betriebe\/invoices\/\d+$/.test(seite.url()) && await seite.inputValue("#k-reference") === "Auftrag 4711",
              "Kopfdaten nach „Zurück“ verloren: " + seite.url());
            await Promise.all([seite.waitForNavigation(), seite.click("#beleg-seitenknoepfe button[type=submit]")]);
            pruefe(abfrage(`SELECT reference || '|' || global_discount_value FROM documents WHERE id = ${id}`).startsWith("Auftrag 4711|10"),
              "Kopfdaten nicht gespeichert");
            await seite.waitForFunction(() => document.querySelector("[data-beleg-editor]").getAttribute("data-kh-gebunden") === "1");
            await Promise.all([seite.waitForURL(basis + "/betriebe/invoices"), seite.click("#beleg-zurueck")]);
            pruefe(dialoge.length === 0, "Zurück nach dem Speichern fragt: " + dialoge.join(" | "));
            // the list with a paid invoice and a draft: the draft by its word, not its internal number
            pruefe((await seite.locator("td.kh-belegnummer", { hasText: /^Entwurf$/ }).count()) >= 1 &&
              (await seite.locator("td.kh-belegnummer", { hasText: /^E-/ }).count()) === 0, "Entwurf in der Liste mit interner Nummer");
            await barrierefrei("Rechnungsliste");
          }
        }
      } finally {
        seite.off("dialog", dialogMerken);
      }
    });

    await fall("Erste Stunde: Umsatzsteuer-Voranmeldung über das Menü", async () => {
      for (const wort of ["Umsatzsteuer", "UStVA", "Voranmeldung"]) {
        await seite.goto(basis + "/dashboard");
        await springen(wort);
        const treffer = await sichtbareTreffer();
        pruefe(treffer[0] === "Umsatzsteuer-Voranmeldung" || treffer.includes("Umsatzsteuer-Voranmeldung"),
          `„${wort}“ findet: ${treffer.join(", ")}`);
        await Promise.all([seite.waitForURL(/\/finance\/vat-return/), seite.keyboard.press("Enter")]);
      }
      // Pages without a menu entry of their own are found by their names too.
      // Pages found by their headlines as they stand, also the business's
      // own form and a headline with a parenthesis.
      for (const [wort, ziel] of [["Einheiten", "/betriebe/units"], ["Kundengruppen", "/betriebe/customer-groups"],
        ["Textbausteine", "/betriebe/textbausteine"], ["Zahlungen", "/betriebe/payments"], ["Passwort", "/profile"],
        ["Neue Rechnung", "/betriebe/invoices/new"], ["Betrieb bearbeiten", /^\/betriebe\/\d+\/edit$/],
        ["Verfahrensdokumentation (GoBD)", "/settings/verfahrensdokumentation"]]) {
        await seite.goto(basis + "/dashboard");
        await springen(wort);
        const treffer = await sichtbareTreffer();
        const erster = await seite.$$eval("#kh-menue .kh-eintrag", (a) => (a.find((x) => x.offsetParent !== null) || {}).pathname || "");
        pruefe(treffer.length > 0, `„${wort}“ findet nichts`);
        await Promise.all([seite.waitForURL((u) => typeof ziel === "string" ? u.pathname === ziel : ziel.test(u.pathname)),
          seite.keyboard.press("Enter")]);
        pruefe(erster !== "", `„${wort}“: ${treffer.join(", ")}`);
      }
      await seite.goto(basis + "/finance/vat-return");
      await seite.waitForSelector("h1:has-text('Umsatzsteuer-Voranmeldung')");
      // The return marks its own entry; the accounting group it stands in is open.
      const aktiv = await seite.$$eval("#kh-menue .kh-eintrag.active", (a) => a.map((x) => x.textContent.trim()));
      pruefe(aktiv.length === 1 && aktiv[0] === "Umsatzsteuer-Voranmeldung", "aktiver Menüpunkt: " + aktiv.join(", "));
      pruefe(await seite.isVisible("#kh-menue-steuern") &&
        await seite.$eval("#kh-menue-steuern", (t) => t.closest(".kh-gruppe").classList.contains("offen")), "Steuern & Berichte nicht offen");
      await barrierefrei("Umsatzsteuer-Voranmeldung");
      await betraegeEinzeilig("Umsatzsteuer-Voranmeldung");
      await seite.goto(basis + "/dashboard");
      await betraegeEinzeilig("Dashboard mit Rechnung");
      await bild("06-ustva");
    });

    await fall("Erste Stunde: die Hauptseiten ohne Barrieren", async () => {
      // Every page of the side menu, the businesses and the business's form,
      // as the owner has them after the first hour.
      await seite.goto(basis + "/dashboard");
      const ziele = await seite.$$eval("#kh-menue .kh-eintrag", (a) => [...new Set(a
        .map((x) => x.getAttribute("href")).filter((h) => h && h.startsWith("/") && !h.includes("#")))]);
      ziele.push("/betriebe", "/betriebe/settings");
      pruefe(ziele.length >= 30, "zu wenige Menüseiten: " + ziele.join(", "));
      for (const ziel of ziele) {
        const antwort = await seite.goto(basis + ziel);
        if (!antwort || antwort.status() !== 200) { befunde.push(`${ziel}: Status ${antwort && antwort.status()}`); continue; }
        await seite.waitForLoadState("networkidle");
        await barrierefrei(new URL(seite.url()).pathname);
      }
    });

    await fall("Erste Stunde: jede Seite ohne Barrieren", async () => {
      pruefe(geprueft.size >= 10, "zu wenige Seiten geprüft: " + [...geprueft].join(", "));
      pruefe(befunde.length === 0, "Befunde:\n" + befunde.join("\n"));
    });
  } finally {
    server.kill("SIGTERM");
    await new Promise((r) => (server.exitCode !== null ? r() : server.once("exit", r)));
  }
};
