-- ---------------------------------------------------------------------------
-- The case of a self-assessment posting, carried by the posting itself:
-- "eu_acquisition" (intra-Community acquisition), "reverse_charge_13b"
-- (§ 13b Abs. 1, a service of a supplier in another EU state) or
-- "rc13b_inland" (§ 13b Abs. 2), NULL for every other posting. The VAT
-- return files its base and tax under the fields of that case and its
-- deduction under KZ 61 or 67, DATEV keys its row by it: a month stays as it
-- was posted whatever its invoice, its credit note or its partner says
-- later. A reversal carries the case of the posting it takes back. Written
-- once with the posting; the guard below refuses to change it afterwards.
-- ---------------------------------------------------------------------------
ALTER TABLE `bookings` ADD COLUMN `reverse_charge_mode` VARCHAR(30) DEFAULT NULL;

CREATE TRIGGER IF NOT EXISTS `kh_steuerfall_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW
WHEN OLD.`reverse_charge_mode` IS NOT NULL AND OLD.`reverse_charge_mode` IS NOT NEW.`reverse_charge_mode`
BEGIN
  SELECT RAISE(ABORT, 'Der Steuerfall einer Buchung (Steuerschuldumkehr, innergemeinschaftlicher Erwerb) wird nicht geändert (GoBD)');
END;
