// A stranger's name in the data of the page scripts: a business, a ledger
// account (as an e-invoice's creditor and a bank account name them) and a
// recognition rule carry a name that tries to end the script element and
// redirect with a meta refresh. Every page with such data stays where it is,
// no element comes from the name, and every JSON block still parses.
"use strict";

module.exports = async (t) => {
  const { seite, basis, pruefe, fall, anmelden, ADMIN_PW, sql, db } = t;
  const fremd = "Phish GmbH </script><meta http-equiv=refresh content=0;url=https://evil.example>";
  const q = (s) => "'" + s.replace(/'/g, "''") + "'";

  sql(db, `INSERT INTO betriebe (name, slug, tax_scheme, is_active) VALUES (${q(fremd)}, 'e2e-fremd-61', 'standard', 1);
    INSERT INTO chart_of_accounts (account_number, name, account_type) VALUES
      ('1299', ${q("Bankkonto " + fremd)}, 'asset'), ('70061', ${q("Kreditor 70061 – " + fremd)}, 'liability');
    INSERT INTO bank_import_rules (label, match_name, direction) VALUES (${q(fremd)}, ${q(fremd)}, 'debit');`);
  const betrieb = t.abfrage("SELECT id FROM betriebe WHERE slug = 'e2e-fremd-61';");

  try {
    await anmelden("admin", ADMIN_PW);
    const seiten = [
      ["/finance/recurring-rules", "regel-konten"],
      ["/finance/bank-accounts/new", "bk-sachkonten-daten"],
      ["/finance/bank-import", "bi-konten-daten"],
      ["/finance/bank-import", "bi-betriebe-daten"],
      [`/betriebe/${betrieb}/edit`, "kh-konten-listen"],
    ];
    for (const [pfad, block] of seiten) {
      await fall(`Fremder Name bleibt Text: ${pfad} (${block})`, async () => {
        const ziel = basis + pfad;
        await seite.goto(ziel);
        // a meta refresh with 0 seconds would have moved on by now
        await seite.waitForTimeout(700);
        pruefe(seite.url() === ziel, "die Seite ist weitergezogen: " + seite.url());
        const befund = await seite.evaluate((id) => {
          const bloecke = [...document.querySelectorAll('script[type="application/json"]')];
          const fehler = [];
          let mitName = false;
          for (const b of bloecke) {
            try {
              const text = JSON.stringify(JSON.parse(b.textContent));
              if (b.id === id && text.includes("Phish GmbH </script><meta")) mitName = true;
            } catch (e) {
              fehler.push((b.id || "?") + ": " + e.message);
            }
          }
          return {
            meta: document.querySelectorAll("meta[http-equiv]").length,
            // the name may stand in attributes as text (a title, a value);
            // an element built from its markup would be a meta element
            fremdeElemente: [...document.querySelectorAll("meta")].filter((e) =>
              [...e.attributes].some((a) => a.value.includes("evil.example"))).length,
            fehler,
            mitName,
            block: !!document.getElementById(id),
          };
        }, block);
        pruefe(befund.meta === 0, "ein meta-Element mit http-equiv steht in der Seite");
        pruefe(befund.fremdeElemente === 0, "ein meta-Element aus dem fremden Namen steht in der Seite");
        pruefe(befund.fehler.length === 0, "JSON-Blöcke, die nicht lesbar sind: " + befund.fehler.join("; "));
        pruefe(befund.block, "der Block " + block + " fehlt");
        pruefe(befund.mitName, "der Block " + block + " trägt den Namen nicht als Text");
      });
    }
  } finally {
    sql(db, `DELETE FROM bank_import_rules WHERE label = ${q(fremd)};
      DELETE FROM chart_of_accounts WHERE account_number IN ('1299', '70061');
      DELETE FROM betriebe WHERE slug = 'e2e-fremd-61';`);
  }
};
