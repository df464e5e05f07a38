// Enter in the fields of the post forms, on an installation of its own with
// the demonstration data: every page of the side menu (its further pages
// too), a document of each kind, the credit page of a booked invoice, the
// dunning proposal, the new asset and provision with their booking chosen
// and the wizard's step that creates the business. In a form that does not declare its default a save
// (data-enter-speichert), Enter in any field sends nothing (no request of a
// navigation other than GET), opens no dialog and keeps what was typed.
// The marked forms are the server walk's: it sends each as Enter would and
// finds nothing booked, numbered, sent or deleted. Bounded: a few dozen
// pages, at most 30 fields of each. On the same data: axe-core's WCAG 2 A
// and AA rules on the incoming list, the dunning pages and the credit page,
// and the widths of the document lists at 1280 px and of the line editor at
// 968 px (nothing cut off or pushed out of its box).
"use strict";

const fs = require("fs");

const AXE_QUELLE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

module.exports = async (t) => {
  const { seite, pruefe, fall } = t;
  const { basis, db, server } = await t.frischeInstallation("enter-weiter", { demo: true });
  const abfrage = (text) => t.abfrage(text, db);

  try {
    await t.warteAufServer(basis, server);
    await fall("Enter in den Feldern der Formulare sendet nichts, was nicht speichert", async () => {
      await seite.goto(basis + "/login");
      await seite.fill("#username", "admin");
      await seite.fill("#password", t.ADMIN_PW);
      await Promise.all([seite.waitForNavigation(), seite.click("button[type=submit]")]);

      const gesendet = [], dialoge = [];
      const aufAnfrage = (r) => { if (r.isNavigationRequest() && r.method() !== "GET") gesendet.push(r.method() + " " + r.url()); };
      const aufDialog = (d) => { dialoge.push(d.type() + ": " + d.message()); d.dismiss().catch(() => {}); };
      seite.on("request", aufAnfrage);
      seite.on("dialog", aufDialog);
      try {
        const rechnung = abfrage("SELECT MIN(id) FROM documents WHERE document_type = 'invoice' AND status IN ('open', 'sent', 'overdue', 'partially_paid') AND EXISTS (SELECT 1 FROM document_items i WHERE i.document_id = documents.id);");
        pruefe(rechnung !== "", "keine gebuchte Rechnung in den Demodaten");
        const seiten = new Set([`/betriebe/invoices/${rechnung}/credit`, "/betriebe/dunnings?tab=vorschlag", `/betriebe/invoices/${rechnung}`]);
        for (const id of abfrage("SELECT MIN(id) FROM documents GROUP BY document_type;").split("\n").filter(Boolean))
          seiten.add(`/betriebe/invoices/${id}`);
        // the forms whose save books or creates the business, with the
        // booking chosen as a user chooses it before typing
        const buchungGewaehlt = new Map([["/finance/assets/new", ["#an-buchen"]], ["/finance/provisions/new", ["#rs-buchen"]],
          ["/einrichtung?schritt=2", []]]);
        for (const pfad of buchungGewaehlt.keys()) seiten.add(pfad);
        await seite.goto(basis + "/");
        for (const href of await seite.$$eval("#kh-menue a.kh-eintrag[href^='/']", (l) => l.map((a) => a.getAttribute("href"))))
          if (!/logout|\.pdf|export|download/.test(href)) seiten.add(href);

        const befunde = [];
        let felderGesamt = 0;
        const proSeite = new Map();
        // the pages and their tabs (links to themselves with another query)
        const liste = [...seiten];
        let besucht = 0;
        for (let n = 0; n < liste.length && besucht < 90; ++n) {
          const pfad = liste[n];
          const antwort = await seite.goto(basis + pfad);
          if (!antwort || antwort.status() !== 200) continue;
          ++besucht;
          for (const wahl of buchungGewaehlt.get(pfad) || []) await seite.check(wahl);
          if (!pfad.includes("?"))
            for (const href of await seite.$$eval("#kh-inhalt a[href*='?']", (l) => l.map((a) => a.getAttribute("href"))))
              if (href.split("?")[0] === pfad && !seiten.has(href) && seiten.size < 200) { seiten.add(href); liste.push(href); }
          // every submit the page sees is recorded and held, so that the
          // walk stays on the page (a request it still made is caught too)
          const felder = await seite.evaluate(() => {
            window.__e2eGesendet = [];
            window.addEventListener("submit", (e) => {
              window.__e2eGesendet.push("submit " + (e.target.getAttribute("action") || e.target.id));
              e.preventDefault();
            }, true);
            // the fields Enter reaches in a post form without the save mark
            const out = [];
            document.querySelectorAll("input").forEach((e, i) => {
              const f = e.form;
              if (!f || (f.getAttribute("method") || "").toLowerCase() !== "post" || f.hasAttribute("data-enter-speichert")) return;
              // a picker's search field (no name of its own) takes Enter for its hit
              if (/^(hidden|submit|button|reset|image|file)$/.test(e.type) || e.disabled || e.readOnly || !e.name) return;
              if (!(e.offsetWidth || e.offsetHeight || e.getClientRects().length)) return;
              e.setAttribute("data-e2e-enter", String(i));
              out.push({ nr: String(i), art: e.type, name: e.name, form: f.id || f.getAttribute("action") || "" });
            });
            return out.slice(0, 30);
          });
          proSeite.set(pfad, felder.length);
          for (const feld of felder) {
            const ziel = seite.locator(`[data-e2e-enter="${feld.nr}"]`);
            if (!(await ziel.isVisible())) continue;
            const vorherGesendet = gesendet.length, vorherDialoge = dialoge.length;
            const tippen = /^(text|search|email|tel|url|number|)$/.test(feld.art);
            await ziel.focus();
            const vorher = await ziel.inputValue();
            if (tippen) await seite.keyboard.type("7");
            const getippt = await ziel.inputValue();
            await seite.keyboard.press("Enter");
            // one turn of the page's task queue: a submit Enter started has
            // issued its request by then
            for (const g of await seite.evaluate(() => new Promise((r) => setTimeout(() => r(window.__e2eGesendet.splice(0)), 0))))
              gesendet.push(g);
            ++felderGesamt;
            const wo = `${pfad} ${feld.form} „${feld.name}“`;
            if (gesendet.length > vorherGesendet) {
              befunde.push(`${wo}: Enter sendet ${gesendet.slice(vorherGesendet).join(", ")}`);
              await seite.goto(basis + pfad);
              continue;
            }
            if (dialoge.length > vorherDialoge) befunde.push(`${wo}: Enter öffnet ${dialoge.slice(vorherDialoge).join(", ")}`);
            if ((await ziel.count()) && (await ziel.inputValue()) !== getippt) befunde.push(`${wo}: das Getippte ist weg`);
            if (tippen && (await ziel.count())) await ziel.fill(vorher).catch(() => {});
          }
        }
        console.log(`      Enter in ${felderGesamt} Feldern auf ${besucht} Seiten`);
        pruefe(befunde.length === 0, befunde.join("\n"));
        pruefe(felderGesamt > 30, "zu wenige Felder erreicht: " + felderGesamt);
        // the two forms Enter once sent: a credit note of the chosen lines, the next dunning level
        pruefe(proSeite.get(`/betriebe/invoices/${rechnung}/credit`) > 0, "keine Felder auf der Gutschriftseite");
        pruefe(proSeite.get("/betriebe/dunnings?tab=vorschlag") > 0, "keine Felder im Mahnvorschlag");
        for (const pfad of buchungGewaehlt.keys()) pruefe(proSeite.get(pfad) > 0, "keine Felder auf " + pfad);
      } finally {
        seite.off("request", aufAnfrage);
        seite.off("dialog", aufDialog);
      }
    });
    await fall("Barrierefreiheit der Eingangs-, Mahn- und Gutschriftseiten", async () => {
      const rechnung = abfrage("SELECT MIN(id) FROM documents WHERE document_type = 'invoice' AND status IN ('open', 'sent', 'overdue', 'partially_paid') AND EXISTS (SELECT 1 FROM document_items i WHERE i.document_id = documents.id);");
      const befunde = [];
      for (const pfad of ["/betriebe/incoming", "/betriebe/dunnings?tab=vorschlag", "/betriebe/dunnings?tab=ueberfaellig",
        "/betriebe/dunnings?tab=history", `/betriebe/invoices/${rechnung}/credit`]) {
        await seite.goto(basis + pfad);
        if (!(await seite.evaluate(() => !!window.axe))) await seite.evaluate(AXE_QUELLE);
        const verstoesse = await seite.evaluate(async () => {
          const r = await window.axe.run(document, {
            runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"],
          });
          return r.violations.map((v) => v.id + ": " + v.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(" | "));
        });
        for (const v of verstoesse) befunde.push(pfad + ": " + v);
      }
      pruefe(befunde.length === 0, befunde.join("\n"));
    });

    await fall("Belegliste bei 1280 px und Positionseditor bei 968 px passen in ihren Rahmen", async () => {
      const befunde = [];
      // how far an element's content reaches past its box
      const ueberstand = (sel) => seite.$eval(sel, (e) => e.scrollWidth - e.clientWidth).catch(() => null);
      await seite.setViewportSize({ width: 1280, height: 860 });
      for (const pfad of ["/betriebe/invoices", "/betriebe/offers", "/betriebe/delivery-notes"]) {
        await seite.goto(basis + pfad);
        const w = await seite.evaluate(() => {
          const tabelle = document.querySelector("#kh-inhalt table");
          if (!tabelle) return null;
          const rahmen = tabelle.closest(".table-responsive") || tabelle.parentElement;
          const spalten = [...tabelle.querySelectorAll("thead th")].map((th) => (th.textContent.trim() || "·") + " " + Math.round(th.getBoundingClientRect().width));
          return { tabelle: Math.max(tabelle.scrollWidth, rahmen.scrollWidth), rahmen: rahmen.clientWidth,
            spalten: spalten.join(", ") + "; darüber hinaus: " + [...tabelle.querySelectorAll("tbody tr:first-child *")]
              .filter((e) => e.getBoundingClientRect().right > rahmen.getBoundingClientRect().right + 1)
              .slice(0, 4).map((e) => e.tagName + "." + e.className).join(" ") };
        });
        pruefe(w, pfad + ": keine Tabelle");
        if (w.tabelle > w.rahmen) befunde.push(`${pfad}: Tabelle ${w.tabelle} px in ${w.rahmen} px (${w.spalten})`);
      }
      // a draft of the first customer's, as "Neue Rechnung" makes one
      t.sql(db, `INSERT INTO documents (betrieb_id, document_type, document_number, document_date, status, customer_id)
        SELECT betrieb_id, 'invoice', 'E-BREITE', date('now'), 'draft', customer_id FROM documents
        WHERE document_type = 'invoice' AND customer_id IS NOT NULL ORDER BY id LIMIT 1;`);
      const entwurf = abfrage("SELECT id FROM documents WHERE document_number = 'E-BREITE';");
      pruefe(entwurf !== "", "kein Rechnungsentwurf");
      // with lines of long amounts and a long name, as they are typed
      t.sql(db, `INSERT INTO document_items (document_id, position, name, quantity, unit_price_net, unit_price_gross, tax_rate)
        VALUES (${entwurf}, 1, 'Montage der Einbauküche mit Arbeitsplatte aus Eiche', 12.5, 12345.67, 14691.35, 19),
               (${entwurf}, 2, 'Anfahrt', 1, 45, 53.55, 19);`);
      await seite.setViewportSize({ width: 968, height: 860 });
      await seite.goto(`${basis}/betriebe/invoices/${entwurf}`);
      const editor = await seite.evaluate(() => {
        const e = document.querySelector("[data-beleg-editor]");
        if (!e) return null;
        const karte = e.closest(".card") || e.parentElement;
        let breit = 0;
        e.querySelectorAll("table").forEach((tab) => { breit = Math.max(breit, tab.scrollWidth); });
        const spalten = [...e.querySelectorAll("thead th")].map((th) => (th.textContent.trim() || "·") + " " + Math.round(th.getBoundingClientRect().width));
        return { breit: Math.max(breit, e.scrollWidth), karte: karte.clientWidth, spalten: spalten.join(", ") };
      });
      pruefe(editor, "kein Positionseditor");
      if (editor.breit > editor.karte) befunde.push(`Positionseditor ${editor.breit} px in ${editor.karte} px (${editor.spalten})`);
      await seite.setViewportSize({ width: 1280, height: 860 });
      pruefe(befunde.length === 0, befunde.join("\n"));
    });
  } finally {
    server.kill("SIGTERM");
    await new Promise((r) => server.once("exit", r));
  }
};
