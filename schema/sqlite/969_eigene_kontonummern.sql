-- ---------------------------------------------------------------------------
-- An account kept for businesses leaves its number to another business.
-- ---------------------------------------------------------------------------
-- Whoever writes the assignment of an account to businesses (the chart's
-- forms, the settings and data imports), the account's `number_scope`
-- follows it in the same transaction: NULL while it is kept for at least one
-- business, 0 when it is shared again, so that the unique key over the
-- number and the scope lets businesses keep accounts of one number and a
-- shared number stays the only one.
CREATE TRIGGER IF NOT EXISTS `kh_konto_eigen_neu` AFTER INSERT ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = NULL WHERE `id` = NEW.`chart_account_id` AND `number_scope` IS NOT NULL;
END;

CREATE TRIGGER IF NOT EXISTS `kh_konto_eigen_weg` AFTER DELETE ON `betrieb_chart_accounts` FOR EACH ROW
BEGIN
  UPDATE `chart_of_accounts` SET `number_scope` = 0 WHERE `id` = OLD.`chart_account_id` AND `number_scope` IS NULL
    AND NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` x WHERE x.`chart_account_id` = OLD.`chart_account_id`);
END;
